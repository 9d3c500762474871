// The hash transfer of the single-command protocol: the control file's
// digest goes to the controller as a header and parts of ten characters.
#include <string>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

const unsigned char kStageAndUpdate = 0x26;
const unsigned char kHashTransfer = 0x10;
const unsigned char kHeader = 0;
const unsigned char kPart = 1;
const size_t kPartCharacters = 10;
}  // namespace

bool secureQuarn::SecureQuarnCopyGenRomPlus(sessionHandle session, std::string hash, digestType digest) {
    QUARN_LOG("input_secupd.xm HASH Value: " + hash + " ");
    clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
    IPMIReqBuf.RequestBufferData[5] = kHashTransfer;
    IPMIReqBuf.RequestBufferData[6] = kHeader;
    IPMIReqBuf.RequestBufferData[7] = digest == DIGEST_GPG ? 1 : 0;
    if (OEMIPMIRequest(QUARN_COMMAND, kStageAndUpdate, &IPMIReqBuf, 8, 8) != 0)
        QUARN_LOG("HASH header IPMI Command Failed");

    QUARN_LOG("Entering SendHashPart()");
    // The controller takes the parts in the order they arrive; a length that
    // is a multiple of ten ends with a part without characters.
    const size_t parts = hash.size() / kPartCharacters + 1;
    bool lastSent = false;
    for (size_t part = 0; part < parts; ++part) {
        QUARN_LOG("Sending Part" + std::to_string(part));
        clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
        IPMIReqBuf.RequestBufferData[5] = kHashTransfer;
        IPMIReqBuf.RequestBufferData[6] = kPart;
        const std::string characters = hash.substr(part * kPartCharacters, kPartCharacters);
        std::string shown;
        for (size_t i = 0; i < characters.size(); ++i) {
            IPMIReqBuf.RequestBufferData[7 + i] = static_cast<uint8_t>(characters[i]);
            shown += characters.substr(i, 1) + " ";
        }
        QUARN_LOG(std::string("Secure Quarn Copy") + "Part " + std::to_string(part) + " Hash: " + shown);
        lastSent = OEMIPMIRequest(QUARN_COMMAND, kStageAndUpdate, &IPMIReqBuf, 18, 8) == 0;
    }
    QUARN_LOG("Exiting SendHashPart()");
    return lastSent;
}
