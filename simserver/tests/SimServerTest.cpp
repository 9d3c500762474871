#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "SimServerRun.h"

using simserver::RunOptions;
using simserver::RunResult;

namespace {

// Only the binary is replaced; every other option keeps its RunOptions default.
RunOptions probe() {
    RunOptions o;
    o.binary = SIMSERVER_PROBE;
    return o;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Runs the runner on the example scenario with that work directory (quoted
// for the shell): what it printed and its wait status.
void runRunnerWithWork(const std::string& work, std::string& output, int& status) {
    const std::string cmd = std::string(SIMSERVER_RUNNER) + " --scenario " +
                            simserver::shippedScenario("example.scn") + " --work '" + work + "' -- -i 2>&1";
    status = -1;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    status = ::pclose(p);
}

}  // namespace

TEST(SimServer, ExampleServerAsTheProbeSeesIt) {
    RunResult r = simserver::runScenarioFile(simserver::shippedScenario("example.scn"), {"-i"}, probe());
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "3");
    EXPECT_EQ(r.out,
              "nvme0 address=0000:3b:00.0 vendor=0x1d79 device=0x0A54 subsystem_vendor=0x1f3a "
              "subsystem_device=0x2b01\n"
              " identify model=\"Sim NVMe U.2 1.6TB\" serial=\"SIM0A54 0000 0001\" fw=\"2.0.0\" cntlid=65\n"
              "nvme1 address=0000:5e:00.0 vendor=0x1d79 device=0x1203 subsystem_vendor=0x1f3a "
              "subsystem_device=0x2b05\n"
              " identify model=\"Sim NVMe E3.S 3.84TB\" serial=\"SIM1203000000000002\" fw=\"1.4.2\" cntlid=1\n"
              "nvme2 address=0000:c1:00.0 vendor=0x1d79 device=0x2241 subsystem_vendor=0x1f3a "
              "subsystem_device=0x2b20\n"
              " adapter ids=1d79:2241:1f3a:2b20 version=1.0.0.1055\n"
              " identify model=\"Sim VORL Boot Controller\" serial=\"SIMVORL000000000001\" fw=\"1.0.0.1055\" "
              "cntlid=0\n"
              " bay 0 slot=0 ids=1d79:51c0:1f3a:2b10\n"
              "  identify model=\"Sim M.2 Boot 480GB\" serial=\"SIMM2000000000000010\" fw=\"3.1.0\" cntlid=257\n"
              " bay 1 slot=1 ids=1d79:51c0:1f3a:2b10\n"
              "  identify model=\"Sim M.2 Boot 480GB\" serial=\"SIMM2000000000000011\" fw=\"3.1.0\" cntlid=258\n"
              "modprobe sg: 256\n"
              "tmp marker written: 0\n");
    const char* page = " cdw10=0x400 cdw11=0x0 cdw12=";
    const std::string identify = "opc=0x6 nsid=0x0 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=4096 -> status=0x0\n";
    EXPECT_EQ(r.endState,
              std::string("cmd nvme0 #1 opc=0xe2 nsid=0x0") + page + "0xe0 cdw14=0xd data_len=4096 -> status=0x4001\n" +
                  "cmd nvme0 #2 " + identify +
                  "cmd nvme1 #1 opc=0xe2 nsid=0x0" + page + "0xe0 cdw14=0xd data_len=4096 -> status=0x4001\n" +
                  "cmd nvme1 #2 " + identify +
                  "cmd nvme2 #1 opc=0xe2 nsid=0x0" + page + "0xe0 cdw14=0xd data_len=4096 -> status=0x0\n" +
                  "cmd nvme2 #2 " + identify +
                  "cmd nvme2 #3 opc=0xe2 nsid=0x0" + page + "0xe1 cdw14=0x0 data_len=4096 -> status=0x0\n" +
                  "cmd nvme2 #4 opc=0xc2 nsid=0x0 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x6 data_len=4096 bay=0 -> status=0x0\n"
                  "cmd nvme2 #5 opc=0xc2 nsid=0x0 cdw10=0x804 cdw11=0x0 cdw12=0x3000101 cdw14=0x1e data_len=4096 bay=0 -> status=0x0\n"
                  "cmd nvme2 #6 opc=0xe2 nsid=0x0" + page + "0xe1 cdw14=0x1 data_len=4096 -> status=0x0\n" +
                  "cmd nvme2 #7 opc=0xc2 nsid=0x1 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x6 data_len=4096 bay=1 -> status=0x0\n"
                  "cmd nvme2 #8 opc=0xc2 nsid=0x1 cdw10=0x804 cdw11=0x0 cdw12=0x3000102 cdw14=0x1e data_len=4096 bay=1 -> status=0x0\n"
                  "device nvme0 root-port-drive commands=2\n"
                  "device nvme1 root-port-drive commands=2\n"
                  "device nvme2 vorl-controller commands=8\n"
                  "device nvme2 bay=0 slot=0 commands=2\n"
                  "device nvme2 bay=1 slot=1 commands=2\n"
                  "violations=0\n"
                  // The probe does not talk to the management controller.
                  "ipmi requests=0\n"
                  "store type=0x00 access=0x00 generation=0x20 handle=0x1234\n"
                  "store session=closed timeout=0\n"
                  "store static slot=0 name=QRN001 attached=no\n"
                  "store static slot=2 name=QRN022 attached=no\n"
                  "store violations=0\n"
                  "udev /etc/udev/rules.d/ empty\n"
                  "udev /lib/udev/rules.d/ empty\n"
                  "udev /run/udev/rules.d/ empty\n"
                  "tool modprobe sg\n");
    // The package directory and the private /tmp.
    std::ifstream shipped(simserver::shippedScenario("example-package.xml"));
    std::ostringstream package;
    package << shipped.rdbuf();
    EXPECT_EQ(r.file("pkg/package.xml"), package.str());
    EXPECT_EQ(r.file("pkg/payload/firmware.bin").size(), 10240u);
    EXPECT_EQ(r.file("tmp/simserver-probe"), "probe\n");
}

TEST(SimServer, HundredControllers) {
    std::ostringstream scenario;
    // The device id is written in hex and the stream is then set back to decimal, or the serial
    // numbers and later drive names would turn hex as well. Drive 99 gets 0x1000 + 99 = 0x1063,
    // the id looked for below.
    for (int i = 0; i < 100; ++i)
        scenario << "drive nvme" << i << "\n  ids vendor=0x1d79 device=0x" << std::hex << 0x1000 + i << std::dec
                 << "\n  serial \"S" << i << "\"\nend\n";
    // A bare node with no drive behind it; the probe's output must not mention it.
    scenario << "node nvme100\n";
    RunResult r = simserver::runScenarioText(scenario.str(), {}, probe());
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(count(r.out, " identify model="), 100u);
    EXPECT_EQ(count(r.out, "nvme100"), 0u);
    EXPECT_NE(r.out.find("nvme99 address=0000:64:00.0 vendor=0x1d79 device=0x1063"), std::string::npos);
    EXPECT_NE(r.out.find("serial=\"S99\""), std::string::npos);
    // The first command opens the end state with no newline before it, so the search misses it and
    // 1 is added. The total is 100 drives with 2 commands each.
    EXPECT_EQ(count(r.endState, "\ncmd ") + 1, 200u);
    EXPECT_NE(r.endState.find("violations=0\n"), std::string::npos);
}

TEST(SimServer, ScenarioMistakesStopTheRunner) {
    // The quote opened on the scenario's second line is never closed, and the message must name
    // that line.
    RunResult r = simserver::runScenarioText("drive nvme0\n  model \"x\n", {}, probe());
    EXPECT_EQ(r.runnerStatus, 2);
    EXPECT_NE(r.runnerOutput.find("line 2: unterminated quote"), std::string::npos);
}

// The program's preload libraries are the system's or copies in the work
// directory: a build tree under /tmp is hidden from it.
TEST(SimServer, TheProgramLoadsNothingFromTheBuildTree) {
    RunOptions o;
    o.binary = "/usr/bin/env";
    RunResult r = simserver::runScenarioText("drive nvme0\nend\n", {}, o);
    SIMSERVER_RAN(r);
    const std::vector<std::string> lines = simserver::linesStartingWith(r.out, "LD_PRELOAD=");
    ASSERT_EQ(lines.size(), 1u) << r.out;
    std::istringstream list(lines[0].substr(std::strlen("LD_PRELOAD=")));
    std::string entry;
    size_t entries = 0;
    while (std::getline(list, entry, ':')) {
        ++entries;
        if (entry.find('/') == std::string::npos) continue;  // found by the loader
        const bool inWork = entry.compare(0, r.workDir.size() + 1, r.workDir + "/") == 0;
        EXPECT_TRUE(inWork || entry.compare(0, 5, "/usr/") == 0) << entry;
    }
    EXPECT_EQ(entries, 2u) << lines[0];
    EXPECT_EQ(r.err, "");
}

// A work directory under /tmp, also through a link, is refused before
// anything is made.
TEST(SimServer, AWorkDirectoryUnderTmpIsRefusedBeforeAnythingIsMade) {
    char base[] = "/tmp/simserver-refused-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    const std::string tmpDir = base;
    char* cwd = ::getcwd(nullptr, 0);
    const std::string link = std::string(cwd) + "/simserver-refused-link-" + std::to_string(::getpid());
    std::free(cwd);
    ASSERT_EQ(::symlink(tmpDir.c_str(), link.c_str()), 0);
    for (const std::string& work : {tmpDir + "/work/run", link + "/run", std::string("/tmp")}) {
        SCOPED_TRACE(work);
        std::string output;
        int status = 0;
        runRunnerWithWork(work, output, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << output;
        EXPECT_NE(output.find("simserver: the work directory must not lie under /tmp: the program gets a private /tmp"),
                  std::string::npos)
            << output;
    }
    struct stat st;
    EXPECT_NE(::lstat((tmpDir + "/work").c_str(), &st), 0);
    EXPECT_NE(::lstat((tmpDir + "/run").c_str(), &st), 0);
    ::unlink(link.c_str());
    ::rmdir(tmpDir.c_str());
}

// A work directory whose path holds a blank or a colon is refused before
// anything is made: neither it nor its missing parents appear.
TEST(SimServer, AWorkDirectoryWithABlankOrAColonIsRefusedBeforeAnythingIsMade) {
    // Where the runner would take the directory but for its name.
    const std::string base = simserver::workParent() + "/simserver-refused-" + std::to_string(::getpid());
    for (const std::string& work : {base + "/a b/run", base + "/a:b/run", base + "/run\tx"}) {
        SCOPED_TRACE(work);
        std::string output;
        int status = 0;
        runRunnerWithWork(work, output, status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << output;
        EXPECT_NE(output.find("simserver: the work directory's path must not hold blanks or colons"),
                  std::string::npos)
            << output;
    }
    struct stat st;
    EXPECT_NE(::lstat(base.c_str(), &st), 0);
    ::rmdir(base.c_str());
}

// The disk tools wait for fusefat processes that may be gone before they
// look: no message about their /proc entry reaches the program's stderr.
TEST(SimServer, TheDiskToolsWaitQuietlyForAProcessThatHasGone) {
    RunResult r = simserver::runScenarioText("drive nvme0\nend\n", {}, probe());
    SKIP_WITHOUT_PRELOAD(r);
    ASSERT_EQ(r.runnerStatus, 0) << r.runnerOutput;
    const std::string usb = r.workDir + "/gone";
    ASSERT_EQ(::mkdir(usb.c_str(), 0755), 0);
    std::ofstream(usb + "/mounts") << "999999999 /nonexistent/mount ro QRN022.img\n";
    const std::string cmd = "sh " + r.workDir + "/bin/.usb-finish " + usb + " 2>&1";
    std::string output;
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(output, "");
}
