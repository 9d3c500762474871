#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "OSTypes.h"
#include "OsServices.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/udevhal";

// The package's rule files; the trailing blank parts them from the
// directory in the copy command.
const char* const kUsbRuleFile = "98-secupdusb.rules ";
const char* const kZorvRuleFile = "00-secupd-zorv.rules ";
const char* const kUsbRuleName = "98-secupdusb.rules";
const char* const kZorvRuleName = "00-secupd-zorv.rules";

const char* const kUdevadm = "/sbin/udevadm";
const char* const kUdevcontrol = "/sbin/udevcontrol";
const char* const kHalDaemon = "/etc/init.d/haldaemon";
const size_t kStatusLimit = 1024;
// Larger rule files are not compared: they count as the host's.
const size_t kRuleLimit = 1 << 20;

// The rule file's name without the blank that parts it from the directory.
std::string ruleName(const std::string& file) {
    const size_t end = file.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : file.substr(0, end + 1);
}

// Whether anything (a file, a link, also a dangling one) stands at the path.
bool entryExists(const std::string& absolutePath) {
    struct stat st;
    return ::lstat(os::files().resolve(absolutePath).c_str(), &st) == 0;
}

// Whether the rule file at the path is a regular file (no link) holding
// byte for byte the package's file of that name: the copy of a run that
// was killed before it could remove it again.
bool packagesOwnCopy(const std::string& absolutePath, const std::string& name) {
    const std::string target = os::files().resolve(absolutePath);
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::string installed, own;
    return os::readRegularFile(target, installed, kRuleLimit) && os::readRegularFile(name, own, kRuleLimit) &&
           installed == own;
}

// The hal daemon's init script with start or stop; false when no shell ran.
bool runHalDaemon(bool start) {
    const std::string command = std::string(kHalDaemon) + (start ? " start" : " stop") + " > /dev/null 2>&1";
    if (os::shell().system(command) == -1) {
        QUARN_LOG(start ? "failed to start the haldaemon" : "failed to stop the haldaemon");
        return false;
    }
    QUARN_LOG(start ? "started haldaemon" : "stopped haldaemon");
    return true;
}

}  // namespace

bool secureQuarn::CopyFile(const std::string& file, const std::string& dir) {
    if (!systemPathExists(dir)) {
        QUARN_LOG(dir + " Path does not exists");
        return false;
    }
    // The package's file is copied only when it is one (cp would read a
    // FIFO or a device); a missing one makes cp fail as before.
    const std::string name = ruleName(file);
    struct stat source;
    if (::stat(name.c_str(), &source) == 0 && !S_ISREG(source.st_mode)) {
        QUARN_LOG(name + " is no regular file, not installed");
        return false;
    }
    // A rule file the host has under the package's name is the host's: it
    // is neither overwritten nor removed afterwards. One with the package's
    // own bytes was left by a run that was killed: it is taken as installed
    // by this one, and removed at its end.
    const std::string target = dir + name;
    if (packagesOwnCopy(target, name)) {
        QUARN_LOG(target + " is the package's own, left by an earlier run: removed at the end");
        recordInstalled(target);
        return true;
    }
    if (entryExists(target)) {
        QUARN_LOG(target + " is the host's own, left as it is");
        return true;
    }
    const std::string copy = "cp -fH " + file + dir + " > /dev/null 2>&1";
    const int copied = os::shell().system(copy);
    QUARN_LOG(copy);
    if (copied == -1) {
        QUARN_LOG("CopyFile fdi file failed");
        return false;
    }
    recordInstalled(target);
    const std::string chmod = "chmod 755 " + dir + "/" + file + " > /dev/null 2>&1";
    const int changed = os::shell().system(chmod);
    QUARN_LOG(chmod);
    os::fileSystem().sync();
    if (changed == -1) {
        QUARN_LOG("Change file permission to 755");
        return false;
    }
    return true;
}

