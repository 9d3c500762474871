/*
 * Asks the controller to delete a drop box, within an open session. The slot comes from the caller
 * or, when slotBit is 0, from row 0 of quarnPartInfo, where CreateDropBox keeps the current one.
 */
#include "QuarnConvention.h"
#include "QuarnIPMI.h"
#include "QuarnPartInfo.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DeleteDropBox";
const unsigned char kDeleteDynamicPartition = 0x08;
}  // namespace

bool secureQuarn::DeleteDropBox(unsigned short slotBit) {
    return QUARN_GUARDED("DeleteDropBox failed", false, [&] {
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (!IsSessionActive()) {
            QUARN_LOG("DeleteDropBox called with NO active session");
            throw PIVR_NOSESSION;
        }
        unsigned short mask = 0;
        if (slotBit != 0) {
            QUARN_LOG("DeleteDropBox 0 != iBitMap ");
            // The caller's bit is in natural order and must be swapped for the request, while
            // partBitMap already has the request's order.
            mask = swapBytes(slotBit);
        } else {
            QUARN_LOG("DeleteDropBox 0 == iBitMap ");
            mask = quarnPartInfo[0].partBitMap;
        }
        IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(mask & 0xFF);
        IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(mask >> 8);
        if (IPMIRequest(kDeleteDynamicPartition, &IPMIReqBuf, 11, 11) != 0) {
            QUARN_LOG("DeleteDynamicPartition failed");
            // The error left by the request is read before another code is thrown, so that a
            // policy block stays distinguishable from an ordinary failure.
            if (getPIVRError() == PIVR_USBPOLICYBLOCKED) {
                QUARN_LOG("BitLocker Policy Detected for USB");
                throw PIVR_USBPOLICYBLOCKED;
            }
            throw PIVR_DELETEDROPBOXFAILED;
        }
        QUARN_LOG("DeleteDynamicPartition succeeded");
        QUARN_LOG("DeleteDropBox succeeded");
        return true;
    });
}
