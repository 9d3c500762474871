#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AttachQuarnPartition";
}

bool secureQuarn::AttachQuarnPartition(unsigned short row) {
    return QUARN_GUARDED(nullptr, false, [&] {
        if (!AttachPartition(presentQuarnRow(row, QUARN_SITE).partBitMap, 0, row)) {
            QUARN_LOG("AttachQuarnPartition failed");
            throw PIVR_ATTACHFAILED;
        }
        QUARN_LOG("AttachQuarnPartition successful");
        return true;
    }, [&](PIVRErrorCode code) {
        if (code == PIVR_USBBLOCKLISTED) {
            QUARN_LOG("Throwing USBBlocklisted Error from attachquarn(PartId) partition");
            throw code;
        }
        passOnUsbPolicy(code, QUARN_SITE);
    });
}

bool secureQuarn::AttachQuarnPartition(std::string name) {
    int row = 0;
    // Only the name's reading is guarded: the attach throws 65 and 70 on.
    if (!QUARN_GUARDED(nullptr, false, [&] {
            row = getPartIndex(name);
            return true;
        }))
        return false;
    return AttachQuarnPartition(static_cast<unsigned short>(row));
}
