// In-process stand-in for the device-node system calls: open/ioctl/close on
// /dev/nvmeN reach the simulated Bus, so unit tests run the program's own
// command code unchanged through os::deviceIo().
#pragma once

#include <map>
#include <string>

#include "NvmeSim.h"
#include "OsServices.h"

namespace nvmesim {

class SimDeviceIo : public os::IDeviceIo {
public:
    explicit SimDeviceIo(Bus& bus) : m_bus(bus) {}

    /// Paths that are no controller node fail with ENOENT; `failOpen` makes
    /// one node fail with the given errno instead.
    void failOpen(const std::string& path, int err) { m_openErrors[path] = err; }

    /// Descriptors opened and not closed yet.
    size_t openDescriptors() const { return m_open.size(); }
    /// Number of successful opens so far.
    unsigned opens() const { return m_opens; }

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    off_t lseek(int fd, off_t offset, int whence) override;

private:
    Bus& m_bus;
    std::map<std::string, int> m_openErrors;
    std::map<int, std::string> m_open;  // fd -> node
    int m_nextFd = 1000;
    unsigned m_opens = 0;
};

}  // namespace nvmesim
