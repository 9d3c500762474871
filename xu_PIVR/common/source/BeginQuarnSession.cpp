/*
 * Opens a session with the controller, by a plain or an extended request. Both methods check for
 * an open session and then share openSession, which takes what differs between them, command, mode
 * byte and log lines, from a SessionRequest. They differ in one rule: an open session is an error
 * for the plain form and a success for the extended one.
 */
#include <cstring>

#include "QuarnConvention.h"
#include "QuarnIPMI.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/BeginQuarnSession";

const unsigned char kBeginSession = 0x00;
const unsigned char kBeginSessionExtended = 0x12;

// What tells the two session requests apart.
struct SessionRequest {
    unsigned char sub;
    unsigned char mode;  // request byte 3
    const char* openLine;
    const char* errorLine;
    const char* startedLine;
};

const SessionRequest kPlain = {kBeginSession, 0x00, "Session is already active", "Error starting session",
                               "Session started successfully"};
const SessionRequest kExtended = {kBeginSessionExtended, 0x02, "BeginQUARNSessionExtended Session is already active",
                                  "BeginQUARNSessionExtended Error starting session",
                                  "Session started successfully using BeginQUARNSessionExtended command"};

// Sends one session request with the time-out; raises 5 or 63 when the
// controller refused it.
void openSession(secureQuarn& store, const SessionRequest& request, unsigned short timeout) {
    store.storeErrorInfo(PIVR_SUCCESS);
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    IPMIReqBuf.RequestBufferData[3] = request.mode;
    // The time-out goes low byte first: 300 is 0x012C and is sent as 0x2C, 0x01.
    IPMIReqBuf.RequestBufferData[4] = static_cast<uint8_t>(timeout & 0xFF);
    IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(timeout >> 8);
    if (store.IPMIRequest(request.sub, &IPMIReqBuf, 8, 9) != 0) {
        QUARN_LOG(request.errorLine);
        throw store.GetSystemGeneration() <= 0 ? PIVR_SESSIONFAILED : PIVR_BEGINSESSIONFAILED;
    }
    QUARN_LOG(request.startedLine);
    // Set only after the controller has accepted, so a refused request does not mark the session
    // as open.
    store.m_sessionHandle.sessActive = 1;
}
}  // namespace

bool secureQuarn::BeginQuarnSession(unsigned short timeout) {
    return QUARN_GUARDED("BeginQuarnSession failed", false, [&] {
        if (IsSessionActive()) {
            QUARN_LOG(kPlain.openLine);
            throw PIVR_SESSIONACTIVE;
        }
        openSession(*this, kPlain, timeout);
        return true;
    });
}

bool secureQuarn::BeginQuarnSessionExtended(unsigned short timeout) {
    return QUARN_GUARDED("BeginQUARNSessionExtended failed", false, [&] {
        if (IsSessionActive()) {
            QUARN_LOG(kExtended.openLine);
            // The open session is kept as it is; the time-out passed in is not sent.
            return true;
        }
        openSession(*this, kExtended, timeout);
        return true;
    });
}
