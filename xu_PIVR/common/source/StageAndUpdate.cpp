// The single-command stage-and-update protocol: sub-command 0x26 of the
// flash-store command, whose request byte 5 names the operation, and the
// controller-service readiness query 0xA9.
#include <cstring>

#include "PlatformLayer.h"
#include "QuarnConvention.h"
#include "QuarnIPMI.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/StageAndUpdate";

// These operation values go into request byte 5, while kStageAndUpdate itself is passed to the
// request call as the sub-command.
const unsigned char kStageAndUpdate = 0x26;
const unsigned char kProbe = 0x01;
const unsigned char kHashMethod = 0x20;
const unsigned char kStatusPoll = 0x08;
const unsigned char kStageOnly = 0x02;
const unsigned char kStageUpdate = 0x04;
const unsigned char kVirtualAcReset = 0x40;

const unsigned char kZcStatusCommand = 0xA9;
const unsigned char kZcStatusQuery = 0x1E;

// Bits of response byte 6 in the answer to kHashMethod. Both can be set at once, so the order in
// which they are tested decides the result.
const unsigned char kGpgMethod = 0x02;
const unsigned char kSha256Method = 0x01;
// Response byte 5 must hold this value before StagevACResetRequestSIPMI reports success; there a
// zero in that byte does not mean accepted.
const unsigned char kResetAccepted = 9;

// The bound counts rounds, not time: a busy reply uses up a round without the pause, so a busy
// controller exhausts it much sooner than a pending one.
const int kStatusRounds = 3000;
const int kPendingPauseSeconds = 2;
// The stage command is sent again at once after a busy reply or an unknown
// status; a controller that keeps answering so must not hold the run.
const int kStageResends = 10;

// Clears IPMIReqBuf for an operation of sub-command 0x26 of the session.
void prepareOperation(uint16_t handle, unsigned char operation) {
    // One shared buffer carries both the request and the reply, so it is cleared before each
    // operation. The operation byte has to be written afterwards, or the clearing would wipe it.
    clearWithSessionHandle(IPMIReqBuf, handle);
    IPMIReqBuf.RequestBufferData[5] = operation;
}

}  // namespace

// Sends the probe and answers true only if the exchange succeeds and response bytes 2 and 5 are
// both zero. A missing session is thrown as PIVR_NOSESSION inside the guarded body, which has
// false as its fallback value.
bool secureQuarn::checkIfGenRomPlusIPMISupported() {
    QUARN_LOG("Entering checkIfGenRomPlusIPMISupported");
    return QUARN_GUARDED("checkIfGenRomPlusIPMISupported Command is failed", false, [&] {
        if (!IsSessionActive()) {
            QUARN_LOG("No Active Session to check GUID Compatibility");
            throw PIVR_NOSESSION;
        }
        prepareOperation(m_sessionHandle.sessHandle, kProbe);
        if (IPMIRequest(kStageAndUpdate, &IPMIReqBuf, 8, 8) != 0) {
            QUARN_LOG("checkIfGenRomPlusIPMISupported Command is failed");
            return false;
        }
        QUARN_LOG("checkIfGenRomPlusIPMISupported Command is successful");
        // Byte 2 tells whether the command went through and byte 5 carries the answer to the
        // probe. With byte 2 at 0 and byte 5 at 1 the result is therefore false.
        if (IPMIReqBuf.ResponseBufferData[2] == 0 && IPMIReqBuf.ResponseBufferData[5] == 0) {
            QUARN_LOG("checkIfGenRomPlusIPMISupported IPMI is success and also GUID check is enabled");
            return true;
        }
        QUARN_LOG("checkIfGenRomPlusIPMISupported IPMI Command is false and also GUID check is false");
        return false;
    });
}

