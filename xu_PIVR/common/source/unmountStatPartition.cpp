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
    // Nothing of ours is mounted on a link or another user's directory.
    if (ownMountDir(QUARN_SITE, dir)) {
        os::shell().system("umount " + dir + " > /dev/null 2>&1");
        QUARN_LOG("static partition umounted.");
        os::shell().system("rm -rf " + dir + " > /dev/null 2>&1");
    }
    // Every partition's link, not only this one's.
    os::shell().system("rm -f " + StatSecQrnDev + "* > /dev/null 2>&1");
    m_mountedDevice.clear();
    return true;
}
