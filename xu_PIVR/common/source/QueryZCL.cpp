/*
 * Derives dependency-check support from two bytes of one controller reply, with thresholds chosen
 * by a second query.
 */
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/QueryZCL";
}

int secureQuarn::isDepCheckSupported() {
    if (!sendRawRequest({0x30, 0xBF, 0x01}, 30)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    if (IPMIReqBuf.ResponseBufferData[2] != 0) return 0;
    QUARN_LOG("Return Code 0");
    // Copied out now because the second request reuses the same response buffer.
    const unsigned a = IPMIReqBuf.ResponseBufferData[3];
    const unsigned b = IPMIReqBuf.ResponseBufferData[4];
    if (sendRawRequest({0x30, 0xBD}, 30)) {
        if (IPMIReqBuf.ResponseBufferData[2] == 0) {
            QUARN_LOG("Modular Varnik System");
            return a > 1 && b >= 20 ? 1 : 0;
        }
        QUARN_LOG("Monolithic Varnik System");
    } else {
        QUARN_LOG("IPMI Command ERROR");
    }
    // Reached also when the second query fails. With a = 1 and b = 30 this gives 1, while the
    // modular test above gives 0.
    return a != 0 && b >= 30 ? 1 : 0;
}
