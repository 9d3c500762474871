#include "QuarnConvention.h"
#include "QuarnPartInfo.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DetachQuarnPartition";
}

bool secureQuarn::DetachQuarnPartition(unsigned short row) {
    return QUARN_GUARDED(nullptr, false, [&] {
        if (!DetachPartition(presentQuarnRow(row, QUARN_SITE).partBitMap, 0, row, false)) {
            QUARN_LOG("Quarn partition did not got detached.");
            throw PIVR_DETACHFAILED;
        }
        QUARN_LOG("Quarn partition got detached.");
        return true;
    });
}

// A name getPartIndex cannot read gives 0, so it addresses row 0, the row getDynPartInfo fills.
bool secureQuarn::DetachQuarnPartition(std::string name) { return DetachQuarnPartition(getPartIndex(name)); }
