#include "OsServices.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <ctime>

#include "StopSignals.h"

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
    off_t lseek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
};

class LinuxShell : public IShell {
public:
    int system(const std::string& command) override {
        // Writes out what this process still holds in its stdio buffers, so that it comes before
        // anything the command prints to the same place.
        std::fflush(nullptr);
        return ::system(command.c_str());
    }
    // The output is emptied first, so after a failed start the caller finds no text of an earlier
    // command in it.
    int capture(const std::string& command, std::string& output) override {
        output.clear();
        std::fflush(nullptr);
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return -1;
        char buf[4096];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, got);
        // pclose waits for the command to end and returns its wait status, not the plain exit
        // code; an exit with 1 arrives as 256 on Linux.
        return ::pclose(pipe);
    }
};

class LinuxClock : public IClock {
    // The whole time, unless a stop signal that the rollback step has to act
    // on interrupts it.
    static void sleepFor(time_t seconds, long nanoseconds) {
        struct timespec left = {seconds, nanoseconds};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR)
            if (stopsignals::stopDue()) return;
    }

public:
    void sleepSeconds(unsigned seconds) override { sleepFor(seconds, 0); }
    void sleepMicros(unsigned long micros) override {
        sleepFor(static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000);
    }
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
    // Far more than any host's table.
    bool mountInfo(std::string& text) override { return readRegularFile("/proc/self/mountinfo", text, 16u << 20); }
    // A link at target is not followed: what it points at is never unmounted.
    int umount(const char* target) override { return ::umount2(target, UMOUNT_NOFOLLOW); }
    void sync() override { ::sync(); }
};

// The Linux objects live as long as the process, so the pointers below and the fallback in swapIn
// never need to own or free anything.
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

// Exchanges one service pointer. A null impl selects the fallback, so the slot is never null and
// the accessors need no test. The previous object is returned, not deleted; its owner stays
// responsible for it.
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

// The template argument is spelled out because impl and the Linux object have different pointer
// types, from which T could not be deduced.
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
        // Nothing can be escaped inside single quotes, so a quote ends the quoted part, adds an
        // escaped quote and starts a new part: it's becomes 'it'\''s'. An empty value becomes '',
        // which the shell still takes as one word.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

namespace {

/// Appends what the descriptor holds up to maxBytes in all; false on a read
/// error. `more` tells that bytes beyond maxBytes were left.
bool readAll(int fd, std::string& content, size_t maxBytes, bool& more) {
    char buf[4096];
    more = false;
    for (;;) {
        ssize_t got = ::read(fd, buf, sizeof buf);
        // A signal interrupted the read before any byte arrived; that is no error, so the read is
        // repeated.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        // Callers pass content in empty, so its size never exceeds maxBytes and the subtraction
        // cannot wrap. With maxBytes 5000 and a file of 9000 bytes, the first read adds 4096, the
        // second only 904, and more becomes true. A file of exactly 5000 bytes ends with a read of
        // 0 and more stays false.
        const size_t take = std::min(static_cast<size_t>(got), maxBytes - content.size());
        content.append(buf, take);
        if (take < static_cast<size_t>(got)) {
            more = true;
            return true;
        }
    }
}

/// Takes O_NONBLOCK off an open descriptor again.
void blockingAgain(int fd) {
    // F_SETFL replaces the whole set of status flags, so the present ones are read first and only
    // O_NONBLOCK is taken out.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

/// Closes the descriptor and returns -1 with errno set to err.
int refuse(int fd, int err) {
    ::close(fd);
    // Set after the close, which may itself change errno.
    errno = err;
    return -1;
}

}  // namespace

bool readFile(const std::string& absolutePath, std::string& content, size_t maxBytes) {
    content.clear();
    int fd = openRegularFile(files().resolve(absolutePath));
    if (fd < 0) return false;
    // Filled by readAll but not looked at: a file longer than maxBytes is cut and still counts as
    // read, whereas readRegularFile refuses it.
    bool more = false;
    readAll(fd, content, maxBytes, more);
    ::close(fd);
    return true;
}

int openRegularFile(const std::string& path) {
    // Not blocking in open: a FIFO without a writer would wait forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // The open descriptor is examined, not the path, so the check holds for the very file that
    // will be read even if the name changes meanwhile.
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    if (!S_ISREG(st.st_mode)) return refuse(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    blockingAgain(fd);
    return fd;
}

std::FILE* openRegularStream(const std::string& path) {
    int fd = openRegularFile(path);
    if (fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(fd, "rb");
    // Without a stream nobody else would close the descriptor.
    if (stream == nullptr) ::close(fd);
    return stream;
}

bool readRegularFile(const std::string& path, std::string& content, size_t maxBytes) {
    content.clear();
    int fd = openRegularFile(path);
    if (fd < 0) return false;
    bool more = false;
    const bool read = readAll(fd, content, maxBytes, more);
    // Taken before the close can change errno. A file that is too large caused no system error, so
    // it gets EFBIG.
    const int err = more ? EFBIG : errno;
    ::close(fd);
    if (read && !more) return true;
    // The caller gets the whole file or nothing, never the part read before the failure.
    content.clear();
    errno = err;
    return false;
}

int openOwnFile(const std::string& path, bool append) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of waiting.
    // No O_TRUNC: only a regular file is emptied, once it is known to be one.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0),
                    0666);
    if (fd < 0) return -1;
    struct stat st {};
    // As in openRegularFile, the check is made on the descriptor. A file that had to be created is
    // a regular one and passes.
    if (::fstat(fd, &st) != 0) return refuse(fd, errno);
    // A character device (the null device) is taken as it is.
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) return refuse(fd, EINVAL);
    if (S_ISREG(st.st_mode) && !append && ::ftruncate(fd, 0) != 0) return refuse(fd, errno);
    // O_NONBLOCK was wanted for the open alone; later writes are to wait as usual.
    blockingAgain(fd);
    return fd;
}

}  // namespace os
