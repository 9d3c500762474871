// The FAT volume label reader on a disk whose bytes are the fuzzer's input:
// boot sector, FAT and directories all come from it, read through the same
// device seam the disk search uses; then the disk search itself, over that
// one disk: it finds the disk by exactly the label the disk carries (its
// padding of blanks and zero bytes aside), and by nothing else.
#include <fcntl.h>
#include <scsi/scsi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "EnumerateDevices.h"
#include "FatLabel.h"
#include "OsServices.h"

namespace {

constexpr int kDisk = 3;
const char* const kNode = "/dev/sdq";

// One disk node over the input's bytes; reads past its end come back short.
class FuzzedDisk : public os::IDeviceIo {
public:
    FuzzedDisk(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    int open(const char* path, int) override {
        if (std::strcmp(path, kNode) != 0) {
            errno = ENOENT;
            return -1;
        }
        ++m_open;
        m_position = 0;
        return kDisk;
    }
    int close(int fd) override {
        if (fd != kDisk || m_open == 0) std::abort();  // only what was opened is closed
        --m_open;
        return 0;
    }
    // The disk answers for its SCSI address, so that the search reads it.
    int ioctl(int fd, unsigned long request, void* arg) override {
        if (fd != kDisk) return fail(EBADF);
        if (request == SCSI_IOCTL_GET_IDLUN) {
            std::memset(arg, 0, sizeof(CLinuxEnumerateDevices::scsi_idlun));
            return 0;
        }
        if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
            *static_cast<int*>(arg) = 0;
            return 0;
        }
        return fail(ENOTTY);
    }
    int poll(struct pollfd*, nfds_t, int) override { return fail(EINVAL); }
    ssize_t read(int fd, void* buf, size_t len) override {
        if (fd != kDisk) return fail(EBADF);
        const size_t n = m_position >= m_size ? 0 : std::min(len, m_size - static_cast<size_t>(m_position));
        if (n > 0) std::memcpy(buf, m_data + m_position, n);
        m_position += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(int, const void*, size_t) override { std::abort(); }
    off_t lseek(int fd, off_t offset, int whence) override {
        if (fd != kDisk || whence != SEEK_SET || offset < 0) return fail(EINVAL);
        m_position = static_cast<unsigned long long>(offset);
        return offset;
    }

    unsigned openNodes() const { return m_open; }

private:
    static int fail(int err) {
        errno = err;
        return -1;
    }
    const uint8_t* m_data;
    size_t m_size;
    unsigned long long m_position = 0;
    unsigned m_open = 0;
};

// The disk the search finds for the wanted label, or the empty text.
std::string searched(const std::string& wanted) {
    CLinuxEnumerateDevices enumerator(true);
    std::string found;
    if (!enumerator.GetDeviceWithLabel(wanted, found)) std::abort();  // the disk answered
    return found;
}

// The search on a disk whose label entry holds label (11 bytes): the label
// without its padding is at most 11 bytes, ends in neither a blank nor a zero
// byte, and finds the disk; that name with a blank or a letter more, one
// letter less, or another case, finds none.
void requireExactSearch(const std::string& label, uint8_t variant) {
    std::string name = label;
    name.erase(name.find_last_not_of(std::string(" \0", 2)) + 1);
    if (name.size() > 11) std::abort();
    if (name.empty()) return;  // a blank label names no partition
    if (name.back() == ' ' || name.back() == '\0') std::abort();
    if (searched(name) != kNode) std::abort();
    std::string other;
    switch (variant % 4) {
        case 0: other = name + " x"; break;
        case 1: other = name.substr(0, name.size() - 1); break;
        case 2:
            other = name;
            for (char& c : other) {
                const unsigned char u = static_cast<unsigned char>(c);
                c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
            }
            break;
        default: other = name + "A"; break;
    }
    if (other != name && !searched(other).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDisk disk(data, size);
    os::IDeviceIo* previous = os::setDeviceIo(&disk);
    const std::string label = getLabel(kNode);
    if (!label.empty() && label.size() != 11) std::abort();
    if (!label.empty()) requireExactSearch(label, size > 0 ? data[size - 1] : 0);

    // The probe itself, on a record kept open: the label entry it hands back
    // lies inside one of the record's buffers.
    if (device* dev = open_dev(kNode)) {
        unsigned char* entry = nullptr;
        const int result = getLabel(dev, 0, &entry);
        if (result != 0 && result != -1) std::abort();
        if (entry != nullptr) {
            const bool inHead = dev->headBuffer != nullptr && entry >= dev->headBuffer &&
                                entry + 32 <= dev->headBuffer + dev->headLength;
            const bool inBlock = dev->blockBuffer != nullptr && entry >= dev->blockBuffer &&
                                 entry + 32 <= dev->blockBuffer + dev->blockLength;
            if (!inHead && !inBlock) std::abort();
            if (std::string(reinterpret_cast<char*>(entry), 11) != label) std::abort();
        }
        disk.close(dev->fd);
        delete dev;
    }
    os::setDeviceIo(previous);
    if (disk.openNodes() != 0) std::abort();
    return 0;
}
