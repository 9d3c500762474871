#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AttachQuarnPartition";
}

bool secureQuarn::AttachQuarnPartition(unsigned short row) {
    try {
        if (row >= QUARN_PART_ROWS) {
            QUARN_LOG("Invalid Quarn partition specfied");
            throw PIVR_INVALIDPARTITION;
        }
        if (quarnPartInfo[row].partPresent == 0) {
            QUARN_LOG("Quarn partition is not present.");
            throw PIVR_INVALIDPARTITION;
        }
        if (!AttachPartition(quarnPartInfo[row].partBitMap, 0, row)) {
            QUARN_LOG("AttachQuarnPartition failed");
            throw PIVR_ATTACHFAILED;
        }
        QUARN_LOG("AttachQuarnPartition successful");
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
        if (code == PIVR_USBBLOCKLISTED) {
            QUARN_LOG("Throwing USBBlocklisted Error from attachquarn(PartId) partition");
            throw;
        }
        if (code == PIVR_USBPOLICYBLOCKED) {
            QUARN_LOG("BitLocker Policy Detected for USB");
            throw;
        }
    } catch (...) {
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}

bool secureQuarn::AttachQuarnPartition(std::string name) {
    int row = 0;
    try {
        row = getPartIndex(name);
    } catch (...) {
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
        return false;
    }
    return AttachQuarnPartition(static_cast<unsigned short>(row));
}
