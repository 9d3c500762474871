// Seams over the operating-system calls that device, command, loader and
// clock code needs. Production uses the Linux implementations; tests swap in
// their own doubles with the set* functions (never the shipped binary).
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace os {

/// Device nodes: open/ioctl/poll/read/write/lseek/close as the system calls behave.
class IDeviceIo {
public:
    virtual ~IDeviceIo() = default;
    virtual int open(const char* path, int flags) = 0;
    virtual int close(int fd) = 0;
    virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual int poll(struct pollfd* fds, nfds_t count, int timeoutMs) = 0;
    virtual ssize_t read(int fd, void* buf, size_t len) = 0;
    virtual ssize_t write(int fd, const void* buf, size_t len) = 0;
    virtual off_t lseek(int fd, off_t offset, int whence) = 0;
};

/// Shell commands. `system` returns the status as system(3) does;
/// `capture` runs the command through popen, collects its whole standard
/// output and returns the pclose status (-1 when it could not start).
class IShell {
public:
    virtual ~IShell() = default;
    virtual int system(const std::string& command) = 0;
    virtual int capture(const std::string& command, std::string& output) = 0;
};

/// Sleeping and wall-clock time.
class IClock {
public:
    virtual ~IClock() = default;
    virtual void sleepSeconds(unsigned seconds) = 0;
    virtual void sleepMicros(unsigned long micros) = 0;
    virtual time_t now() = 0;
};

/// The dynamic loader.
class ILoader {
public:
    virtual ~ILoader() = default;
    virtual void* open(const char* name, int flags) = 0;
    virtual void* symbol(void* handle, const char* name) = 0;
    virtual int close(void* handle) = 0;
};

/// Host identity and privileges.
class IHost {
public:
    virtual ~IHost() = default;
    virtual int uname(struct utsname* out) = 0;
    virtual int setuid(uid_t uid) = 0;
};

/// Absolute system paths (/sys, /proc, /dev, /etc) as this process reads
/// them; tests root them in a scratch directory.
class IFiles {
public:
    virtual ~IFiles() = default;
    virtual std::string resolve(const std::string& absolutePath) = 0;
};

/// File-system calls that are no file reads: the mount table, unmounting
/// and flushing.
class IFileSystem {
public:
    virtual ~IFileSystem() = default;
    /// Reads /proc/self/mountinfo, the mounts this process sees (one line
    /// each, later mounts after earlier ones); false when it cannot be read
    /// whole.
    virtual bool mountInfo(std::string& text) = 0;
    /// umount(2) of target itself, never through a link there: 0, or -1
    /// with errno.
    virtual int umount(const char* target) = 0;
    /// sync(2).
    virtual void sync() = 0;
};

IDeviceIo& deviceIo();
IShell& shell();
IClock& clock();
ILoader& loader();
IHost& host();
IFiles& files();
IFileSystem& fileSystem();

/// Replace a service; returns the previous one. nullptr restores Linux.
IDeviceIo* setDeviceIo(IDeviceIo* impl);
IShell* setShell(IShell* impl);
IClock* setClock(IClock* impl);
ILoader* setLoader(ILoader* impl);
IHost* setHost(IHost* impl);
IFiles* setFiles(IFiles* impl);
IFileSystem* setFileSystem(IFileSystem* impl);

/// Puts a value in single quotes for /bin/sh, so it stays one word whatever
/// it holds.
std::string shellQuote(const std::string& value);

/// Reads a whole (system) file through files(); false when it cannot be opened
/// or is no regular file. At most maxBytes are kept.
bool readFile(const std::string& absolutePath, std::string& content,
              size_t maxBytes = 1 << 20);

/// Opens a file the program reads (package.xml, a marker, the payload image)
/// for reading; the close-on-exec descriptor, or -1 with errno set when it
/// cannot be opened or is no regular file (a FIFO there must not block the run).
int openRegularFile(const std::string& path);

/// openRegularFile as a stdio stream for reading ("rb"); null when refused.
std::FILE* openRegularStream(const std::string& path);

/// Reads a whole file that openRegularFile accepts; false when it cannot be
/// opened or read, or holds more than maxBytes.
bool readRegularFile(const std::string& path, std::string& content, size_t maxBytes);

/// Opens a file the program itself creates in its working directory (debug
/// logs, markers) for writing, creating it when missing; emptied, or with
/// append kept and written at its end. A symbolic link there is refused
/// (ELOOP), and so is a FIFO or socket, which could block or end the run:
/// -1 with errno set. The descriptor is close-on-exec.
int openOwnFile(const std::string& path, bool append);

}  // namespace os
