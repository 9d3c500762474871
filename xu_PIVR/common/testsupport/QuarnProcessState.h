// The flash-store layer's process-wide state as a fresh process has it, for
// tests and fuzz inputs that build one flash-store object after another.
#pragma once

#include <cstring>

#include "GenerationType.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"

namespace quarntest {

/// Generation not read, log closed, both command records cleared, no
/// partition known.
inline void forgetQuarnProcessState() {
    GenerationType = -1;
    closeQuarnLog();
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    std::memset(&PollReqBuf, 0, sizeof PollReqBuf);
    for (partInfoEntry& row : quarnPartInfo) {
        row.partBitMap = 0;
        row.partPresent = 0;
        row.partMountDir.clear();
    }
}

}  // namespace quarntest
