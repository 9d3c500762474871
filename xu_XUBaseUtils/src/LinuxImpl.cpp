#include "LinuxImpl.h"

#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstring>

#include "Logger.h"
#include "OsServices.h"

int32_t CLinuxImpl::nWIMSEInstallRefCount = 0;
bool CLinuxImpl::bWIMSEAlreadyInstalled = false;
bool CLinuxImpl::bUSBDriverNotLoaded = false;
bool CLinuxImpl::bUSBDriverLoadedByLORP = false;
bool CLinuxImpl::bUSBBlocklistCheckDone = false;

namespace {

/// Size of the buffers the working and executable directories are read into.
const size_t kDirectoryBufferSize = 2048;

/// The working directory without the trailing "/"; empty when it cannot be read.
std::string readWorkingDirectory() {
    char buffer[kDirectoryBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    if (::getcwd(buffer, sizeof buffer) == nullptr) buffer[0] = '\0';
    return buffer;
}

/// Calls visit with each entry name of a directory (empty text: "."), skipping
/// "." and ".."; a directory that cannot be opened has no entries.
template <class Visit>
void forEachEntry(const std::string& dir, Visit visit) {
    DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
    if (handle == nullptr) return;
    while (struct dirent* entry = ::readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        visit(std::string(entry->d_name));
    }
    ::closedir(handle);
}

}  // namespace

void* CLinuxImpl::LoadLibrary(const std::string& name) {
    if (name.find('/') != std::string::npos && !IsFileExistsAbs(name)) return nullptr;
    return os::loader().open(name.c_str(), RTLD_NOW);
}

void* CLinuxImpl::LoadLibrarywithoutCustomization(const std::string& name) { return LoadLibrary(name); }

void CLinuxImpl::FreeLibrary(void* handle) {
    if (handle != nullptr) os::loader().close(handle);
}

void* CLinuxImpl::GetProcAddress(void* handle, const std::string& symbol) {
    // A null handle would make the loader search the whole process.
    if (handle == nullptr) return nullptr;
    return os::loader().symbol(handle, symbol.c_str());
}

int CLinuxImpl::ExecuteCmd(const std::string& command, bool, int64_t&) {
    return os::shell().system(command);
}

int CLinuxImpl::ExecuteCmdNoWait(const std::string& command, bool, int64_t&) {
    return os::shell().system(command + " &");
}

void CLinuxImpl::Sleep(int seconds) {
    // A negative count would turn into an endless sleep.
    os::clock().sleepSeconds(seconds > 0 ? static_cast<unsigned>(seconds) : 0);
}

std::string CLinuxImpl::getCurrentDirectory() { return readWorkingDirectory() + "/"; }

std::string CLinuxImpl::getCurrentProcessDirectory() {
    char buffer[kDirectoryBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // One byte stays free for the terminating zero; a link that fills every
    // other byte may have been cut, so it counts as unreadable.
    const std::string link = os::files().resolve("/proc/self/exe");
    ssize_t got = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (got <= 0 || static_cast<size_t>(got) >= sizeof buffer - 1) {
        LORP_LOG("CLinuxImpl::getCurrentProcessDirectory() failed via readlink");
        return readWorkingDirectory() + "/";
    }
    buffer[got] = '\0';
    std::string path(buffer);
    std::string::size_type slash = path.rfind('/');
    if (slash != std::string::npos) path.erase(slash);
    return path + "/";
}

bool CLinuxImpl::setCurrentDirectory(const std::string& dir) { return ::chdir(dir.c_str()) == 0; }

std::list<std::string> CLinuxImpl::GetFileList(const std::string& dir) {
    std::list<std::string> files;
    const std::string prefix = (dir.empty() ? std::string(".") : dir) + "/";
    forEachEntry(dir, [&](const std::string& name) { files.push_back(prefix + name); });
    return files;
}

std::list<std::string> CLinuxImpl::GetFileListName(const std::string& dir) {
    std::list<std::string> names;
    forEachEntry(dir, [&](const std::string& name) { names.push_back(name); });
    return names;
}

bool CLinuxImpl::isReadable(const std::string& path) {
    // Only a regular file counts: a FIFO under the name would block the run.
    int fd = os::openRegularFile(path);
    bool exists = fd >= 0;
    if (exists) ::close(fd);
    LORP_LOG("CLinuxImpl::IsFileExistsAbs() File name " + path + (exists ? " exist" : " doesnt exist"));
    return exists;
}

bool CLinuxImpl::IsFileExits(const std::string& name) { return isReadable(getCurrentDirectory() + name); }

bool CLinuxImpl::IsFileExistsAbs(const std::string& path) { return isReadable(path); }
