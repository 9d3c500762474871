/*
 * Carries requests to the controller and decides from each reply whether to answer, send again or
 * wait. Flash-store requests run from secureQuarn::IPMIRequest or OEMIPMIRequest into
 * ProcessQuarnIPMICommand, which acts on the completion code in reply byte 2. Raw requests run
 * through ProcessIPMICommand, which repeats until the library accepts one and leaves that byte to
 * its caller. Request and reply share one record, which may be the global IPMIReqBuf, so a reply
 * must be read before the next request is built there.
 */
#include "QuarnIPMI.h"

#include <cstring>

#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/IPMIRequest";

const int kAttempts = 10;
const int kResendPauseSeconds = 2;

// Done ends the command with the rule's result, Resend pauses before the next attempt, Overrun
// pauses only if a Resend came earlier, and Decode leaves the code to GetErrorCode.
enum class Action { Done, Resend, Overrun, Decode };

struct CodeRule {
    Action action;
    unsigned char result;  // Done only
    const char* name;      // the controller's status name, logged for all but Decode
};

// What the core sender does with completion codes 1 to 22.
CodeRule ruleOf(unsigned char code) {
    switch (code) {
    case 1: return {Action::Done, 1, "CMD_NOT_IMPLEMENTED"};
    // Pending is not sent again: result 2 with byte 2 still 2 is what makes IPMIRequest start
    // polling.
    case 2: return {Action::Done, 2, "CMD_PENDING"};
    case 3: return {Action::Resend, 0, "CMD_TIMEOUT"};
    case 4: return {Action::Done, 1, "CMD_CANCELLED"};
    case 5: return {Action::Done, 1, "CMD_ABORTED"};
    case 6: return {Action::Resend, 0, "CMD_PENDING"};
    case 7: return {Action::Done, 1, "NO_SUCH_DEVICE"};
    case 8: return {Action::Resend, 0, "DEVICE_BUSY"};
    case 9: return {Action::Done, 1, "BAD_DEVICE"};
    case 10: return {Action::Resend, 0, "SPURIOUS_DEVICE_INTERRUPT"};
    case 11: return {Action::Done, 1, "RESOURCE_LOCKED"};
    case 12: return {Action::Done, 1, "INVALID_INDEX"};
    case 13: return {Action::Done, 1, "COMMAND_ERROR"};
    case 14: return {Action::Resend, 0, "DATA_NOT_READY"};
    case 15: return {Action::Done, 1, "DATA_UNDERRUN"};
    case 16: return {Action::Overrun, 0, "DATA_OVERRUN"};
    case 17: return {Action::Resend, 0, "DEVICE_NOT_READY"};
    case 18: return {Action::Done, 1, "DEVICE_EMPTY"};
    case 19: return {Action::Done, 1, "DEVICE_FULL"};
    case 21: return {Action::Resend, 0, "PENDING_IN_IO_QUEUE"};
    case 22: return {Action::Resend, 0, "PENDING_IN_BUSY_QUEUE"};
    // Code 0, code 20 and everything from 23 up land here; GetErrorCode turns 0 into success, 0xFF
    // into pending and the others into failure.
    default: return {Action::Decode, 0, ""};
    }
}

// Limits a dump to TRQIPMI_MAX_BUFFER_LENGTH bytes, whatever the length field of a record says.
unsigned clampLength(uint32_t length) { return length > TRQIPMI_MAX_BUFFER_LENGTH ? TRQIPMI_MAX_BUFFER_LENGTH : length; }

std::string dumpBytes(const char* prefix, const unsigned char* bytes, uint32_t count) {
    std::string text = prefix;
    for (unsigned i = 0; i < clampLength(count); ++i) text += " 0x" + hexByte(bytes[i]);
    return text + "]";
}

// Indexed by completion code, so the order is fixed and the last index must match the limit of 8
// in GetErrorCode.
const char* const kStatusNames[] = {"SUCCESS",
                                    "FAILURE",
                                    "PENDING",
                                    "INVALID",
                                    "OVERFLOW",
                                    "QUARN_DISABLED",
                                    "QUARN_BMAP_IMAGE_INVALID",
                                    "QUARN_SESSION_IN_PROGRESS",
                                    "QUARN_PARTITIONS_ATTACHED"};

}  // namespace

_TRQIPMICommandData IPMIReqBuf;
_TRQIPMICommandData PollReqBuf;

