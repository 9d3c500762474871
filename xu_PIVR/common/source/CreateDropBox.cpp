#include <cstring>

#include "QuarnIPMI.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CreateDropBox";

const unsigned char kCreateDynamicPartition = 0x07;
const unsigned char kDeleteDynamicPartition = 0x08;
const uint64_t kBlockBytes = 32768;
const unsigned kLargestSize = 0x80000000u;
// The block count travels in two bytes.
const uint64_t kMostBlocks = 0xFFFF;
const unsigned char kCreateMarker = 0x40;
// The eight dynamic slots the store's commands name.
const unsigned short kSlotBits = 0x00FF;
}  // namespace

bool secureQuarn::CreateDropBox(const char*, unsigned int sizeBytes, unsigned int* grantedBytes) {
    // The dynamic bitmaps around the create, natural order.
    unsigned short before = 0;
    unsigned short after = 0;
    // Nothing granted unless the create succeeds.
    *grantedBytes = 0;
    return QUARN_GUARDED("CreateDropBox failed", false, [&] {
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (!IsSessionActive()) {
            QUARN_LOG("CreateDropBox called with NO active session");
            throw PIVR_NOSESSION;
        }
        before = getDynPartIndexInfo();
        if (sizeBytes > kLargestSize) {
            QUARN_LOG("PIVR size greater than 2GB");
            throw PIVR_DROPBOXTOOLARGE;
        }
        // A size of 0, or one whose block count does not fit its field, would
        // ask for a drop box of another size than wanted.
        const uint64_t blocks = (sizeBytes + kBlockBytes - 1) / kBlockBytes;
        if (blocks == 0 || blocks > kMostBlocks) throw PIVR_DROPBOXTOOLARGE;
        // The index query used the record; the create request starts afresh.
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(blocks & 0xFF);
        IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(blocks >> 8);
        std::memcpy(&IPMIReqBuf.RequestBufferData[7], dynDriveName.data(), 6);
        IPMIReqBuf.RequestBufferData[13] = kCreateMarker;
        if (IPMIRequest(kCreateDynamicPartition, &IPMIReqBuf, 14, 9) != 0) {
            QUARN_LOG("CreateDropBox failed");
            throw PIVR_CREATEDROPBOXFAILED;
        }
        QUARN_LOG("CreateDynamicPartition succeeded");
        after = getDynPartIndexInfo();
        if (after == before) {
            QUARN_LOG("getDynPartIndexInfo BitMap = 0. Partition Invalid");
            quarnPartInfo[0].partBitMap = 0;
            throw PIVR_DROPBOXINVALID;
        }
        QUARN_LOG("getDynPartIndexInfo BitMap != 0. Partition is Valid");
        // Only a slot the controller confirms counts, not the one of an
        // earlier drop box.
        quarnPartInfo[0].partBitMap = 0;
        getDynPartInfo(static_cast<unsigned short>(after ^ before));
        m_mountedDevice = quarnPartInfo[0].partName;
        if (quarnPartInfo[0].partBitMap == 0) {
            QUARN_LOG("DynPartInfo bitmap = 0");
            throw PIVR_DROPBOXINVALID;
        }
        *grantedBytes = static_cast<unsigned int>(blocks * kBlockBytes);
        QUARN_LOG("CreateDropBox succeeded");
        return true;
    }, [&](PIVRErrorCode code) {
        if (code == PIVR_DROPBOXINVALID) {
            QUARN_LOG("Deleting created partition");
            // The slot that appeared with the create is the one it made; when
            // none did, the clean-up names none.
            const unsigned short fresh = static_cast<unsigned short>(after & ~before & kSlotBits);
            const unsigned short mask = swapBytes(static_cast<unsigned short>(fresh & -fresh));
            clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
            IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(mask & 0xFF);
            IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(mask >> 8);
            if (IPMIRequest(kDeleteDynamicPartition, &IPMIReqBuf, 14, 9) != 0) QUARN_LOG("DeleteDynamicPartition failed");
        }
        passOnUsbPolicy(code, QUARN_SITE);
    });
}
