#include "QuarnConvention.h"
#include "QuarnPartInfo.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DetachQuarnPartition";
}

bool secureQuarn::DetachQuarnPartition(unsigned short row) {
    return QUARN_GUARDED(nullptr, false, [&] {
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
    });
}

bool secureQuarn::DetachQuarnPartition(std::string name) { return DetachQuarnPartition(getPartIndex(name)); }
