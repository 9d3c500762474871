/*
 * Sends one flag to the controller through the shared IPMIReqBuf and records success or
 * PIVR_SETSTATEFLAGFAILED as the last error.
 */
#include "QuarnConvention.h"
#include "QuarnIPMI.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/setStateFlag";
const unsigned char kSetStateFlag = 0x11;
}  // namespace

int secureQuarn::setStateFlag(unsigned char flag) {
    return QUARN_GUARDED(nullptr, 1, [&] {
        // Clearing comes first, since it would wipe a flag already put in byte 6.
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        IPMIReqBuf.RequestBufferData[6] = flag;
        if (IPMIRequest(kSetStateFlag, &IPMIReqBuf, 7, 7) != 0) {
            QUARN_LOG("IPMI call for setStateFlag failed.");
            throw PIVR_SETSTATEFLAGFAILED;
        }
        storeErrorInfo(PIVR_SUCCESS);
        return 0;
    });
}
