#include "RollbackStep.h"

// The flash-store layer is not in this program yet: the package cannot be
// handed to the controller, so the step reports that it did not run.
int runRollbackStep(const std::list<std::string>& /*payloadFiles*/, bool /*coldPowerCycle*/,
                    bool& /*powerCycleAccepted*/) {
    return -1;
}
