/*
 * Routes the device-node calls of the code under test to a simulated Bus. open hands out a made-up
 * descriptor and remembers its node, ioctl looks the node up and passes the command on, and close
 * forgets it. Failures return -1 with errno set, and several kinds of misuse are also recorded on
 * the Bus for the test to find.
 */
#include "SimDeviceIo.h"

#include <fcntl.h>

#include <cerrno>

namespace nvmesim {

int SimDeviceIo::open(const char* path, int flags) {
    // Scripted errors come first, so they also apply to a path that is no controller node.
    auto scripted = m_openErrors.find(path);
    if (scripted != m_openErrors.end()) {
        errno = scripted->second;
        return -1;
    }
    std::string node = m_bus.nodeOf(path);
    if (node.empty()) {
        errno = ENOENT;
        return -1;
    }
    // The wrong access mode is only recorded; the open still succeeds.
    if ((flags & O_ACCMODE) != O_RDWR) m_bus.addViolation(node + ": opened without O_RDWR");
    int fd = m_nextFd++;
    m_open[fd] = node;
    ++m_opens;
    return fd;
}

int SimDeviceIo::close(int fd) {
    if (m_open.erase(fd) == 0) {
        m_bus.addViolation("close of descriptor " + std::to_string(fd) + " that is not open");
        errno = EBADF;
        return -1;
    }
    return 0;
}

int SimDeviceIo::ioctl(int fd, unsigned long request, void* arg) {
    auto open = m_open.find(fd);
    if (open == m_open.end()) {
        errno = EBADF;
        return -1;
    }
    auto* cmd = static_cast<nvme_passthru_cmd*>(arg);
    uint8_t* data = nullptr;
    size_t len = 0;
    if (request == NVME_IOCTL_ADMIN_CMD && cmd != nullptr) {
        data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(cmd->addr));
        // Without a buffer the length is passed as 0, whatever data_len says.
        len = data != nullptr ? cmd->data_len : 0;
    }
    int err = 0;
    int result = m_bus.ioctl(open->second, request, cmd, data, len, err);
    // A positive result is an NVMe status and leaves errno alone.
    if (result < 0) errno = err;
    return result;
}

int SimDeviceIo::poll(struct pollfd*, nfds_t, int) {
    m_bus.addViolation("poll on an NVMe controller node");
    errno = EINVAL;
    return -1;
}

ssize_t SimDeviceIo::read(int, void*, size_t) {
    m_bus.addViolation("read on an NVMe controller node");
    errno = EINVAL;
    return -1;
}

ssize_t SimDeviceIo::write(int, const void*, size_t) {
    m_bus.addViolation("write on an NVMe controller node");
    errno = EINVAL;
    return -1;
}

off_t SimDeviceIo::lseek(int, off_t, int) {
    m_bus.addViolation("lseek on an NVMe controller node");
    errno = ESPIPE;
    return -1;
}

}  // namespace nvmesim
