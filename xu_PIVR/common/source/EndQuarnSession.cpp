/*
 * Ends the controller session by sending its handle in a request, then wipes the local session
 * record.
 */
#include <cstring>

#include "QuarnConvention.h"
#include "QuarnIPMI.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/EndQuarnSession";
const unsigned char kEndSession = 0x01;
}  // namespace

bool secureQuarn::EndQuarnSession() {
    return QUARN_GUARDED("EndQuarnSession failed", false, [this] {
        if (m_sessionHandle.sessActive == 0) {
            QUARN_LOG("No Active Session Found");
            throw PIVR_NOSESSION;
        }
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (IPMIRequest(kEndSession, &IPMIReqBuf, 7, 5) != 0) {
            QUARN_LOG("EndQuarnSession failed");
            throw PIVR_ENDSESSIONFAILED;
        }
        // Reached after a successful reply only, so a failed request keeps the handle and
        // sessActive. Zeroing the record also drops both partition bitmaps.
        std::memset(&m_sessionHandle, 0, sizeof m_sessionHandle);
        QUARN_LOG("EndQuarnSession succeeded");
        return true;
    });
}
