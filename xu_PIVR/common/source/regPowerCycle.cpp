#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";
// The controller's state flag that asks for a cold power cycle.
const unsigned char kPowerCycleFlag = 5;
}  // namespace

int secureQuarn::regPowerCycle() {
    if (setStateFlag(kPowerCycleFlag) == 0) {
        QUARN_LOG("Setting the SSM flag succeeded");
        return 0;
    }
    // setStateFlag's error stays the last error.
    QUARN_LOG("Setting the SSM flag failed");
    return -1;
}
