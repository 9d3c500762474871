#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DetachQuarnPartition";
}

bool secureQuarn::DetachQuarnPartition(unsigned short row) {
    try {
        if (row >= QUARN_PART_ROWS) {
            QUARN_LOG("Invalid Quarn partition specfied");
            throw PIVR_INVALIDPARTITION;
        }
        if (quarnPartInfo[row].partPresent == 0) {
            QUARN_LOG("Quarn partition is not present.");
            throw PIVR_INVALIDPARTITION;
        }
        if (!DetachPartition(quarnPartInfo[row].partBitMap, 0, row, false)) {
            QUARN_LOG("Quarn partition did not got detached.");
            throw PIVR_DETACHFAILED;
        }
        QUARN_LOG("Quarn partition got detached.");
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
    } catch (...) {
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}

bool secureQuarn::DetachQuarnPartition(std::string name) { return DetachQuarnPartition(getPartIndex(name)); }
