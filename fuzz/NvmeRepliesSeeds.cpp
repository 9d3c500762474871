// Seeds of fuzz_nvme_replies: the replies our simulated VORL controller and
// drive give to the direct back end's commands, recorded in the order the
// back end asks for them.
#include <sys/ioctl.h>
#include <linux/nvme_ioctl.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NvmeSequence.h"
#include "Scenario.h"
#include "SimDeviceIo.h"

namespace {

const char* const kHealthy = R"(
drive nvme0
  ids vendor=0x144d device=0xa824 subvendor=0x1028 subdevice=0x2003
  model "  Sim Ent NVMe Drive A 1.6TB        "
  serial "  SN 0001  "
  firmware " 2.1.0 "
  cntlid 0x21
end
vorl nvme1
  ids vendor=0x1b4b device=0x2241 subvendor=0x1028 subdevice=0x2151
  adapter serial="VORLSERIAL0001" version=1.2.3.1055
  model "VORL Boot Controller"
  firmware "9.9"
  cntlid 0x7
  bay 0 slot=4
    ids vendor=0x1344 device=0x51c0 subvendor=0x1028 subdevice=0x2154
    model "Bay Drive M.2 480GB"
    serial "BAYSERIAL0000000000X"
    firmware "B1"
    cntlid 0x0123
  bay 1 slot=5
    ids vendor=0x1344 device=0x51c1 subvendor=0x1028 subdevice=0x2155
    model "Bay Drive M.2 960GB, a name of all forty"
    serial "BAYSERIAL0000000001Y"
    firmware "B2345678"
    cntlid 0xffff
end
)";

const char* const kFailing = R"(
drive nvme0
  model "Failing Drive"
  status opcode=6 status=0x4002
end
vorl nvme1
  adapter serial="VORL2" version=65535.0.1.2
  status opcode=0xe2 call=2 errno=EIO
  bay 1 slot=9
    model "Second Bay"
end
)";

// Passes every call to the simulator and records its answer as one reply.
class RecordingIo : public os::IDeviceIo {
public:
    RecordingIo(os::IDeviceIo& sim, std::string& out) : m_sim(sim), m_out(out) {}
    int open(const char* path, int flags) override { return m_sim.open(path, flags); }
    int close(int fd) override { return m_sim.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        auto* cmd = static_cast<nvme_passthru_cmd*>(arg);
        const int ret = m_sim.ioctl(fd, request, arg);
        std::string data(reinterpret_cast<const char*>(static_cast<uintptr_t>(cmd->addr)), cmd->data_len);
        data.erase(data.find_last_not_of('\0') + 1);  // the back end zero-fills its buffer
        const uint8_t selector = ret < 0 ? 2 : ret > 0 ? 1 : cmd->result != 0 ? 3 | ((cmd->result & 0x3F) << 2) : 0;
        fuzzsupport::appendReply(m_out, selector, ret < 0 ? std::string() : data);
        return ret;
    }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override { return m_sim.poll(fds, count, timeoutMs); }
    ssize_t read(int fd, void* buf, size_t len) override { return m_sim.read(fd, buf, len); }
    ssize_t write(int fd, const void* buf, size_t len) override { return m_sim.write(fd, buf, len); }

private:
    os::IDeviceIo& m_sim;
    std::string& m_out;
};

bool record(const char* scenario, std::string& out) {
    nvmesim::Scenario s;
    std::string error;
    if (!nvmesim::parseScenario(scenario, s, error)) {
        std::fprintf(stderr, "scenario: %s\n", error.c_str());
        return false;
    }
    nvmesim::Bus bus(s.controllers);
    nvmesim::SimDeviceIo sim(bus);
    RecordingIo io(sim, out);
    os::setDeviceIo(&io);
    NVMEVORLLinuxAdapter adapter;
    fuzzsupport::runNvmeSequence(adapter);
    os::setDeviceIo(nullptr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        const char* scenario;
    } seeds[] = {{"healthy", kHealthy}, {"failing", kFailing}};
    for (const auto& seed : seeds) {
        std::string bytes;
        if (!record(seed.scenario, bytes) || !fuzzsupport::writeSeed(argv[1], seed.name, bytes)) return 1;
    }
    return 0;
}
