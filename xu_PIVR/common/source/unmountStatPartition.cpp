#include "OsServices.h"
#include "QuarnLog.h"
#include "QuarnMount.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/unmountStatPartition";
}

bool secureQuarn::unmountStatPartition(std::string name) {
    QUARN_LOG("-- umountStatPartition Entry");
    if (!getLinuxOSVer()) return false;
    const std::string dir = RHatPartDir + name;
    // Only the directory the mount made, and only the partition's own mount
    // on it: root's directory in a sticky /tmp cannot be swapped for a link
    // before the command reaches it.
    if (ownMountDir(QUARN_SITE, dir)) {
        if (partitionMountedOn(QUARN_SITE, dir, name)) {
            os::shell().system("umount " + dir + " > /dev/null 2>&1");
            QUARN_LOG("static partition umounted.");
        }
        removeMountDir(QUARN_SITE, dir, "rm -rf " + dir + " > /dev/null 2>&1");
    }
    // Every partition's link, not only this one's.
    os::shell().system("rm -f " + StatSecQrnDev + "* > /dev/null 2>&1");
    m_mountedDevice.clear();
    return true;
}
