#include "OsServices.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>

namespace os {
namespace {

class LinuxDeviceIo : public IDeviceIo {
public:
    int open(const char* path, int flags) override { return ::open(path, flags); }
    int close(int fd) override { return ::close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override { return ::ioctl(fd, request, arg); }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
    ssize_t read(int fd, void* buf, size_t len) override { return ::read(fd, buf, len); }
    ssize_t write(int fd, const void* buf, size_t len) override { return ::write(fd, buf, len); }
};

class LinuxShell : public IShell {
public:
    int system(const std::string& command) override {
        std::fflush(nullptr);
        return ::system(command.c_str());
    }
    int capture(const std::string& command, std::string& output) override {
        output.clear();
        std::fflush(nullptr);
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, got);
        return ::pclose(pipe);
    }
};

class LinuxClock : public IClock {
public:
    void sleepSeconds(unsigned seconds) override { ::sleep(seconds); }
    void sleepMicros(unsigned long micros) override { ::usleep(static_cast<useconds_t>(micros)); }
    time_t now() override { return ::time(nullptr); }
};

class LinuxLoader : public ILoader {
public:
    void* open(const char* name, int flags) override { return ::dlopen(name, flags); }
    void* symbol(void* handle, const char* name) override { return ::dlsym(handle, name); }
    int close(void* handle) override { return ::dlclose(handle); }
};

class LinuxHost : public IHost {
public:
    int uname(struct utsname* out) override { return ::uname(out); }
    int setuid(uid_t uid) override { return ::setuid(uid); }
};

class LinuxFiles : public IFiles {
public:
    std::string resolve(const std::string& absolutePath) override { return absolutePath; }
};

class LinuxFileSystem : public IFileSystem {
public:
    int umount(const char* target) override { return ::umount(target); }
    void sync() override { ::sync(); }
};

LinuxDeviceIo gLinuxDeviceIo;
LinuxShell gLinuxShell;
LinuxClock gLinuxClock;
LinuxLoader gLinuxLoader;
LinuxHost gLinuxHost;
LinuxFiles gLinuxFiles;
LinuxFileSystem gLinuxFileSystem;

IDeviceIo* gDeviceIo = &gLinuxDeviceIo;
IShell* gShell = &gLinuxShell;
IClock* gClock = &gLinuxClock;
ILoader* gLoader = &gLinuxLoader;
IHost* gHost = &gLinuxHost;
IFiles* gFiles = &gLinuxFiles;
IFileSystem* gFileSystem = &gLinuxFileSystem;

template <class T>
T* swapIn(T*& slot, T* impl, T* fallback) {
    T* previous = slot;
    slot = impl != nullptr ? impl : fallback;
    return previous;
}

}  // namespace

IDeviceIo& deviceIo() { return *gDeviceIo; }
IShell& shell() { return *gShell; }
IClock& clock() { return *gClock; }
ILoader& loader() { return *gLoader; }
IHost& host() { return *gHost; }
IFiles& files() { return *gFiles; }
IFileSystem& fileSystem() { return *gFileSystem; }

IDeviceIo* setDeviceIo(IDeviceIo* impl) { return swapIn<IDeviceIo>(gDeviceIo, impl, &gLinuxDeviceIo); }
IShell* setShell(IShell* impl) { return swapIn<IShell>(gShell, impl, &gLinuxShell); }
IClock* setClock(IClock* impl) { return swapIn<IClock>(gClock, impl, &gLinuxClock); }
ILoader* setLoader(ILoader* impl) { return swapIn<ILoader>(gLoader, impl, &gLinuxLoader); }
IHost* setHost(IHost* impl) { return swapIn<IHost>(gHost, impl, &gLinuxHost); }
IFiles* setFiles(IFiles* impl) { return swapIn<IFiles>(gFiles, impl, &gLinuxFiles); }
IFileSystem* setFileSystem(IFileSystem* impl) { return swapIn<IFileSystem>(gFileSystem, impl, &gLinuxFileSystem); }

std::string shellQuote(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

bool readFile(const std::string& absolutePath, std::string& content, size_t maxBytes) {
    content.clear();
    std::ifstream in(files().resolve(absolutePath), std::ios::binary);
    if (!in.is_open()) return false;
    char buf[4096];
    while (content.size() < maxBytes && in.read(buf, sizeof buf).gcount() > 0) {
        size_t got = static_cast<size_t>(in.gcount());
        content.append(buf, std::min(got, maxBytes - content.size()));
    }
    return true;
}

}  // namespace os
