#include <cerrno>

#include "OSTypes.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnMount.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/unmountDynPartition";
// A mount point that stays busy this long is given up.
const int kBusyTries = 60;
}  // namespace

bool secureQuarn::unmountDynPartition() {
    QUARN_LOG("-- umountDynPartition Entry");
    if (!getLinuxOSVer()) {
        QUARN_LOG("getLinuxOSVer failed");
        return false;
    }
    bool unmounted = true;
    if (m_osType == ESXi) {
        QUARN_LOG("Unmount not needed for ESXi");
    } else {
        const std::string dir = RHatPartDir + dynDriveName;
        // Only the directory the mount made, and only the drop box's own
        // mounts on it, once per file system until none is left.
        const bool own = ownMountDir(QUARN_SITE, dir);
        int busy = 0;
        while (own && partitionMountedOn(QUARN_SITE, dir, dynDriveName)) {
            QUARN_LOG("Unmounting dir -> " + dir);
            if (os::fileSystem().umount(dir.c_str()) == 0) {
                QUARN_LOG("Umount Successful");
                continue;
            }
            const int err = errno;
            QUARN_LOG("Umount Error Num = " + std::to_string(err));
            if (err != EBUSY) break;
            CPlatformLayer::Sleep(1);
            if (++busy == kBusyTries) break;
        }
        // Removing a directory still mounted would delete what is on the
        // mount: it stays until nothing is mounted on it.
        if (own) unmounted = removeMountDir(QUARN_SITE, dir, "rm -rf " + dir + " > /dev/null 2>&1");
        os::shell().system("rm -f " + StatSecQrnDev + "* > /dev/null 2>&1");
    }
    m_mountedDevice.clear();
    return unmounted;
}
