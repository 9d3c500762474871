// The OpenIPMI character device as tests see it through os::deviceIo(): the
// configured device nodes open onto a SimIpmiController, and the send,
// receive and poll() calls on them reach it. Any other path does not exist.
#pragma once

#include "OsServices.h"
#include "SimIpmiController.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ipmisim {

class SimIpmiDevice : public os::IDeviceIo {
public:
    /// One open call as the program made it.
    struct OpenCall {
        std::string path;
        int flags;
        int result;  ///< the descriptor, or -1
    };

    explicit SimIpmiDevice(SimIpmiController& controller);

    /// The device nodes that exist (default: "/dev/ipmi0" only).
    void setNodes(std::vector<std::string> nodes);

    /// Every open call, in order (read it once the calls have ended).
    const std::vector<OpenCall>& opens() const { return m_opens; }
    /// Descriptors open right now.
    size_t openCount() const;
    /// Closes, counted.
    unsigned closes() const;
    /// Ioctl requests made, in order (read it once the calls have ended).
    const std::vector<unsigned long>& ioctls() const { return m_ioctls; }

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    off_t lseek(int fd, off_t offset, int whence) override;

private:
    /// The controller client of a descriptor, 0 for none; m_lock held.
    int client(int fd) const;

    // The controller is thread-safe, so the device must be too: every call
    // holds this lock (the controller never calls back into the device).
    mutable std::mutex m_lock;
    SimIpmiController& m_controller;
    std::vector<std::string> m_nodes;
    std::map<int, int> m_fds;  // descriptor -> controller client
    int m_nextFd = 100;
    unsigned m_closes = 0;
    std::vector<OpenCall> m_opens;
    std::vector<unsigned long> m_ioctls;
};

}  // namespace ipmisim
