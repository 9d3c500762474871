// The USB mass-storage driver check of the platform layer: the flash-store
// partitions reach the host as USB disks, so the driver must be there before
// one is attached. The check loads a missing driver and remembers that it did,
// so that the unload at the end removes only what this program loaded.
#include <strings.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <string>

#include "LinuxImpl.h"
#include "Logger.h"
#include "OsServices.h"

namespace {

const char* const kESXiKernelName = "VMkernel";
const char* const kESXReleaseFile = "/etc/vmware-release";
/// The release file's first line is read into a buffer of this size.
const size_t kReleaseLineBuffer = 1024;

const char* const kBuiltinCommand =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";
const char* const kLoadedCommand = "lsmod | grep usb_storage  > /dev/null 2>&1";
const char* const kLoadCommand = "modprobe usb_storage  > /dev/null 2>&1";
const char* const kUnloadCommand = "rmmod usb_storage  > /dev/null 2>&1";

/// Tries to remove the driver this often, one second apart.
const int kUnloadAttempts = 59;

/// True when the command exits with 0.
bool succeeds(const char* command) { return os::shell().system(command) == 0; }

}  // namespace

bool CLinuxImpl::isESXiSystem() {
    struct utsname host;
    return os::host().uname(&host) == 0 && ::strcasecmp(host.sysname, kESXiKernelName) == 0;
}

bool CLinuxImpl::isESXSystem() {
    const std::string path = os::files().resolve(kESXReleaseFile);
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) return false;

    // Only the first line names the release; a file that cannot be read
    // counts as an empty line.
    std::string line;
    if (!os::readFile(kESXReleaseFile, line, kReleaseLineBuffer - 1)) line.clear();
    line = line.substr(0, line.find('\n'));
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    if (line.find("vmware esx server 3") != std::string::npos) {
        LORP_LOG("getLinuxOSVer: ESX 3 Found");
        return true;
    }
    if (line.find("vmware esx 4.1") != std::string::npos || line.find("vmware esx 4") != std::string::npos) {
        LORP_LOG("getLinuxOSVer: ESX 4 Found");
        return true;
    }
    LORP_LOG("getLinuxOSVer: Unrecognized VMWare Found");
    return false;
}

bool CLinuxImpl::isUSBStorageStaticallyLinked() {
    LORP_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked Start");
    if (succeeds(kBuiltinCommand)) {
        LORP_LOG("CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel");
        return true;
    }
    LORP_LOG(" CLinuxImpl::isUSBStorageStaticallyLinked End");
    return false;
}

bool CLinuxImpl::isUSBblocklisted() {
    LORP_LOG(" CLinuxImpl::isUSBblocklisted Start");
    // The check is not made on VMware hosts.
    if (isESXiSystem() || isESXSystem()) {
        LORP_LOG(" CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX");
        return false;
    }
    if (isUSBStorageStaticallyLinked()) return false;

    if (bUSBBlocklistCheckDone) {
        LORP_LOG(" CLinuxImpl::isUSBblocklisted check has already been performed earlier.");
    } else {
        LORP_LOG(" CLinuxImpl::isUSBblocklisted check is being done for the first time.");
        if (succeeds(kLoadedCommand)) {
            LORP_LOG("CLinuxImpl::isUSBblocklisted usb_storage module is already present.");
        } else if (succeeds(kLoadCommand) && succeeds(kLoadedCommand)) {
            LORP_LOG("CLinuxImpl::isUSBblocklisted loading usb_storage module is successful.");
            bUSBDriverLoadedByLORP = true;
        } else {
            LORP_LOG(
                "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was "
                "unsuccessful.");
            bUSBDriverNotLoaded = true;
        }
        bUSBBlocklistCheckDone = true;
    }
    LORP_LOG(" CLinuxImpl::isUSBblocklisted End");
    return bUSBDriverNotLoaded;
}

void CLinuxImpl::unloadUSB() {
    LORP_LOG(" CLinuxImpl::unloadUSB Start");
    if (bUSBDriverLoadedByLORP) {
        LORP_LOG(" CLinuxImpl::unloadUSB usb module need be unloaded");
        // A driver still in use refuses to go; give its users time to let go.
        for (int attempt = 0; attempt < kUnloadAttempts; ++attempt) {
            if (succeeds(kUnloadCommand)) {
                LORP_LOG("CLinuxImpl::unloadUSB unloading usb module is successful.");
                break;
            }
            os::clock().sleepSeconds(1);
            LORP_LOG("CLinuxImpl::unloadUSB unloading usb module is not successful.");
        }
    } else {
        LORP_LOG(" CLinuxImpl::unloadUSB is not required.");
    }
    LORP_LOG(" CLinuxImpl::unloadUSB End");
    bUSBBlocklistCheckDone = false;
    bUSBDriverLoadedByLORP = false;
    bUSBDriverNotLoaded = false;
}
