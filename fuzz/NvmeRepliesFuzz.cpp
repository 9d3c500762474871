// A VORL controller and an NVMe drive whose every admin-command reply (the
// VORL adapter and drive pages, Identify Controller, NVMe-MI controller
// information) is the fuzzer's bytes, read by the direct back end.
#include <sys/ioctl.h>
#include <linux/nvme_ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NvmeSequence.h"
#include "OsServices.h"

namespace {

// Selector of a reply: bits 0-1 say how the command ends (0: status 0,
// 1: an NVMe status, 2: the ioctl fails, 3: status 0 and a completion
// result), bits 2-7 give that status or result.
class ReplyingDeviceIo : public os::IDeviceIo {
public:
    explicit ReplyingDeviceIo(fuzzsupport::ReplyStream& replies) : m_replies(replies) {}
    ~ReplyingDeviceIo() override {
        if (m_open != 0) std::abort();  // a node left open
    }

    int open(const char* path, int) override {
        if (std::strncmp(path, "/dev/nvme", 9) != 0) {
            errno = ENOENT;
            return -1;
        }
        ++m_open;
        return 3;
    }
    int close(int) override {
        --m_open;
        return 0;
    }
    int ioctl(int, unsigned long request, void* arg) override {
        uint8_t selector = 0;
        std::string bytes;
        if (request != NVME_IOCTL_ADMIN_CMD || !m_replies.next(selector, bytes)) {
            errno = request != NVME_IOCTL_ADMIN_CMD ? ENOTTY : EIO;
            return -1;
        }
        auto* cmd = static_cast<nvme_passthru_cmd*>(arg);
        const int how = selector & 3, value = selector >> 2;
        if (how == 2) {
            errno = EIO;
            return -1;
        }
        if (cmd->data_len > 0 && cmd->addr == 0) std::abort();
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(cmd->addr)), bytes.data(),
                    std::min<size_t>(bytes.size(), cmd->data_len));
        if (how == 1) return value + 1;
        if (how == 3) cmd->result = value;
        return 0;
    }
    int poll(struct pollfd*, nfds_t, int) override { return fail(); }
    ssize_t read(int, void*, size_t) override { return fail(); }
    ssize_t write(int, const void*, size_t) override { return fail(); }

private:
    static int fail() {
        errno = ENOSYS;
        return -1;
    }
    fuzzsupport::ReplyStream& m_replies;
    int m_open = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::logToNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::ReplyStream replies(data, size);
    ReplyingDeviceIo io(replies);
    os::setDeviceIo(&io);
    NVMEVORLLinuxAdapter adapter;
    fuzzsupport::runNvmeSequence(adapter);
    os::setDeviceIo(nullptr);
    return 0;
}
