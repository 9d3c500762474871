/*
 * Flushes file systems and reads power supply data from the controller. Both queries send a raw
 * IPMI request and pick their results from fixed offsets of the shared IPMIReqBuf, so the values
 * must be copied out before the next request.
 */
#include "OsServices.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/psu";
}

int syncAll(std::string mountPoint) {
    QUARN_LOG("Entering syncAll and the mount point is " + mountPoint);
    // Flushes every file system; the mount point serves the log only.
    os::shell().system("sync");
    QUARN_LOG("Leaving syncAll");
    return 0;
}

int secureQuarn::getPSCount(int& count) {
    // Get System Info Parameters, parameter 0xEA.
    if (!sendRawRequest({0x06, 0x59, 0x00, 0xEA, 0x00, 0x00}, 30)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    count = IPMIReqBuf.ResponseBufferData[11];
    return 0;
}

int secureQuarn::getPSUVersion(unsigned char psu, unsigned int& id, std::string& version, unsigned int& flag) {
    if (!sendRawRequest({0x30, 0xB0, 0x0A, psu}, 30)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    const uint8_t* reply = IPMIReqBuf.ResponseBufferData;
    // Least significant byte first: 01 02 00 00 gives 0x0201.
    id = static_cast<unsigned>(reply[9]) | static_cast<unsigned>(reply[10]) << 8 |
         static_cast<unsigned>(reply[11]) << 16 | static_cast<unsigned>(reply[12]) << 24;
    version.clear();
    // At most eight characters, ended early by a zero byte.
    for (int i = 13; i <= 20 && reply[i] != 0; ++i) version += static_cast<char>(reply[i]);
    flag = (reply[24] & 1) != 0 && (reply[4] != 0 || reply[5] != 0) ? 1 : 0;
    return 0;
}