// Chooses the strongest digest the controller reports, with GPG ahead of SHA256. DIGEST_MD5 comes
// back only when the query did not succeed, never because of the method bits.
digestType secureQuarn::QuerySupportedSecurtyMethod() {
    QUARN_LOG("Entering QuerySupportedSecurtyMethod");
    return QUARN_GUARDED("QuerySupportedSecurtyMethod Command is failed", DIGEST_MD5, [&] {
        if (!IsSessionActive()) {
            QUARN_LOG("No Active Session to check GUID Compatibility");
            throw PIVR_NOSESSION;
        }
        prepareOperation(m_sessionHandle.sessHandle, kHashMethod);
        if (IPMIRequest(kStageAndUpdate, &IPMIReqBuf, 8, 8) != 0) return DIGEST_MD5;
        QUARN_LOG("QuerySupportedSecurtyMethod Command is successful");
        if (IPMIReqBuf.ResponseBufferData[2] != 0) return DIGEST_MD5;
        const unsigned char methods = IPMIReqBuf.ResponseBufferData[6];
        // A mask of 0x03 has both bits set and gives GPG; 0x01 gives SHA256.
        if (methods & kGpgMethod) {
            QUARN_LOG("QuerySupportedSecurtyMethod IPMI is success and also GPG is Supported");
            return DIGEST_GPG;
        }
        if (methods & kSha256Method) {
            QUARN_LOG("QuerySupportedSecurtyMethod IPMI is success and also SHA256 is Supported");
        } else {
            QUARN_LOG("QuerySupportedSecurtyMethod IPMI is success and setting default as SHA256");
        }
        // A mask with neither bit, such as 0x00, also ends here, so a controller that answers the
        // query is never given MD5.
        return DIGEST_SHA256;
    });
}

