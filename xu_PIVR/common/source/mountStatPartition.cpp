#include "QuarnLog.h"
#include "QuarnMount.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/mountStatPartition";
}

bool secureQuarn::mountStatPartition(std::string name) {
    QUARN_LOG("mountStatPartition");
    const std::string device = getDevicePath(name);
    if (device.empty()) {
        QUARN_LOG("Correct Volume Label not found.  Partition Not Mounted");
        return false;
    }
    if (!makeMountPoint(QUARN_SITE, name, device)) return false;
    const std::string link = StatSecQrnDev + name, dir = RHatPartDir + name;
    QUARN_LOG("Mounting partition " + link + " on " + dir);
    const std::string mount = "mount -t vfat -oshortname=mixed,ro " + link + " " + dir + " > /dev/null 2>&1";
    QUARN_LOG(mount);
    if (!mountWithRetries(QUARN_SITE, name, mount, "Partition Mounted")) return false;
    m_mountedDevice = link;
    return true;
}
