// The USB disks as tests see them through os::deviceIo(): /dev/sdX, /dev/sdX1
// and /dev/sgN open onto the simulated disks, with a file position per
// descriptor for lseek and read. Other paths go to the device given as the
// next one (another simulator), or do not exist.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "OsServices.h"
#include "UsbDisks.h"

namespace usbdisksim {

class UsbDiskDeviceIo : public os::IDeviceIo {
public:
    explicit UsbDiskDeviceIo(UsbDisks& disks, os::IDeviceIo* next = nullptr) : m_disks(disks), m_next(next) {}

    /// Descriptors of disk nodes open right now.
    size_t openDescriptors() const;

    int open(const char* path, int flags) override;
    int close(int fd) override;
    int ioctl(int fd, unsigned long request, void* arg) override;
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override;
    ssize_t read(int fd, void* buf, size_t len) override;
    ssize_t write(int fd, const void* buf, size_t len) override;
    off_t lseek(int fd, off_t offset, int whence) override;

private:
    struct Open {
        std::string path;
        unsigned long long position = 0;
    };
    /// True when the descriptor is one of ours (copied out).
    bool lookup(int fd, Open& out) const;

    UsbDisks& m_disks;
    os::IDeviceIo* m_next;
    mutable std::mutex m_lock;
    std::map<int, Open> m_open;
    int m_nextFd = 5000;
};

}  // namespace usbdisksim