// Asks once and returns response byte 4 for the values 0 to 5, or -1 when the exchange fails.
// There is no loop or pause, so waiting for readiness is up to the caller.
int secureQuarn::pollForZCStatus() {
    // Not a flash-store command: a record of its own, no session.
    _TRQIPMICommandData record;
    // The record lives on the stack, so without this its remaining request bytes and its reply
    // would start out indeterminate.
    std::memset(&record, 0, sizeof record);
    record.RequestBufferData[0] = 0x30;
    record.RequestBufferData[1] = kZcStatusCommand;
    record.RequestBufferData[2] = kZcStatusQuery;
    record.RequestBufferLength = 3;
    record.ResponseBufferLength = 30;
    if (!ProcessIPMICommand(&record)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    switch (record.ResponseBufferData[4]) {
    case 0: QUARN_LOG("ZC is  Ready..."); return 0;
    case 1: QUARN_LOG("ZC is not Ready..."); return 1;
    case 2: QUARN_LOG("ZC is Reloading..."); return 2;
    case 3: QUARN_LOG("ZC is Disabled..."); return 3;
    case 4: QUARN_LOG("ZC is Recovering..."); return 4;
    case 5: QUARN_LOG("ZC is In use..."); return 5;
    default: return 0;
    }
}

// Repeats the status query until the controller reports a final state. Returns 0 when no reboot is
// needed, 1 when the update is staged and needs one, and -1 for a failure or when the rounds run
// out.
int secureQuarn::pollForStatus() {
    QUARN_LOG("Entering pollForStatus() Function");
    return QUARN_GUARDED("Polling Command is failed", -1, [&] {
        for (int round = 0; round < kStatusRounds; ++round) {
            clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
            // The check is inside the loop, so a session that ends during a long update stops the
            // polling at the next round.
            if (!IsSessionActive()) {
                QUARN_LOG("No Active Session to perform Stage/Update");
                throw PIVR_NOSESSION;
            }
            IPMIReqBuf.RequestBufferData[5] = kStatusPoll;
            // 1: the exchange failed; 2: the controller is busy, ask again.
            const unsigned char sent = OEMIPMIRequest(QUARN_COMMAND, kStageAndUpdate, &IPMIReqBuf, 8, 8);
            if (sent == 1) return -1;
            if (sent != 0) continue;
            QUARN_LOG("Stage or Update QUARN command Is successful ");
            switch (IPMIReqBuf.ResponseBufferData[5]) {
            case 0: QUARN_LOG(" Polling Success"); return 0;
            case 1: QUARN_LOG(" Polling Failed"); return -1;
            // This break leaves only the switch; control goes on to the pause and then to the next
            // round.
            case 2: QUARN_LOG("Pending Staging/Update in Progress"); break;
            case 3: QUARN_LOG("Success Update Staged and Reboot Required"); return 1;
            case 4: QUARN_LOG("Success Update Applied or Update Staged: Reboot not Required"); return 0;
            case 5: QUARN_LOG("Not Supported: Device or Actaion not supported"); return -1;
            case 6: QUARN_LOG("Varnik firmware Update Required"); return -1;
            case 7: QUARN_LOG("ZC is Disabled"); return -1;
            // A result code in the reply, which merely shares its value with the sub-command
            // kStageAndUpdate.
            case 0x26: QUARN_LOG("SHA256 Checksum match Failed"); return -1;
            default: QUARN_LOG("Unknow return code and continue to poll again"); break;
            }
            CPlatformLayer::Sleep(kPendingPauseSeconds);
        }
        QUARN_LOG("Leaving pollForStatus() Function");
        return -1;
    });
}

// Sends the stage or stage-and-update request and follows it to a final result. Refusals are
// thrown as distinct PIVR codes inside the guarded body, so the reason is not carried by the
// return value.
bool secureQuarn::sendIPMICommandToStageAndUpdate(bool stageAndUpdate, digestType digest) {
    QUARN_LOG("Entering sendIPMICommandToStageAndUpdate() Function");
    return QUARN_GUARDED("Stage or Update Command is failed", false, [&] {
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (!IsSessionActive()) {
            QUARN_LOG("No Active Session to perform Stage/Update");
            throw PIVR_NOSESSION;
        }
        IPMIReqBuf.RequestBufferData[5] = stageAndUpdate ? kStageUpdate : kStageOnly;
        // Only GPG is marked; SHA256 and MD5 both send 0.
        IPMIReqBuf.RequestBufferData[7] = digest == DIGEST_GPG ? 1 : 0;
        // The reply lands in the same record and pollForStatus reuses it too, so every resend
        // starts from this untouched copy.
        const _TRQIPMICommandData request = IPMIReqBuf;
        // Counts 0 to 10, which makes eleven sends: the first one and ten resends.
        for (int send = 0; send <= kStageResends; ++send) {
            IPMIReqBuf = request;
            const unsigned char sent = OEMIPMIRequest(QUARN_COMMAND, kStageAndUpdate, &IPMIReqBuf, 8, 8);
            if (sent == 1) {
                QUARN_LOG("Stage and Update Command is failed");
                throw PIVR_STAGEFAILED;
            }
            QUARN_LOG("Stage or Update QUARN command Is successful ");
            if (sent != 0) continue;
            switch (IPMIReqBuf.ResponseBufferData[5]) {
            case 1:
                QUARN_LOG("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed");
                throw PIVR_STAGEFAILED;
            case 2: {
                // Polling clears IPMIReqBuf, so the stage reply must not be read after this call.
                // Results 0 and 1 both count as success, and the reboot difference between them is
                // dropped.
                const int polled = pollForStatus();
                if (polled == 0 || polled == 1) return true;
                throw PIVR_STAGEFAILED;
            }
            case 3:
                return true;
            case 4:
                QUARN_LOG("sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not required");
                return true;
            case 5:
                QUARN_LOG("sendIPMICommandToStageAndUpdate: Stage or StageUpdate not supported for this device");
                throw PIVR_STAGENOTSUPPORTED;
            case 6:
                QUARN_LOG("sendIPMICommandToStageAndUpdate: Varnik update required");
                throw PIVR_VARNIKUPDATEREQUIRED;
            case 7:
                QUARN_LOG("sendIPMICommandToStageAndUpdate: ZC is disabled ");
                throw PIVR_QUARNDISABLED;
            // Values without a case, such as 0 or 8, lead to a resend.
            default:
                break;
            }
        }
        QUARN_LOG("sendIPMICommandToStageAndUpdate: no usable answer after " + std::to_string(kStageResends) +
                  " resends");
        throw PIVR_STAGEFAILED;
    });
}

// Uses a record of its own and ProcessIPMICommand directly, so bytes 0 to 2 and both lengths,
// which the other operations leave to the request helpers, are filled in here after the clearing.
bool secureQuarn::StagevACResetRequestSIPMI() {
    QUARN_LOG("Entering StagevACResetRequestSIPMI() Function");
    const bool accepted = QUARN_GUARDED(nullptr, false, [&] {
        _TRQIPMICommandData record;
        clearWithSessionHandle(record, m_sessionHandle.sessHandle);
        record.RequestBufferData[0] = 0x30;
        record.RequestBufferData[1] = QUARN_COMMAND;
        record.RequestBufferData[2] = kStageAndUpdate;
        record.RequestBufferData[5] = kVirtualAcReset;
        record.RequestBufferLength = 8;
        record.ResponseBufferLength = 8;
        if (!ProcessIPMICommand(&record)) return false;
        QUARN_LOG("Stage or Update QUARN command Is successful ");
        if (record.ResponseBufferData[2] == 0 && record.ResponseBufferData[5] == kResetAccepted) return true;
        // Only a 1 in byte 2 is thrown as a refusal. Other unexpected replies, for instance bytes
        // 2 and 5 both 0, simply give false.
        if (record.ResponseBufferData[2] == 1) {
            QUARN_LOG("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed");
            throw PIVR_STAGEFAILED;
        }
        return false;
    });
    QUARN_LOG("Entering StagevACResetRequestSIPMI() Function - End");
    return accepted;
}
