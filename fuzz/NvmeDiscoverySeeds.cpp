// Seeds of fuzz_nvme_discovery: what direct discovery reads on the simulated
// server's example scenario (and on a failing pair of controllers), recorded
// in the order discovery reads it: the /dev listing, the sysfs files and the
// admin-command replies.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <linux/nvme_ioctl.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "NVMEVORLLinuxAdapter.h"
#include "NvmeDiscovery.h"
#include "Scenario.h"
#include "SimDeviceIo.h"
#include "TestSupport.h"

namespace {

using namespace nvmefuzz;

// Covers the paths where a controller refuses or drops a command. nvme0 answers opcode 6 with an
// error status, while nvme1 answers its first 0xe2 command and fails the second with EIO, so
// discovery stops partway through a controller that had begun to reply.
const char* const kFailing = R"(
drive nvme0
  pci 0000:01:00.0
  model "Failing Drive"
  status opcode=6 status=0x4002
end
vorl nvme1
  pci 0000:02:00.0
  adapter serial="VORL2" version=65535.0.1.2
  status opcode=0xe2 call=2 errno=EIO
  bay 1 slot=9
    model "Second Bay"
end
)";

// Answers from the scenario's tree and bus, each answer recorded.
class RecordingServer : public os::IDeviceIo, public os::IShell, public os::IFiles {
public:
    // Keeps references only: the simulator and the output string must outlive the server.
    RecordingServer(const std::string& root, os::IDeviceIo& sim, std::string& out)
        : m_root(root), m_sim(sim), m_out(out) {}

    int system(const std::string&) override { return -1; }
    // The command has to begin with "ls -a /dev", which is exactly 10 characters; substr(10) keeps
    // whatever follows it, such as a filter, so the rest runs unchanged on the rooted listing.
    int capture(const std::string& command, std::string& output) override {
        // The listing, with /dev taken from the scenario's tree.
        const std::string rooted = "ls -a " + os::shellQuote(m_root + "/dev") + command.substr(10);
        output.clear();
        std::FILE* pipe = ::popen(rooted.c_str(), "r");
        if (pipe == nullptr) return -1;
        char chunk[256];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
        const int status = ::pclose(pipe);
        // Recorded with selector 0 whatever the exit status, which goes only to the caller.
        fuzzsupport::appendReply(m_out, 0, output);
        return status;
    }

    // The caller reads the returned path itself, so the content is recorded here, when the path is
    // asked for. A file that can't be opened still adds a reply, with kMissing and no bytes, which
    // keeps later replies in step.
    std::string resolve(const std::string& absolutePath) override {
        const std::string path = m_root + absolutePath;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream content;
        if (in) content << in.rdbuf();
        fuzzsupport::appendReply(m_out, in ? 0 : kMissing, content.str());
        return path;
    }

    int open(const char* path, int flags) override { return m_sim.open(path, flags); }
    int close(int fd) override { return m_sim.close(fd); }
    int ioctl(int fd, unsigned long request, void* arg) override {
        auto* cmd = static_cast<nvme_passthru_cmd*>(arg);
        const int ret = m_sim.ioctl(fd, request, arg);
        std::string data(reinterpret_cast<const char*>(static_cast<uintptr_t>(cmd->addr)), cmd->data_len);
        // For a buffer of zeros only, find_last_not_of gives npos and npos + 1 wraps to 0, so the
        // whole string is erased.
        data.erase(data.find_last_not_of('\0') + 1);  // discovery zero-fills its buffers
        // The outcome's kind sits in the low two bits and six bits of its value above them. A
        // return of 0x4002 is stored as (0x4001 & 0x3F) << 2 = 4 plus the kind; the higher status
        // bits are lost.
        uint8_t selector = kStatusZero;
        if (ret < 0)
            selector = kIoctlFails;
        else if (ret > 0)
            selector = static_cast<uint8_t>(kNvmeStatus | (((ret - 1) & 0x3F) << 2));
        else if (cmd->result != 0)
            selector = static_cast<uint8_t>(kWithResult | ((cmd->result & 0x3F) << 2));
        fuzzsupport::appendReply(m_out, selector, ret < 0 ? std::string() : data);
        return ret;
    }
    int poll(struct pollfd* fds, nfds_t count, int timeoutMs) override { return m_sim.poll(fds, count, timeoutMs); }
    ssize_t read(int fd, void* buf, size_t len) override { return m_sim.read(fd, buf, len); }
    ssize_t write(int fd, const void* buf, size_t len) override { return m_sim.write(fd, buf, len); }
    off_t lseek(int fd, off_t offset, int whence) override { return m_sim.lseek(fd, offset, whence); }

private:
    std::string m_root;
    os::IDeviceIo& m_sim;
    std::string& m_out;
};

bool record(const simscenario::Scenario& s, const std::string& root, std::string& out) {
    std::string error;
    if (!simscenario::writeSysfsTree(s.sysfsText(), root, error)) {
        std::fprintf(stderr, "sysfs: %s\n", error.c_str());
        return false;
    }
    ::mkdir((root + "/dev").c_str(), 0755);
    // Each temporary stream creates an empty file and closes it at once; the listing needs only
    // the names.
    for (const nvmesim::ControllerConfig& c : s.controllers) std::ofstream(root + "/dev/" + c.node);
    for (const simscenario::ExtraNode& n : s.nodes) std::ofstream(root + "/dev/" + n.name);

    nvmesim::Bus bus(s.controllers);
    nvmesim::SimDeviceIo sim(bus);
    // One object serves as device, shell and file access, so all three kinds of answer land in one
    // string in call order.
    RecordingServer server(root, sim, out);
    nvmefuzz::discoverOn(server, server, server);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    if (!fuzzsupport::corpusArgument(argc, argv, corpus)) return 2;
    fuzzsupport::scratchWorkingDir();  // discovery reads package.xml from the working directory
    fuzzsupport::quietLogs();
    struct Seed {
        const char* name;
        simscenario::Scenario scenario;
    };
    Seed seeds[2] = {{"example", {}}, {"failing", {}}};
    std::string error;
    // Both scenarios must load before anything is recorded, so a bad one leaves the corpus
    // untouched.
    if (!simscenario::loadScenario(std::string(SIMSERVER_SCENARIOS) + "/example.scn", seeds[0].scenario, error) ||
        !simscenario::parseScenario(kFailing, seeds[1].scenario, error)) {
        std::fprintf(stderr, "scenario: %s\n", error.c_str());
        return 1;
    }
    const testsupport::ScratchDir scratch;
    bool ok = true;
    for (Seed& seed : seeds) {
        const std::string root = scratch.file(seed.name);
        std::string bytes;
        // After a first failure the remaining seeds are skipped, but one already written stays.
        ok = ok && record(seed.scenario, root, bytes) && fuzzsupport::writeSeed(corpus, seed.name, bytes);
    }
    return ok ? 0 : 1;
}
