#include "QuarnMount.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const int kMountTries = 60;
}

long sgModuleTest() { return std::strtol(executeCmd("lsmod | grep -w sg >/dev/null;echo $?").c_str(), nullptr, 10); }

bool usableMountPoint(const std::string& dir) {
    struct stat st;
    if (::lstat(os::files().resolve(dir).c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == 0;
}

bool ownMountDir(const CLogSite& site, const std::string& dir) {
    if (usableMountPoint(dir)) return true;
    logQuarnMsg(site, dir + " is a link or not root's own directory: left alone");
    return false;
}

bool replaceableLink(const std::string& path) {
    const std::string host = os::files().resolve(path);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISLNK(st.st_mode)) return false;
    return ::stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

bool makeMountPoint(const CLogSite& site, const std::string& name, const std::string& device) {
    const std::string dir = RHatPartDir + name;
    const std::string mkdir = "mkdir -p " + dir;
    logQuarnMsg(site, "Creating directory " + mkdir);
    // Checked again once made: what mkdir -p accepted may be a link.
    if (!usableMountPoint(dir) || os::shell().system(mkdir) != 0 || !usableMountPoint(dir)) {
        logQuarnMsg(site, "mkdir failed");
        return false;
    }
    logQuarnMsg(site, "Directory Created");
    const std::string link = "ln -sf " + device + " " + StatSecQrnDev + name;
    logQuarnMsg(site, "Creating Link " + link);
    // A directory at the link's name would take the link inside it, and no
    // mount of it could ever succeed: refused without running ln.
    if (!replaceableLink(StatSecQrnDev + name) || os::shell().system(link) != 0) {
        logQuarnMsg(site, "Link creation failed");
        if (ownMountDir(site, dir)) os::shell().system("rm -rf " + dir);
        return false;
    }
    logQuarnMsg(site, "Link created");
    return true;
}

bool mountWithRetries(const CLogSite& site, const std::string& name, const std::string& command,
                      const char* mountedLine) {
    for (int attempt = 0; attempt < kMountTries; ++attempt) {
        CPlatformLayer::Sleep(1);
        if (os::shell().system(command) == 0) {
            logQuarnMsg(site, mountedLine);
            return true;
        }
        logQuarnMsg(site, "Mount Failed. Re-trying");
    }
    logQuarnMsg(site, "mount failed");
    if (ownMountDir(site, RHatPartDir + name)) os::shell().system("rm -rf " + RHatPartDir + name);
    os::shell().system("rm -f " + StatSecQrnDev + name);
    return false;
}
