// Direct drive discovery on a server whose /dev listing, sysfs files and
// every admin-command reply (VORL adapter and drive pages, Identify
// Controller, NVMe-MI controller information) are the fuzzer's bytes; both
// result documents of the drives found must come out well-formed.
#include <sys/ioctl.h>
#include <linux/nvme_ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NvmeDiscovery.h"
#include "OsServices.h"

namespace {

using namespace nvmefuzz;

// One object plays all three services so that they draw from a single record stream. The order in
// which discovery asks therefore decides which record answers what, and an extra read shifts every
// later answer.
class FuzzedServer : public os::IDeviceIo, public os::IShell, public os::IFiles {
public:
    explicit FuzzedServer(fuzzsupport::ReplyStream& records) : m_records(records) {}

    int system(const std::string&) override { return 0; }
    int capture(const std::string&, std::string& output) override {
        uint8_t selector = 0;
        output.clear();
        // An exhausted stream fails the command just as the kMissing bit does.
        if (!m_records.next(selector, output) || (selector & kMissing)) return -1;
        return 0;
    }

    std::string resolve(const std::string&) override {
        const std::string& dir = fuzzsupport::scratchWorkingDir();
        uint8_t selector = 0;
        std::string content;
        if (!m_records.next(selector, content) || (selector & kMissing)) return dir + "/missing";
        // Every resolved path shares this one file, so its content holds only until the next call.
        // The name must differ from package.xml, which is written once for the whole process.
        fuzzsupport::writeFile("sysfs", reinterpret_cast<const uint8_t*>(content.data()), content.size());
        return dir + "/sysfs";
    }

    int open(const char* path, int) override {
        if (std::strncmp(path, "/dev/", 5) != 0) {
            errno = ENOENT;
            return -1;
        }
        ++m_open;
        // All nodes share descriptor 3, so m_open counts opens instead of tracking descriptors. It
        // is signed: one close too many leaves -1, which the final check also catches.
        return 3;
    }
    int close(int) override {
        --m_open;
        return 0;
    }
    int ioctl(int, unsigned long request, void* arg) override {
        uint8_t selector = 0;
        std::string bytes;
        // The request is tested first, so a foreign ioctl gets ENOTTY without using up a record.
        // EIO here means that the input has run out.
        if (request != NVME_IOCTL_ADMIN_CMD || !m_records.next(selector, bytes)) {
            errno = request != NVME_IOCTL_ADMIN_CMD ? ENOTTY : EIO;
            return -1;
        }
        auto* cmd = static_cast<nvme_passthru_cmd*>(arg);
        // Selector 0x15 (21) splits into kind 1 and value 5, so the call returns NVMe status 6.
        // The added 1 keeps that status nonzero even for value 0.
        const int kind = selector & 3, value = selector >> 2;
        if (kind == kIoctlFails) {
            errno = EIO;
            return -1;
        }
        if (cmd->data_len > 0 && cmd->addr == 0) std::abort();
        // Copies no more than the caller's buffer takes. A shorter reply leaves the rest of the
        // buffer as the caller set it: 4 bytes for a 4096-byte transfer change only the first 4.
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(cmd->addr)), bytes.data(),
                    std::min<size_t>(bytes.size(), cmd->data_len));
        if (kind == kNvmeStatus) return value + 1;
        if (kind == kWithResult) cmd->result = value;
        return 0;
    }
    int poll(struct pollfd*, nfds_t, int) override { return fail(); }
    ssize_t read(int, void*, size_t) override { return fail(); }
    ssize_t write(int, const void*, size_t) override { return fail(); }
    off_t lseek(int, off_t, int) override { return fail(); }

    int openNodes() const { return m_open; }

private:
    static int fail() {
        errno = ENOSYS;
        return -1;
    }
    fuzzsupport::ReplyStream& m_records;
    int m_open = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);  // names the found drives
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::forgetSystemCalls();
    fuzzsupport::ReplyStream records(data, size);
    FuzzedServer server(records);
    // The same server is passed for all three services; it and the records it refers to must
    // outlive this call.
    nvmefuzz::discoverOn(server, server, server);
    if (server.openNodes() != 0) std::abort();  // a node left open
    return 0;
}
