// The older copy command: the drop box named by its slot, then the MD5 of the
// pass's control file in four parts; the controller carries out the control
// file when the fourth part arrives. Also the hash parts of the newer
// protocol's hash transfer.
#include <string>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

const unsigned char kSecureQuarnUpdate = 0x09;
const unsigned char kDropBoxRequest = 0x00;
const unsigned char kHashPart = 0x01;
const unsigned char kStageAndUpdate = 0x26;
const unsigned char kHashTransfer = 0x10;
const size_t kPartCharacters = 10;
const size_t kMd5Characters = 32;

/// characters of hash from at, at most count of them (none past its end).
std::string charactersOf(const std::string& hash, size_t at, size_t count) {
    return at < hash.size() ? hash.substr(at, count) : std::string();
}

/// Puts characters into the request from byte at on and logs the part.
void putPart(const std::string& characters, size_t at, const std::string& partName) {
    std::string shown;
    for (size_t i = 0; i < characters.size(); ++i) {
        IPMIReqBuf.RequestBufferData[at + i] = static_cast<uint8_t>(characters[i]);
        shown += characters.substr(i, 1) + " ";
    }
    QUARN_LOG(std::string("Secure Quarn Copy") + partName + " Hash: " + shown);
}
}  // namespace

bool secureQuarn::SecureQuarnCopy(sessionHandle session, std::string hash, unsigned short value) {
    clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
    IPMIReqBuf.RequestBufferData[5] = kDropBoxRequest;
    // The drop box's slot bit as the partition table keeps it, wire order.
    IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(quarnPartInfo[0].partBitMap & 0xFF);
    IPMIReqBuf.RequestBufferData[7] = static_cast<uint8_t>(quarnPartInfo[0].partBitMap >> 8);
    IPMIReqBuf.RequestBufferData[11] = static_cast<uint8_t>(value & 0xFF);
    IPMIReqBuf.RequestBufferData[12] = static_cast<uint8_t>(value >> 8);
    IPMIRequest(kSecureQuarnUpdate, &IPMIReqBuf, 13, 7);

    // The parts carry no index: the controller takes them in the order sent,
    // and only the fourth one's answer tells whether it took the hash.
    unsigned char last = 1;
    for (size_t part = 1; part <= 4; ++part) {
        const size_t at = (part - 1) * kPartCharacters;
        const size_t count = part < 4 ? kPartCharacters : kMd5Characters - at;
        clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
        IPMIReqBuf.RequestBufferData[5] = kHashPart;
        putPart(charactersOf(hash, at, count), 6, "Part " + std::to_string(part));
        last = IPMIRequest(kSecureQuarnUpdate, &IPMIReqBuf, 17, 7);
    }
    return last == 0;
}

bool secureQuarn::SendHashPart(sessionHandle session, std::string hash) {
    // A length that is a multiple of ten ends with a part without characters.
    const size_t parts = hash.size() / kPartCharacters + 1;
    bool lastSent = false;
    for (size_t part = 0; part < parts; ++part) {
        QUARN_LOG("Sending Part" + std::to_string(part));
        clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
        IPMIReqBuf.RequestBufferData[5] = kHashTransfer;
        IPMIReqBuf.RequestBufferData[6] = kHashPart;
        putPart(charactersOf(hash, part * kPartCharacters, kPartCharacters), 7, "Part " + std::to_string(part));
        lastSent = OEMIPMIRequest(QUARN_COMMAND, kStageAndUpdate, &IPMIReqBuf, 18, 8) == 0;
    }
    return lastSent;
}
