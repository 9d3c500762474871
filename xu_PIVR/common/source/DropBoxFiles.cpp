#include "DropBoxFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "OsServices.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"

namespace {

const size_t kPieceBytes = 256 * 1024;

/// The parts of rel: empty and "." parts are passed over, as the shell's
/// tools do; false (EINVAL) when a part is "..".
bool partsOf(const std::string& rel, std::vector<std::string>& parts, bool& endsWithSlash) {
    parts.clear();
    endsWithSlash = rel.empty() || rel.back() == '/';
    size_t at = 0;
    while (at <= rel.size()) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        const std::string part = rel.substr(at, slash - at);
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(part);
        at = slash + 1;
    }
    return true;
}

/// Closes fd keeping errno.
void closeKeepingErrno(int fd) {
    const int err = errno;
    ::close(fd);
    errno = err;
}

int openFolderAt(int dir, const std::string& name) {
    return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

/// On ESXi the drop box's directory is the system's own link to its
/// volume's folder: that one link is followed. A mount directory under /tmp
/// never is, nor is anything below a mount directory.
bool isEsxiVolumeLink(const std::string& mountDir) {
    return withoutTrailingSlashes(mountDir) == withoutTrailingSlashes(ESXi_DEVICE_PATH);
}

/// The folder reached from the mount directory through the first count
/// parts, made where missing when make is set; its descriptor or -1.
int walk(const std::string& mountDir, const std::vector<std::string>& parts, size_t count, bool make) {
    const std::string top = withoutTrailingSlashes(os::files().resolve(mountDir));
    const int follow = isEsxiVolumeLink(mountDir) ? 0 : O_NOFOLLOW;
    int dir = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | follow | O_CLOEXEC);
    for (size_t i = 0; dir >= 0 && i < count; ++i) {
        if (make && ::mkdirat(dir, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            closeKeepingErrno(dir);
            return -1;
        }
        const int next = openFolderAt(dir, parts[i]);
        closeKeepingErrno(dir);
        dir = next;
    }
    return dir;
}

/// Replaces file name in dir with a new empty regular file for writing: an
/// earlier file (or link) of that name is removed first and the new one
/// made exclusively, so nothing already there (a link, a FIFO) is written
/// through; the descriptor or -1.
int createAt(int dir, const std::string& name) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

/// Writes size bytes of data to fd; how many it took before a failure.
size_t putAll(int fd, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    return done;
}

}  // namespace

CopiedBytes copyBytes(int in, int out, uint64_t limit) {
    CopiedBytes copied;
    std::vector<char> piece(kPieceBytes);
    while (copied.read < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), limit - copied.read));
        const ssize_t got = ::read(in, piece.data(), want);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) copied.readFailed = true;
        if (got <= 0) break;
        copied.read += static_cast<uint64_t>(got);
        const size_t put = putAll(out, piece.data(), static_cast<size_t>(got));
        copied.written += put;
        if (put < static_cast<size_t>(got)) {
            copied.writeFailed = true;
            return copied;
        }
    }
    return copied;
}

int makeMountFolder(const std::string& mountDir, const std::string& rel, bool parents) {
    std::vector<std::string> parts;
    bool endsWithSlash = false;
    if (!partsOf(rel, parts, endsWithSlash)) return -1;
    if (parts.empty()) {
        errno = EEXIST;
        return parents ? 0 : -1;
    }
    const int dir = walk(mountDir, parts, parts.size() - 1, parents);
    if (dir < 0) return -1;
    int result = ::mkdirat(dir, parts.back().c_str(), 0755);
    if (result != 0 && errno == EEXIST && parents) {
        // Only a real folder counts as made.
        const int made = openFolderAt(dir, parts.back());
        result = made < 0 ? -1 : 0;
        if (made >= 0) ::close(made);
    }
    closeKeepingErrno(dir);
    return result;
}

int copyIntoMount(const std::string& source, const std::string& mountDir, const std::string& rel) {
    std::vector<std::string> parts;
    bool endsWithSlash = false;
    if (!partsOf(rel, parts, endsWithSlash)) return -1;
    const int in = os::openRegularFile(source);
    if (in < 0) return -1;
    std::string name = endsWithSlash || parts.empty() ? getFileName(source) : parts.back();
    int dir = walk(mountDir, parts, endsWithSlash ? parts.size() : parts.size() - 1, false);
    if (dir >= 0 && !endsWithSlash && !parts.empty()) {
        // A folder of that name takes the file under its own name.
        const int folder = openFolderAt(dir, name);
        if (folder >= 0) {
            ::close(dir);
            dir = folder;
            name = getFileName(source);
        }
    }
    const int out = dir < 0 ? -1 : createAt(dir, name);
    if (dir >= 0) closeKeepingErrno(dir);
    if (out < 0) {
        closeKeepingErrno(in);
        return -1;
    }
    const CopiedBytes copied = copyBytes(in, out, UINT64_MAX);
    closeKeepingErrno(in);
    const bool closed = ::close(out) == 0;
    if (copied.readFailed || copied.writeFailed || !closed) {
        if (errno == 0) errno = EIO;
        return -1;
    }
    return 0;
}

int createInMount(const std::string& mountDir, const std::string& rel) {
    std::vector<std::string> parts;
    bool endsWithSlash = false;
    if (!partsOf(rel, parts, endsWithSlash)) return -1;
    if (endsWithSlash || parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    const int dir = walk(mountDir, parts, parts.size() - 1, false);
    if (dir < 0) return -1;
    const int fd = createAt(dir, parts.back());
    closeKeepingErrno(dir);
    return fd;
}

bool writeInMount(const std::string& mountDir, const std::string& rel, const std::string& bytes) {
    const int fd = createInMount(mountDir, rel);
    bool written = fd >= 0 && putAll(fd, bytes.data(), bytes.size()) == bytes.size();
    if (fd >= 0 && ::close(fd) != 0) written = false;
    return written;
}

int unlinkInMount(const std::string& mountDir, const std::string& rel) {
    std::vector<std::string> parts;
    bool endsWithSlash = false;
    if (!partsOf(rel, parts, endsWithSlash)) return -1;
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    const int dir = walk(mountDir, parts, parts.size() - 1, false);
    if (dir < 0) return -1;
    const int result = ::unlinkat(dir, parts.back().c_str(), 0);
    closeKeepingErrno(dir);
    return result;
}

std::string hostPathInMount(const std::string& mountDir, const std::string& rel) {
    std::vector<std::string> parts;
    bool endsWithSlash = false;
    if (!partsOf(rel, parts, endsWithSlash)) return std::string();
    return os::files().resolve(mountDir) + rel;
}
