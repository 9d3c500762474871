// Folders and files of one copy-list entry put into the mounted drop box.
// The log shows each step as the shell command it stands for, but nothing
// runs through a shell: payload names and package paths reach these steps,
// and no name may change what the program does.
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "CfgEntry.h"
#include "DropBoxFiles.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

/// Runs a step as the command text stands for; its status (0, or -1 with
/// the reason logged).
int runStep(const std::string& command, const std::function<int()>& step) {
    QUARN_LOG("Executing command ");
    QUARN_LOG(command);
    const int status = step();
    if (status != 0) QUARN_LOG("Command failed: " + std::string(std::strerror(errno)));
    return status;
}
}  // namespace

int doCopy(std::string mountDir, std::string destination, std::string source, exmlMode mode) {
    QUARN_LOG("doCopy");
    // Each folder level after the first part of the destination, made one at a
    // time: qrn022/12345/current/x makes 12345, then 12345/current. A level
    // that exists already is no failure: the copy that follows tells.
    std::string command;
    std::function<int()> step = [] { return 0; };
    const size_t first = destination.find('/', 1);
    for (size_t slash = first == std::string::npos ? first : destination.find('/', first + 1);
         slash != std::string::npos; slash = destination.find('/', slash + 1)) {
        const std::string level = destination.substr(first + 1, slash - first - 1);
        command = "mkdir " + mountDir + level + " > /dev/null 2>&1";
        step = [mountDir, level] { return makeMountFolder(mountDir, level, false) == 0 || errno == EEXIST ? 0 : -1; };
        const int status = step();
        QUARN_LOG("Creating directory");
        QUARN_LOG(command);
        QUARN_LOG(status != 0 ? "failed" : "succeeded");
    }
    const std::string rel = dropBoxPathOf(destination);
    switch (mode) {
    case MODE_DIRMAKE:
        command = "/bin/mkdir -p " + mountDir + rel + " > /dev/null 2>&1";
        step = [mountDir, rel] { return makeMountFolder(mountDir, rel, true); };
        break;
    case MODE_FILECOPY:
    case MODE_SIGNEDUNZIP:
        command = "/bin/cp " + source + " " + mountDir + rel + " > /dev/null";
        step = [source, mountDir, rel] { return copyIntoMount(source, mountDir, rel); };
        break;
    case MODE_SSIB:
        // The task file keeps its name, in the drop box's root.
        command = "/bin/cp " + source + " " + mountDir + " > /dev/null";
        step = [source, mountDir] { return copyIntoMount(source, mountDir, ""); };
        break;
    default:
        // No step of its own: the last level again.
        break;
    }
    QUARN_LOG("Cmd: " + command);
    return runStep(command, step);
}
