#include <cstring>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/BeginQuarnSession";

const unsigned char kBeginSession = 0x00;
const unsigned char kBeginSessionExtended = 0x12;

// Both session requests: sub-command, a mode byte, the time-out.
void prepareSessionRequest(unsigned char mode, unsigned short timeout) {
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    IPMIReqBuf.RequestBufferData[3] = mode;
    IPMIReqBuf.RequestBufferData[4] = static_cast<uint8_t>(timeout & 0xFF);
    IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(timeout >> 8);
}
}  // namespace

bool secureQuarn::BeginQuarnSession(unsigned short timeout) {
    try {
        if (IsSessionActive()) {
            QUARN_LOG("Session is already active");
            throw PIVR_SESSIONACTIVE;
        }
        storeErrorInfo(PIVR_SUCCESS);
        prepareSessionRequest(0x00, timeout);
        if (IPMIRequest(kBeginSession, &IPMIReqBuf, 8, 9) != 0) {
            QUARN_LOG("Error starting session");
            throw GetSystemGeneration() <= 0 ? PIVR_SESSIONFAILED : PIVR_BEGINSESSIONFAILED;
        }
        QUARN_LOG("Session started successfully");
        m_sessionHandle.sessActive = 1;
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
        QUARN_LOG("BeginQuarnSession failed");
    } catch (...) {
        QUARN_LOG("BeginQuarnSession failed");
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}

bool secureQuarn::BeginQuarnSessionExtended(unsigned short timeout) {
    try {
        if (IsSessionActive()) {
            QUARN_LOG("BeginQUARNSessionExtended Session is already active");
            return true;
        }
        storeErrorInfo(PIVR_SUCCESS);
        prepareSessionRequest(0x02, timeout);
        if (IPMIRequest(kBeginSessionExtended, &IPMIReqBuf, 8, 9) != 0) {
            QUARN_LOG("BeginQUARNSessionExtended Error starting session");
            throw GetSystemGeneration() <= 0 ? PIVR_SESSIONFAILED : PIVR_BEGINSESSIONFAILED;
        }
        QUARN_LOG("Session started successfully using BeginQUARNSessionExtended command");
        m_sessionHandle.sessActive = 1;
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
        QUARN_LOG("BeginQUARNSessionExtended failed");
    } catch (...) {
        QUARN_LOG("BeginQUARNSessionExtended failed");
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}
