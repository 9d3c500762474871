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
    const bool lastSent = SendHashPart(session, hash);
    QUARN_LOG("Exiting SendHashPart()");
    return lastSent;
}
