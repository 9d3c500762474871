#include "RollbackStep.h"

#include <memory>

#include "RollBackPopulator.h"
#include "UpdRollbackWrapper.h"

int runRollbackStep(const std::list<std::string>& payloadFiles, bool coldPowerCycle, bool& powerCycleAccepted) {
    // A wrapper that cannot start throws its code from here.
    std::unique_ptr<UpdRollbackWrapper> wrapper(new UpdRollbackWrapper());
    powerCycleAccepted = true;
    if (coldPowerCycle) powerCycleAccepted = wrapper->regPowerCycle() == 0;
    // The populator goes before the wrapper it drives.
    CRollBackPopulator populator(wrapper.get());
    return populator.PopulateRollbackPartition(payloadFiles);
}
