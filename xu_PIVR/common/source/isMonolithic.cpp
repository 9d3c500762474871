/*
 * Sends one raw IPMI request and judges byte 2 of the reply: nonzero gives 1, zero gives 0, a
 * failed request -1.
 */
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/isMonolithic";
}

int secureQuarn::isMonolithic() {
    if (!sendRawRequest({0x30, 0xBD}, 30)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    if (IPMIReqBuf.ResponseBufferData[2] != 0) {
        QUARN_LOG("Monolithic Varnik System");
        return 1;
    }
    QUARN_LOG("Modular Varnik System");
    return 0;
}
