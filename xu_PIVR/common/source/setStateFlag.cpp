#include <cstring>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/setStateFlag";
const unsigned char kSetStateFlag = 0x11;
}  // namespace

int secureQuarn::setStateFlag(unsigned char flag) {
    try {
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        IPMIReqBuf.RequestBufferData[6] = flag;
        if (IPMIRequest(kSetStateFlag, &IPMIReqBuf, 7, 7) == 0) {
            storeErrorInfo(PIVR_SUCCESS);
            return 0;
        }
        QUARN_LOG("IPMI call for setStateFlag failed.");
        storeErrorInfo(PIVR_SETSTATEFLAGFAILED);
    } catch (...) {
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return 1;
}