std::string getIPMICommandName(unsigned char sub) {
    switch (sub) {
    case 0x00: return "BeginQUARNSession";
    case 0x01: return "EndQUARNSession";
    case 0x02: return "ResetQUARNSessionWD";
    case 0x03: return "Getpartitionindexinfo";
    case 0x04: return "GetPartitionInfo";
    case 0x05: return "AttachPartitions";
    case 0x06: return "DetachPartitions";
    case 0x07: return "CreateDynamicPartition";
    case 0x08: return "DeleteDynamicPartition";
    case 0x09: return "SecureQUARNUpdate";
    case 0x0A: return "GetQUARNStatus";
    case 0x0B: return "ChangePartitionAccessType";
    case 0x0C: return "RegisterSSIBTask";
    case 0x10: return "getStateFlagCmd";
    case 0x11: return "setStateFlagCmd";
    case 0x12: return "BeginQUARNSessionExtended";
    case 0x20: return "BeginSecureUpdate";
    case 0x22: return "ProcessSecureUpdate";
    case 0x23: return "EndSecureUpdate";
    case 0x30: return "GetZorvSystemInfo";
    default: return "";
    }
}

// The core sender handles codes 1 to 8 by its own rules, but OEMIPMIRequestVarnikReset passes them
// in. They are returned unchanged: 4 gives 4 here, whereas ruleOf turns 4 into 1.
unsigned char GetErrorCode(_TRQIPMICommandData* record) {
    unsigned char code = record->ResponseBufferData[2];
    if (code <= 8) {
        QUARN_LOG(std::string("VARNIK returned ") + kStatusNames[code] + "\n");
        return code;
    }
    if (code == 0xFF) {
        QUARN_LOG("VARNIK is processing\n");
        // Byte 2 is rewritten to pending because IPMIRequest tests the record, not the result,
        // before it polls.
        record->ResponseBufferData[2] = 2;
        CPlatformLayer::Sleep(kResendPauseSeconds);
        return 2;
    }
    QUARN_LOG("Unrecognized VARNIK return code [0x" + hexByte(code) + "]");
    return 1;
}

// A failed exchange ends the command at once; only completion codes lead to another attempt. Ten
// busy replies cost nine pauses, 18 seconds, and give 2. The last code then stays in byte 2, for
// example 3 after timeouts, so IPMIRequest does not poll for it.
unsigned char ProcessQuarnIPMICommand(_TRQIPMICommandData* record) {
    if (bQuarnDebugLog) {
        // Request byte 2 is looked up as a sub-command only under QUARN_COMMAND; other commands
        // get a blank name.
        std::string name =
            record->RequestBufferData[1] == QUARN_COMMAND ? getIPMICommandName(record->RequestBufferData[2]) : " ";
        QUARN_LOG(dumpBytes((name + " IPMIRequest[").c_str(), record->RequestBufferData, record->RequestBufferLength) +
                  "\n");
    }
    // Every attempt sends the caller's request and lengths, whatever the
    // library left in the record the time before.
    const _TRQIPMICommandData original = *record;
    bool sleptBefore = false;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        *record = original;
        if (!ProcessIPMIReuestResponseUsingTRQIPMI(record)) {
            QUARN_LOG("ProcessQuarnIPMICommand: NAXIPMCommand ERROR \n");
            return 1;
        }
        if (bQuarnDebugLog)
            QUARN_LOG(dumpBytes(" IPMIResponse[", record->ResponseBufferData, record->ResponseBufferLength) + "\n");
        const unsigned char code = record->ResponseBufferData[2];
        const CodeRule rule = ruleOf(code);
        if (rule.action == Action::Decode) return GetErrorCode(record);
        QUARN_LOG(std::string(rule.name) + "\n");
        switch (rule.action) {
        case Action::Done:
            return rule.result;
        case Action::Resend:
            if (attempt == kAttempts) return 2;
            CPlatformLayer::Sleep(kResendPauseSeconds);
            sleptBefore = true;
            break;
        // An overrun is sent again at once until a Resend has paused; from then on it pauses too.
        // A timeout followed by nine overruns therefore ends as 2, ten overruns as 1.
        case Action::Overrun:
            // Ten overruns in a row are a failure; after a sleeping resend
            // the command counts as still busy.
            if (attempt == kAttempts) return sleptBefore ? 2 : 1;
            if (sleptBefore) CPlatformLayer::Sleep(kResendPauseSeconds);
            break;
        case Action::Decode:
            break;
        }
    }
    return 2;
}

// Overwrites only request bytes 0 to 2 and the two lengths, so the caller fills byte 3 onward
// beforehand, as clearWithSessionHandle does with the handle.
unsigned char OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char sub, _TRQIPMICommandData* record,
                             unsigned short requestLength, unsigned short responseLength) {
    record->RequestBufferData[0] = 0x30;
    record->RequestBufferData[1] = static_cast<uint8_t>(command);
    record->RequestBufferData[2] = sub;
    record->RequestBufferLength = requestLength;
    record->ResponseBufferLength = responseLength;
    return ProcessQuarnIPMICommand(record);
}

