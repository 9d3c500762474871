#include <strings.h>

#include "QuarnConvention.h"
#include "QuarnIPMI.h"
#include "QuarnPartInfo.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/GetQuarnInfo";

const unsigned char kGetPartitionIndexInfo = 0x03;
const unsigned char kGetPartitionInfo = 0x04;
const unsigned char kStaticSlot = 0x00;
const unsigned char kDynamicSlot = 0x80;
const unsigned kSlots = 8;
const size_t kNameBytes = 6;

// The five operations share their guard: without a session they store
// PIVR_NOSESSION, any other exception is stored as internal error; both give
// `failure`.
template <class Result, class Body>
Result withSession(secureQuarn& store, Result failure, Body body) {
    return underConvention(store, QUARN_SITE, nullptr, failure, [&] {
        if (!store.IsSessionActive()) {
            QUARN_LOG("QUARN session not started");
            throw PIVR_NOSESSION;
        }
        return body();
    });
}

// Updates both bitmaps of the session record from a successful index query;
// a failed one changes nothing.
void queryIndex(secureQuarn& store) {
    clearWithSessionHandle(IPMIReqBuf, store.m_sessionHandle.sessHandle);
    if (store.IPMIRequest(kGetPartitionIndexInfo, &IPMIReqBuf, 7, 13) != 0) return;
    const uint8_t* reply = IPMIReqBuf.ResponseBufferData;
    store.m_sessionHandle.statBitMap = static_cast<uint16_t>(reply[5] << 8 | reply[6]);
    store.m_sessionHandle.dynBitMap = static_cast<uint16_t>(reply[9] << 8 | reply[10]);
}

// The partition name in one slot (at most six bytes, ending early at a zero
// byte); false when the controller did not answer.
bool queryPartitionName(secureQuarn& store, unsigned char kind, unsigned slot, std::string& name) {
    clearWithSessionHandle(IPMIReqBuf, store.m_sessionHandle.sessHandle);
    IPMIReqBuf.RequestBufferData[5] = kind;
    IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(slot);
    if (store.IPMIRequest(kGetPartitionInfo, &IPMIReqBuf, 9, 14) != 0) return false;
    name.clear();
    for (size_t i = 0; i < kNameBytes && IPMIReqBuf.ResponseBufferData[7 + i] != 0; ++i)
        name += static_cast<char>(IPMIReqBuf.ResponseBufferData[7 + i]);
    return true;
}

// A slot's bit in wire order, as the table and the masks hold it.
uint16_t wireBit(unsigned slot) { return secureQuarn::swapBytes(static_cast<uint16_t>(1u << slot)); }

}  // namespace

unsigned short secureQuarn::getPartIndexInfo() {
    return withSession<unsigned short>(*this, 0, [this] {
        queryIndex(*this);
        return m_sessionHandle.statBitMap;
    });
}

unsigned short secureQuarn::getDynPartIndexInfo() {
    return withSession<unsigned short>(*this, 0, [this] {
        queryIndex(*this);
        return m_sessionHandle.dynBitMap;
    });
}

bool secureQuarn::getPartInfo(unsigned short staticBits) {
    return withSession(*this, false, [&] {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((staticBits & (1u << slot)) == 0) continue;
            std::string name;
            if (!queryPartitionName(*this, kStaticSlot, slot, name)) continue;
            const int row = getPartIndex(name);
            // The table has rows up to 256 only, though three digits spell more.
            if (row < 1 || row >= static_cast<int>(QUARN_PART_ROWS)) {
                QUARN_LOG("The partition name [" + name + "]is inconsistent with the standard.");
                continue;
            }
            quarnPartInfo[row].partBitMap = wireBit(slot);
            quarnPartInfo[row].partPresent = 1;
        }
        return true;
    });
}

bool secureQuarn::getDynPartInfo(unsigned short dynBits) {
    return withSession(*this, false, [&] {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((dynBits & (1u << slot)) == 0) continue;
            std::string name;
            if (queryPartitionName(*this, kDynamicSlot, slot, name)) {
                quarnPartInfo[0].partBitMap = wireBit(slot);
                quarnPartInfo[0].partPresent = 1;
            }
            break;
        }
        return true;
    });
}

bool secureQuarn::deleteDynPartWithName(const unsigned short& dynBits, const std::string& name) {
    return withSession(*this, false, [&] {
        for (unsigned slot = 0; slot < kSlots; ++slot) {
            if ((dynBits & (1u << slot)) == 0) continue;
            std::string found;
            if (!queryPartitionName(*this, kDynamicSlot, slot, found)) {
                QUARN_LOG("secureQuarn::deleteDynPartWithName GetPartitionInfo failed");
                continue;
            }
            QUARN_LOG("deleteDynPartWithName partition name = " + found);
            if (strcasecmp(found.c_str(), name.c_str()) != 0) continue;
            QUARN_LOG(DeleteDropBox(static_cast<unsigned short>(1u << slot))
                          ? "deleteDynPartWithName DeleteDropBox successful"
                          : "deleteDynPartWithName DeleteDropBox failed");
            break;
        }
        return true;
    });
}
