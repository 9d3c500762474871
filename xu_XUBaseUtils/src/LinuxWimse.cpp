// The hardware-access library group of the platform layer: the package can
// install the library with its own script, counting installs so that only the
// last uninstall removes it, and only when the package put it there.
#include <string>

#include "LinuxImpl.h"
#include "Logger.h"
#include "OsServices.h"

namespace {

const char* const kLibraryDirectory = "/opt/zorv/lorp64/lib/";
const char* const kESXiLibraryDirectory = "/scratch/opt/zorv/lorp/lib/";
const char* const kLibraryFiles[] = {"libnaxipm.so", "libnaxipm64.so"};
const char* const kInstallScript = "/lorpfennickinstall.sh";

}  // namespace

std::string CLinuxImpl::wimseLibraryDirectory() {
    return isESXiSystem() ? kESXiLibraryDirectory : kLibraryDirectory;
}

bool CLinuxImpl::isWIMSEInstalled() {
    const std::string directory = wimseLibraryDirectory();
    const std::string first = directory + kLibraryFiles[0];
    void* library = LoadLibrary(first);
    LORP_LOG("Load library using " + first);
    if (library == nullptr) library = LoadLibrary(directory + kLibraryFiles[1]);
    if (library == nullptr) return false;
    LORP_LOG("WIMSE is installed in the system");
    FreeLibrary(library);
    return true;
}

bool CLinuxImpl::isTROVIKWIMSEInstalled() {
    for (const char* file : kLibraryFiles) {
        if (void* library = LoadLibrary(file)) {
            FreeLibrary(library);
            return true;
        }
    }
    return false;
}

bool CLinuxImpl::InstallWimse() {
    // Only the first of nested installs does the work.
    if (nWIMSEInstallRefCount++ != 0) return false;
    bWIMSEAlreadyInstalled = isWIMSEInstalled();
    if (bWIMSEAlreadyInstalled) return false;

    LORP_LOG("InstallWimse: Custom Wimse Not Already Present");
    // The package may be unpacked anywhere, so its directory is quoted for
    // the shell; the log shows the command as written.
    const std::string script = getCurrentProcessDirectory() + kInstallScript;
    LORP_LOG("Executimg command: " + script + " install");
    int64_t unused = 0;
    if (ExecuteCmd(os::shellQuote(script) + " install", false, unused) == 0) {
        LORP_LOG("InstallWimse: Custome Wimse Installed Successfully");
        return false;
    }
    LORP_LOG("InstallWimse: Wimse Installation Failed");
    if (isTROVIKWIMSEInstalled()) {
        LORP_LOG("InstallWimse: Found TROVIK Wimse");
        return false;
    }
    LORP_LOG("InstallWimse: TROVIK Wimse Not Present");
    return true;
}

bool CLinuxImpl::UninstallWimse() {
    bool failed = false;
    // An uninstall without an install is ignored, so that it cannot swallow
    // the next install.
    if (nWIMSEInstallRefCount > 0 && --nWIMSEInstallRefCount == 0 && !bWIMSEAlreadyInstalled) {
        const std::string script = getCurrentProcessDirectory() + kInstallScript;
        int64_t unused = 0;
        failed = ExecuteCmd(os::shellQuote(script) + " uninstall", false, unused) != 0;
    }
    LORP_LOG("UninstallWimse: Wimse Uninstalled Successfully");
    return failed;
}

void* CLinuxImpl::LoadWimseLibrary(const std::string& name) {
    const std::string directory = wimseLibraryDirectory();
    if (void* library = LoadLibrary(directory + name)) return library;
    LORP_LOG("LoadWimseLibrary: Unable to Load " + name + " from " + directory);
    if (void* library = LoadLibrary(name)) return library;
    LORP_LOG("LoadWimseLibrary: Unable to Load " + name + " from TROVIK");
    return nullptr;
}
