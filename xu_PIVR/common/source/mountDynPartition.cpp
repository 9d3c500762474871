#include "OSTypes.h"
#include "QuarnLog.h"
#include "QuarnMount.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/mountDynPartition";
}

bool secureQuarn::mountDynPartition() {
    QUARN_LOG("mountDynPartition");
    std::string name = dynDriveName;
    const std::string device = getDevicePath(name);
    if (device.empty()) {
        QUARN_LOG("Correct Volume Label not found.  Partition Not Mounted");
        return false;
    }
    // ESXi mounts the drop box's volume itself.
    if (m_osType == ESXi) return true;
    if (!makeMountPoint(QUARN_SITE, name, device)) return false;
    const std::string link = StatSecQrnDev + name, dir = RHatPartDir + name;
    QUARN_LOG("Mounting partition " + link + " on " + dir);
    const std::string mount = "mount -n -t vfat -oshortname=mixed,rw " + link + " " + dir;
    QUARN_LOG(mount);
    if (!mountWithRetries(QUARN_SITE, name, mount, "Dynamic Partition Mounted")) return false;
    m_mountedDevice = link;
    return true;
}
