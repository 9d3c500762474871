/*
 * Gives the simulated disks a file-descriptor interface: it hands out its own descriptor numbers,
 * keeps a path and position for each, and turns the error values of UsbDisks into -1 and errno.
 * Paths and descriptors it does not know go to the next device, if there is one. The mutex guards
 * only the descriptor table and is released during calls into UsbDisks, so an entry is copied out
 * first and looked up again to store a new position.
 */
#include "UsbDiskDeviceIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace usbdisksim {
namespace {

// Only the prefix counts, so an unknown disk such as /dev/sdzz is refused by UsbDisks and never
// reaches the next device.
bool diskPath(const char* path) {
    return path != nullptr && (std::strncmp(path, "/dev/sd", 7) == 0 || std::strncmp(path, "/dev/sg", 7) == 0);
}

}  // namespace

size_t UsbDiskDeviceIo::openDescriptors() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_open.size();
}

bool UsbDiskDeviceIo::lookup(int fd, Open& out) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_open.find(fd);
    if (it == m_open.end()) return false;
    out = it->second;
    return true;
}

int UsbDiskDeviceIo::open(const char* path, int flags) {
    if (!diskPath(path)) {
        if (m_next != nullptr) return m_next->open(path, flags);
        errno = ENOENT;
        return -1;
    }
    int err = 0;
    if (!m_disks.open(path, flags, err)) {
        errno = err;
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Numbers are not reused, so a closed descriptor stays unknown. The next device must not hand
    // out the same ones, as this table is asked first.
    const int fd = m_nextFd++;
    m_open[fd] = Open{path, 0};
    return fd;
}

int UsbDiskDeviceIo::close(int fd) {
    Open o;
    if (!lookup(fd, o)) {
        if (m_next != nullptr) return m_next->close(fd);
        m_disks.addViolation("close of descriptor " + std::to_string(fd) + " that is not open");
        errno = EBADF;
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open.erase(fd);
    }
    m_disks.record(Call{"close", o.path, 0, 0, 0, 0, ""});
    return 0;
}

int UsbDiskDeviceIo::ioctl(int fd, unsigned long request, void* arg) {
    Open o;
    if (!lookup(fd, o)) {
        if (m_next != nullptr) return m_next->ioctl(fd, request, arg);
        errno = EBADF;
        return -1;
    }
    int err = 0;
    const int result = m_disks.ioctl(o.path, request, arg, err);
    if (result < 0) errno = err;
    return result;
}

int UsbDiskDeviceIo::poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    // The whole set is passed on without looking for disk descriptors in it.
    if (m_next != nullptr) return m_next->poll(fds, count, timeoutMs);
    m_disks.addViolation("poll on a disk node");
    errno = EINVAL;
    return -1;
}

ssize_t UsbDiskDeviceIo::read(int fd, void* buf, size_t len) {
    Open o;
    if (!lookup(fd, o)) {
        if (m_next != nullptr) return m_next->read(fd, buf, len);
        errno = EBADF;
        return -1;
    }
    int err = 0;
    const ssize_t got = m_disks.readAt(o.path, o.position, buf, len, err);
    if (got < 0) {
        errno = err;
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // Another thread may have closed the descriptor during the read, so it is looked up again.
    auto it = m_open.find(fd);
    if (it != m_open.end()) it->second.position += static_cast<unsigned long long>(got);
    return got;
}

ssize_t UsbDiskDeviceIo::write(int fd, const void* buf, size_t len) {
    Open o;
    if (!lookup(fd, o)) {
        if (m_next != nullptr) return m_next->write(fd, buf, len);
        errno = EBADF;
        return -1;
    }
    m_disks.addViolation(o.path + ": written to");
    errno = EBADF;  // every node is opened read-only
    return -1;
}

off_t UsbDiskDeviceIo::lseek(int fd, off_t offset, int whence) {
    Open o;
    if (!lookup(fd, o)) {
        if (m_next != nullptr) return m_next->lseek(fd, offset, whence);
        errno = EBADF;
        return -1;
    }
    // The result starts as -1, so a failed seek is recorded as such.
    Call call{"lseek", o.path, static_cast<unsigned long>(whence), static_cast<long long>(offset), -1, 0, ""};
    long long base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<long long>(o.position);
    } else if (whence == SEEK_END) {
        // The size is -1 for an SG node or a pulled disk.
        base = m_disks.sizeOf(o.path);
        if (base < 0) call.err = ENODEV;
    } else if (whence != SEEK_SET) {
        call.err = EINVAL;
    }
    // From the end of a 1048576-byte disk, -512 gives 1048064; -1 from position 0 is refused.
    // Positions past the end are allowed.
    if (call.err == 0 && (offset < 0 && base + offset < 0)) call.err = EINVAL;
    if (call.err == 0) call.result = base + offset;
    m_disks.record(call);
    if (call.err != 0) {
        errno = call.err;
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_open.find(fd);
    if (it != m_open.end()) it->second.position = static_cast<unsigned long long>(call.result);
    return static_cast<off_t>(call.result);
}

}  // namespace usbdisksim
