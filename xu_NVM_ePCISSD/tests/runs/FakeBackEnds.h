// Doubles of the drive back ends and of the rollback step, linked in place of
// the real ones: each reports the canned records and results a test sets and
// records how it was called.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "DeviceInfo.h"

namespace fakes {

/// What one back end reports and how it was used.
struct BackEnd {
    std::vector<CDeviceInfo> records;  ///< appended, as new records, by discovery and update
    bool updated = false;              ///< the update's result
    int discoverCalls = 0;
    int updateCalls = 0;
    std::string payload;               ///< payload the update was given
};

/// What the rollback step does and what it was given.
struct Rollback {
    enum Mode { Return, ThrowCode, ThrowOther };
    Mode mode = Return;
    int code = 0;                ///< returned (Return) or thrown as a PIVRErrorCode (ThrowCode)
    bool powerCycleAccepted = true;
    int calls = 0;
    bool coldPowerCycle = false;
    std::list<std::string> files;
    std::string workingDirectory;  ///< the working directory at the call
    std::string documentPath;      ///< when set, a file read at the call
    std::string documentAtCall;    ///< what documentPath held then
};

struct State {
    BackEnd direct;
    BackEnd raid;
    Rollback rollback;
    std::vector<std::string> events;  ///< "direct+", "raid+", "direct-", "raid-", "rollback", ...
};

/// The doubles' state; reset() starts a test afresh.
State& state();
void reset();

}  // namespace fakes
