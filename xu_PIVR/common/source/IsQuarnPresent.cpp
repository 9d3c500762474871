#include <cstring>

#include "QuarnConvention.h"
#include "QuarnIPMI.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/IsQuarnPresent";

const unsigned char kAccessEnabled = 0;
const unsigned char kAccessRecovery = 2;

// A query without a session: [0x30, command, 0x00, 0x00], three reply bytes.
unsigned char queryStore(eOEMIPMIRequestType command) {
    // The clearing also supplies the zero in request byte 3, which OEMIPMIRequest does not write.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    return OEMIPMIRequest(command, 0x00, &IPMIReqBuf, 4, 6);
}
}  // namespace

// Replies 0, 1 and 2 become 1, 2 and 3, which keeps 0 free for no known type. An unknown reply
// gives 0 with PIVR_SUCCESS stored, a failed query 0 with PIVR_NOQUARNPRESENT.
int secureQuarn::GetQuarnType() {
    return QUARN_GUARDED(nullptr, 0, [this] {
        if (queryStore(GET_QUARN_TYPE) != 0) {
            QUARN_LOG("There is no quarn present on this system.");
            throw PIVR_NOQUARNPRESENT;
        }
        int type = 0;
        switch (IPMIReqBuf.ResponseBufferData[3]) {
        case 0: type = 1; break;
        case 1: type = 2; break;
        case 2: type = 3; break;
        default: type = 0; break;
        }
        storeErrorInfo(PIVR_SUCCESS);
        return type;
    });
}

// Answers from the stored type, without a request.
int secureQuarn::IsQuarnPresent() { return static_cast<int>(m_quarnType); }

bool secureQuarn::IsQuarnEnabled() {
    return QUARN_GUARDED(nullptr, false, [this] {
        if (queryStore(GET_QUARN_ACCESS_STATE) != 0) {
            QUARN_LOG("The getQuarnAccessState IPMI command failed.");
            throw PIVR_ACCESSSTATEFAILED;
        }
        const unsigned char state = IPMIReqBuf.ResponseBufferData[3];
        bool enabled = state == kAccessEnabled;
        if (!enabled && byPassRecoveryState()) {
            // This one package may use a store in recovery state.
            QUARN_LOG("ZC recovery state by pass is true.");
            if (state == kAccessRecovery) {
                QUARN_LOG("ZC is in recovery state.");
                // Code that reads the shared reply afterwards then sees the enabled state too.
                IPMIReqBuf.ResponseBufferData[3] = 0;
                enabled = true;
            }
        }
        // A refusing state still counts as a successful query: state 1 returns false with detail 1
        // and PIVR_SUCCESS.
        m_errorDetail = enabled ? 0 : state;
        storeErrorInfo(PIVR_SUCCESS);
        return enabled;
    });
}

short secureQuarn::iSGenRomVarnik() {
    return QUARN_ANY_THROW_FAILS("iSGenRomVarnik func - PIVR internal error", static_cast<short>(1), [&] {
        QUARN_LOG("Function secureQuarn::iSGenRomVarnik started");
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        unsigned char result = OEMIPMIRequest(GET_VARNIK_INFO, 0x04, &IPMIReqBuf, 3, 23);
        QUARN_LOG(result == 0 ? "Function secureQuarn::iSGenRomVarnik closed"
                              : "Function secureQuarn::iSGenRomVarnik failed closed");
        return static_cast<short>(result);
    });
}
