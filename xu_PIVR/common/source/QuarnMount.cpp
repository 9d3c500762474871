/*
 * Turns a partition's disk into a mounted directory through shell commands. The directory and the
 * device link come first, then the caller's mount command is repeated until it succeeds. Both
 * steps derive the same two paths from name, so it must be the same in both calls for the cleanup
 * to remove what was made.
 */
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

// grep's output is discarded, so only the echoed status reaches strtol: "1" and a newline give 1
// when no line matches.
long sgModuleTest() { return std::strtol(executeCmd("lsmod | grep -w sg >/dev/null;echo $?").c_str(), nullptr, 10); }

bool usableMountPoint(const std::string& dir) {
    struct stat st;
    // lstat does not follow a link, so a link to a directory fails the test below. An error other
    // than ENOENT counts as unusable.
    if (::lstat(os::files().resolve(dir).c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == 0;
}

bool makeMountPoint(const char* source, const std::string& name, const std::string& device) {
    const std::string dir = RHatPartDir + name;
    const std::string mkdir = "mkdir -p " + dir;
    logQuarnMsg(source, __LINE__, "Creating directory " + mkdir);
    // Checked again once made: what mkdir -p accepted may be a link.
    if (!usableMountPoint(dir) || os::shell().system(mkdir) != 0 || !usableMountPoint(dir)) {
        logQuarnMsg(source, __LINE__, "mkdir failed");
        return false;
    }
    logQuarnMsg(source, __LINE__, "Directory Created");
    const std::string link = "ln -sf " + device + " " + StatSecQrnDev + name;
    logQuarnMsg(source, __LINE__, "Creating Link " + link);
    if (os::shell().system(link) != 0) {
        logQuarnMsg(source, __LINE__, "Link creation failed");
        os::shell().system("rm -rf " + dir);
        return false;
    }
    logQuarnMsg(source, __LINE__, "Link created");
    return true;
}

bool mountWithRetries(const char* source, const std::string& name, const std::string& command,
                      const char* mountedLine) {
    for (int attempt = 0; attempt < kMountTries; ++attempt) {
        CPlatformLayer::Sleep(1);
        if (os::shell().system(command) == 0) {
            logQuarnMsg(source, __LINE__, mountedLine);
            return true;
        }
        logQuarnMsg(source, __LINE__, "Mount Failed. Re-trying");
    }
    logQuarnMsg(source, __LINE__, "mount failed");
    os::shell().system("rm -rf " + RHatPartDir + name);
    os::shell().system("rm -f " + StatSecQrnDev + name);
    return false;
}