bool secureQuarn::RestartUdevRules() {
    QUARN_LOG("secureQuarn::RestartUdevRules()");
    std::string command;
    // udevadm is preferred and udevcontrol is used only in its absence; the two spell the reload
    // command differently.
    if (systemPathExists(kUdevadm))
        command = std::string(kUdevadm) + " control --reload-rules > /dev/null 2>&1";
    else if (systemPathExists(kUdevcontrol))
        command = std::string(kUdevcontrol) + " reload_rules > /dev/null 2>&1";
    QUARN_LOG(command);
    // With neither tool present there is nothing to reload, which counts as success.
    if (command.empty()) return true;
    if (os::shell().system(command) == -1) {
        QUARN_LOG("failed RestartUdevRules");
        return false;
    }
    QUARN_LOG("RestartUdevRules restarted ");
    return true;
}

bool secureQuarn::udevhalInstall() {
    CopyFile(kUsbRuleFile, RHatUdevLibDir);
    CopyFile(kZorvRuleFile, RHatUdevLibDir);
    RestartUdevRules();
    if (m_osType == REDHAT) {
        if (RestartUdevRules()) {
            QUARN_LOG("Udev rule successfully Installed");
            return true;
        }
        QUARN_LOG("Udev rule is not Installed");
        return false;
    }
    if (m_osType == SUSE) {
        // The daemon is stopped only if it was running before, and udevhalUninstall starts it
        // again under the same condition.
        if (m_halWasRunning && runHalDaemon(false)) {
            QUARN_LOG("Udev rule successfully Installed");
            return true;
        }
        QUARN_LOG("Udev rule is not Installed");
        return false;
    }
    for (const std::string& dir : {AltUdevLibDir1, AltUdevLibDir2}) {
        CopyFile(kUsbRuleFile, dir);
        CopyFile(kZorvRuleFile, dir);
    }
    RestartUdevRules();
    QUARN_LOG("Udev rule is not Installed");
    return false;
}

void secureQuarn::recordInstalled(const std::string& target) {
    // Removed again at uninstall, from here only.
    if (std::find(m_installedRules.begin(), m_installedRules.end(), target) == m_installedRules.end())
        m_installedRules.push_back(target);
}

void secureQuarn::removeInstalledRules(const std::string& dir) {
    for (const char* name : {kUsbRuleName, kZorvRuleName}) {
        auto installed = std::find(m_installedRules.begin(), m_installedRules.end(), dir + name);
        if (installed == m_installedRules.end()) continue;
        ::unlink(os::files().resolve(*installed).c_str());
        m_installedRules.erase(installed);
    }
}

bool secureQuarn::udevhalUninstall() {
    removeInstalledRules(RHatUdevLibDir);
    RestartUdevRules();
    if (m_osType != SUSE) {
        removeInstalledRules(AltUdevLibDir1);
        removeInstalledRules(AltUdevLibDir2);
        RestartUdevRules();
    } else if (m_halWasRunning) {
        runHalDaemon(true);
    }
    QUARN_LOG("Udev  successfully Uninstalled");
    return true;
}

bool secureQuarn::IsHalDaemonRunning() {
    QUARN_LOG("Inside secureQuarn::IsHalDaemonRunning");
    // Without an executable init script there is no daemon to ask, and no command is run.
    if (::access(os::files().resolve(kHalDaemon).c_str(), X_OK) != 0) return false;
    std::string status;
    if (os::shell().capture(std::string(kHalDaemon) + " status", status) == -1) return false;
    // Only the first 1024 characters of the status are searched.
    status = status.substr(0, kStatusLimit);
    // "is not running" names the word as well.
    if (status.find("running") == std::string::npos || status.find("not running") != std::string::npos)
        return false;
    QUARN_LOG("haldaemon is running");
    return true;
}

bool secureQuarn::StartHalDaemon() { return runHalDaemon(true); }

bool secureQuarn::StopHalDaemon() { return runHalDaemon(false); }
