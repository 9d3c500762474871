// Seeds of fuzz_nvme_replies: the replies the simulated server's example
// controllers (and a failing pair) give to the direct back end's commands,
// recorded in the order the back end asks for them.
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

const char* const kFailing = R"(
drive nvme0
  model "Failing Drive"
  status opcode=6 status=0x4002
end
vorl nvme2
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

// A scenario file of the simulated server (a path) or a scenario text.
bool record(const std::string& scenario, bool isFile, std::string& out) {
    nvmesim::Scenario s;
    std::string error;
    if (!(isFile ? nvmesim::loadScenario(scenario, s, error) : nvmesim::parseScenario(scenario, s, error))) {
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
        std::string scenario;
        bool isFile;
    } seeds[] = {{"example", std::string(SIMSERVER_SCENARIOS) + "/example.scn", true}, {"failing", kFailing, false}};
    for (const auto& seed : seeds) {
        std::string bytes;
        if (!record(seed.scenario, seed.isFile, bytes) || !fuzzsupport::writeSeed(argv[1], seed.name, bytes)) return 1;
    }
    return 0;
}
