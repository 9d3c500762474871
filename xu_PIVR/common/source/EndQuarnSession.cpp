#include <cstring>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/EndQuarnSession";
const unsigned char kEndSession = 0x01;
}  // namespace

bool secureQuarn::EndQuarnSession() {
    try {
        if (m_sessionHandle.sessActive == 0) {
            QUARN_LOG("No Active Session Found");
            throw PIVR_NOSESSION;
        }
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (IPMIRequest(kEndSession, &IPMIReqBuf, 7, 5) != 0) {
            QUARN_LOG("EndQuarnSession failed");
            throw PIVR_ENDSESSIONFAILED;
        }
        std::memset(&m_sessionHandle, 0, sizeof m_sessionHandle);
        QUARN_LOG("EndQuarnSession succeeded");
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
        QUARN_LOG("EndQuarnSession failed");
    } catch (...) {
        QUARN_LOG("EndQuarnSession failed");
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}
