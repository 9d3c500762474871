#include "PlatformLayer.h"
#include "QuarnIPMI.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AttachPartition";

const unsigned char kAttachPartitions = 0x05;
const int kAttempts = 5;
// The controller's disk needs time to settle once it is mounted.
const int kSettleSeconds = 10;
}  // namespace

bool secureQuarn::AttachPartition(unsigned short staticMask, unsigned short dynMask, unsigned short row) {
    return QUARN_GUARDED("AttachPartition failed", false, [&] {
        if (CPlatformLayer::isUSBblocklisted()) {
            QUARN_LOG("USB is blocklisted so stop the LORP update");
            throw PIVR_USBBLOCKLISTED;
        }
        QUARN_LOG("USB not blocklisted so continue LORP update");
        if (row >= QUARN_PART_ROWS) {
            QUARN_LOG("Invalid Partition Id specfied");
            throw PIVR_INVALIDPARTITION;
        }
        if (!IsSessionActive()) {
            QUARN_LOG("AttachPartition called with NO active session");
            throw PIVR_NOSESSION;
        }
        partInfoEntry& entry = quarnPartInfo[row];
        // A mount that fails gives the partition back and attaches it anew.
        auto retried = [&](int& attemptsLeft, bool detached) {
            QUARN_LOG(detached ? "DetachPartition succeeded" : "DetachPartition failed");
            if (--attemptsLeft == 0) throw PIVR_MOUNTFAILED;
        };
        for (int attemptsLeft = kAttempts;;) {
            clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
            IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(staticMask & 0xFF);
            IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(staticMask >> 8);
            IPMIReqBuf.RequestBufferData[9] = static_cast<uint8_t>(dynMask & 0xFF);
            IPMIReqBuf.RequestBufferData[10] = static_cast<uint8_t>(dynMask >> 8);
            if (IPMIRequest(kAttachPartitions, &IPMIReqBuf, 13, 7) != 0) {
                QUARN_LOG("AttachPartitions IPMI Request failed");
                throw PIVR_ATTACHFAILED;
            }
            QUARN_LOG("AttachPartitions IPMI Request succeeded");
            if (staticMask != 0) {
                // The session record keeps its bitmaps in natural order.
                m_sessionHandle.statBitMap |= swapBytes(staticMask);
                std::string dir;
                if (!getPartDrive(entry.partName, &dir)) {
                    QUARN_LOG("getPartDrive error");
                    throw PIVR_MOUNTFAILED;
                }
                entry.partMountDir = dir;
                QUARN_LOG("Mount Point: ");
                QUARN_LOG(dir);
                if (!mountStatPartition(entry.partName)) {
                    QUARN_LOG("mountStatPartition did not succeed. Detaching partition and Retrying");
                    retried(attemptsLeft, DetachPartition(staticMask, 0, row, false));
                    continue;
                }
                QUARN_LOG("AttachPartition succeeded");
            }
            if (dynMask != 0 && !mountDynPartition()) {
                QUARN_LOG("mountDynPartition did not succeed. Detaching partition and Retrying");
                retried(attemptsLeft, DetachPartition(0, dynMask, 0, false));
                continue;
            }
            QUARN_LOG("AttachPartition succeeded");
            CPlatformLayer::Sleep(kSettleSeconds);
            return true;
        }
    }, [&](PIVRErrorCode code) {
        if (code == PIVR_USBBLOCKLISTED) {
            QUARN_LOG("USB Blocklisted. Update failure");
            throw code;
        }
        if (code == PIVR_MOUNTFAILED) {
            const bool detached =
                staticMask != 0 ? DetachPartition(staticMask, 0, row, false) : DetachPartition(0, dynMask, 0, false);
            if (!detached) QUARN_LOG("DetachPartition failed");
        }
        passOnUsbPolicy(code, QUARN_SITE);
    });
}