// On a pending reply this blocks while PollQuarnCmdComplete asks up to 3000 times, with a
// one-second pause before each poll. If that poll returns false, the caller gets the original 2.
unsigned char secureQuarn::IPMIRequest(unsigned char sub, void* recordPointer, unsigned short requestLength,
                                       unsigned short responseLength) {
    auto* record = static_cast<_TRQIPMICommandData*>(recordPointer);
    unsigned char result = OEMIPMIRequest(QUARN_COMMAND, sub, record, requestLength, responseLength);
    if (result == 0) {
        // Low byte first: reply bytes 0x34 0x12 give handle 0x1234. A zero leaves the stored
        // handle as it is.
        const uint16_t handle =
            static_cast<uint16_t>(record->ResponseBufferData[3] | (record->ResponseBufferData[4] << 8));
        if (handle != 0) {
            m_sessionHandle.sessHandle = handle;
            QUARN_LOG("New Quarn Handle = " + std::to_string(handle));
        }
        return 0;
    }
    QUARN_LOG(" IPMIRequest completion code =" + hexByte(record->ResponseBufferData[2]));
    // The poll writes the final status into IPMIReqBuf, so when record is that buffer, byte 2 must
    // be read after the call and is 0 for a command that finished well.
    if (record->ResponseBufferData[2] == 2 && PollQuarnCmdComplete(3000, sub)) return record->ResponseBufferData[2];
    return result;
}

// Repeats only exchanges the library did not accept; the completion code plays no part. A pause
// follows each refusal, the tenth included, so complete failure takes at least 20 seconds.
bool ProcessIPMICommand(_TRQIPMICommandData* record) {
    QUARN_LOG("ProcessIPMICommand Start\n");
    if (bQuarnDebugLog) QUARN_LOG(dumpBytes(" IPMIRequest[", record->RequestBufferData, record->RequestBufferLength));
    bool accepted = false;
    for (int attempt = 1; attempt <= kAttempts && !accepted; ++attempt) {
        accepted = ProcessIPMIReuestResponseUsingTRQIPMI(record);
        if (bQuarnDebugLog)
            QUARN_LOG(dumpBytes(" IPMIResponse[", record->ResponseBufferData, record->ResponseBufferLength));
        if (accepted)
            QUARN_LOG("ProcessIPMICommand Passed\n");
        else
            CPlatformLayer::Sleep(kResendPauseSeconds);
    }
    QUARN_LOG("ProcessIPMICommand End\n");
    return accepted;
}

// The lengths and command bytes are wiped as well, so this must run before OEMIPMIRequest fills
// them. Handle 0x1234 becomes 0x34 in byte 3 and 0x12 in byte 4.
void clearWithSessionHandle(_TRQIPMICommandData& record, uint16_t handle) {
    std::memset(&record, 0, sizeof record);
    record.RequestBufferData[3] = static_cast<uint8_t>(handle & 0xFF);
    record.RequestBufferData[4] = static_cast<uint8_t>(handle >> 8);
}

// Erases whatever reply IPMIReqBuf still held. The caller must keep the request within the size of
// RequestBufferData.
bool sendRawRequest(std::initializer_list<uint8_t> request, uint32_t responseLength) {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    size_t i = 0;
    for (uint8_t b : request) IPMIReqBuf.RequestBufferData[i++] = b;
    IPMIReqBuf.RequestBufferLength = static_cast<uint32_t>(request.size());
    IPMIReqBuf.ResponseBufferLength = responseLength;
    return ProcessIPMICommand(&IPMIReqBuf);
}

// Request bytes from 2 on are sent as the caller left them.
unsigned char OEMIPMIRequestVarnikReset(eOEMIPMIRequestType type, _TRQIPMICommandData* record,
                                        unsigned short requestLength, unsigned short responseLength) {
    record->RequestBufferData[0] = 0x0B;
    record->RequestBufferData[1] = static_cast<uint8_t>(type);
    record->RequestBufferLength = requestLength;
    record->ResponseBufferLength = responseLength;
    if (ProcessIPMICommand(record)) return GetErrorCode(record);
    QUARN_LOG("NAXIPMCommand ERROR from Varnik reset\n");
    return 1;
}

// Uses a record of its own, so IPMIReqBuf keeps its last reply. Acceptance by the library is the
// whole test; no completion code is read.
unsigned char rstVarnik() {
    _TRQIPMICommandData record;
    std::memset(&record, 0, sizeof record);
    record.RequestBufferData[0] = 0x06;
    record.RequestBufferData[1] = 0x02;
    record.RequestBufferLength = 2;
    record.ResponseBufferLength = 0;
    if (ProcessIPMICommand(&record)) return 0;
    QUARN_LOG("NAXIPMCommand ERROR from Varnik reset\n");
    return 1;
}
