/*
 * Plays a character device inside the process: open() hands out made-up descriptors, each tied to
 * one controller client, and ioctl() and poll() look that client up and pass the call on. Failures
 * come back the way a system call gives them, as -1 with errno set. Opens, ioctl requests and wait
 * times are recorded on the way for tests to read. The descriptor table, the records and the close
 * counter share m_lock, which open, close, ioctl and poll hold while they call the controller.
 */
#include "SimIpmiDevice.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>

namespace ipmisim {

SimIpmiDevice::SimIpmiDevice(SimIpmiController& controller)
    : m_controller(controller), m_nodes{"/dev/ipmi0"} {}

void SimIpmiDevice::setNodes(std::vector<std::string> nodes) {
    // Only later open() calls see the new list; descriptors that are already open keep their
    // client.
    std::lock_guard<std::mutex> guard(m_lock);
    m_nodes = std::move(nodes);
}

size_t SimIpmiDevice::openCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_fds.size();
}

unsigned SimIpmiDevice::closes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closes;
}

// 0 can stand for no client because the controller numbers its clients from 1.
int SimIpmiDevice::client(int fd) const {
    auto it = m_fds.find(fd);
    return it == m_fds.end() ? 0 : it->second;
}

int SimIpmiDevice::open(const char* path, int flags) {
    std::lock_guard<std::mutex> guard(m_lock);
    int result = -1;
    if (path != nullptr && std::find(m_nodes.begin(), m_nodes.end(), path) != m_nodes.end()) {
        // Numbers count up from 100 and are not handed out again, so a closed descriptor stays
        // unknown.
        result = m_nextFd++;
        m_fds[result] = m_controller.openClient();
    } else {
        errno = ENOENT;
    }
    m_opens.push_back({path != nullptr ? path : "", flags, result});
    return result;
}

int SimIpmiDevice::close(int fd) {
    std::lock_guard<std::mutex> guard(m_lock);
    int id = client(fd);
    if (id == 0) {
        errno = EBADF;
        return -1;
    }
    m_controller.closeClient(id);
    m_fds.erase(fd);
    ++m_closes;
    return 0;
}

int SimIpmiDevice::ioctl(int fd, unsigned long request, void* arg) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ioctls.push_back(request);
    int id = client(fd);
    int result;
    if (id == 0)
        result = -EBADF;
    else if (arg == nullptr)
        result = -EFAULT;
    else if (request == IPMICTL_SEND_COMMAND)
        result = m_controller.send(id, *static_cast<struct ipmi_req*>(arg));
    else if (request == IPMICTL_RECEIVE_MSG_TRUNC || request == IPMICTL_RECEIVE_MSG)
        result = m_controller.receive(id, *static_cast<struct ipmi_recv*>(arg),
                                      request == IPMICTL_RECEIVE_MSG_TRUNC);
    else
        result = -ENOTTY;
    // A result of -EFAULT, for example, becomes a return of -1 with errno EFAULT.
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return 0;
}

int SimIpmiDevice::poll(struct pollfd* fds, nfds_t count, int timeoutMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_controller.recordWait(timeoutMs);
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        fds[i].revents = 0;
        int id = client(fds[i].fd);
        if (id == 0) {
            fds[i].revents = POLLNVAL;
            ++ready;
            continue;
        }
        // A scripted failure ends the whole poll here: later entries are not looked at, and no
        // delay is counted down because emptyWait() is not reached.
        if (m_controller.takePollFailure(id)) {
            errno = EINTR;
            return -1;
        }
        if ((fds[i].events & (POLLIN | POLLRDNORM)) && m_controller.readable(id)) {
            fds[i].revents = fds[i].events & (POLLIN | POLLRDNORM);
            ++ready;
        }
    }
    // Nothing readable: the wait runs out at once instead of taking timeoutMs.
    if (ready == 0)
        for (nfds_t i = 0; i < count; ++i) m_controller.emptyWait(client(fds[i].fd));
    return ready;
}

ssize_t SimIpmiDevice::read(int, void*, size_t) {
    errno = EINVAL;  // the OpenIPMI device has no read or write
    return -1;
}

ssize_t SimIpmiDevice::write(int, const void*, size_t) {
    errno = EINVAL;
    return -1;
}

off_t SimIpmiDevice::lseek(int, off_t, int) {
    errno = ESPIPE;  // a character device without a position
    return -1;
}

}  // namespace ipmisim
