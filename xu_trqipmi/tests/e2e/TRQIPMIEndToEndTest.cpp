// The IPMI library in the simulated server: a small program sends through
// the real OpenIPMI ioctls to the simulated controller behind a mocked
// /dev/ipmi0, with poll() readiness on its PTY; and ipmitool, a real OpenIPMI
// client, talks to the same controller.
#include "SimServerRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

// Get Device ID: id 0x20, revision 1, firmware 5.10, IPMI 2.0, no
// manufacturer.
const std::string kServer =
    "bmc ipmi0\n"
    "bmc-answer netfn=0x06 cmd=0x01 data=\"\\x20\\x01\\x05\\x10\\x02\\x00\\x00\\x00\\x00\\x41\\x00\"\n"
    "bmc-answer netfn=0x30 cmd=0xad data=\"\\x02\\x00\\x00\"\n" +
    // All three modules are loaded.
    simserver::ipmiModulesLoadedLine();

simserver::RunResult runProbe(const std::string& steps, const std::vector<std::string>& requests) {
    simserver::RunOptions options;
    options.binary = TRQIPMI_PROBE;
    return simserver::runScenarioText(kServer + steps, requests, options);
}

const char* const kModuleChecks = "tool lsmod\ntool lsmod\ntool lsmod\n";

TEST(TRQIPMIEndToEnd, RequestsTravelThroughTheDriverInterface) {
    simserver::RunResult r = runProbe(
        "bmc-step\n"
        "bmc-step cc=0xc0\n"  // resent after 50 ms
        "bmc-step stale\n",   // a late reply to the previous message comes first
        {"0601", "30ad0000", "30ad0102", "0602"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out,
              "initialize: 0x0\n"
              "request 0601: 0x0 reply 07 01 00 20 01 05 10 02 00 00 00 00 41 00\n"
              "request 30ad0000: 0x0 reply 31 ad 00 02 00 00\n"
              "request 30ad0102: 0x0 reply 31 ad 00 02 00 00\n"
              "request 0602: 0x0 reply 07 02 c1\n"
              "release: 1\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.endState,
              std::string("violations=0\n"
                          "ipmi #1 client=1 msgid=1 netfn=0x6 cmd=0x1 data= -> cc=0x0\n"
                          "ipmi #2 client=1 msgid=2 netfn=0x30 cmd=0xad data=00,00 -> cc=0xc0\n"
                          "ipmi #3 client=1 msgid=3 netfn=0x30 cmd=0xad data=00,00 -> cc=0x0\n"
                          "ipmi #4 client=1 msgid=4 netfn=0x30 cmd=0xad data=01,02 -> cc=0x0\n"
                          "ipmi #5 client=1 msgid=5 netfn=0x6 cmd=0x2 data= -> cc=0xc1\n"
                          "ipmi requests=5\n") +
                  kModuleChecks);
}

TEST(TRQIPMIEndToEnd, TransportFailuresComeBackAs0x140) {
    simserver::RunResult r = runProbe(
        "bmc-step fail=EIO\n"
        "bmc-step cc=0 data=\"" + std::string(253, 'x') + "\"\n",  // one byte too long
        {"0601", "0601", "0601"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.out,
              "initialize: 0x0\n"
              "request 0601: 0x140\n"
              "request 0601: 0x140\n"
              "request 0601: 0x0 reply 07 01 00 20 01 05 10 02 00 00 00 00 41 00\n"
              "release: 1\n");
    EXPECT_EQ(r.endState,
              std::string("violations=0\n"
                          "ipmi #1 client=1 msgid=1 netfn=0x6 cmd=0x1 data= -> errno=EIO\n"
                          "ipmi #2 client=1 msgid=2 netfn=0x6 cmd=0x1 data= -> cc=0x0\n"
                          "ipmi #3 client=1 msgid=3 netfn=0x6 cmd=0x1 data= -> cc=0x0\n"
                          "ipmi requests=3\n") +
                  kModuleChecks);
}

TEST(TRQIPMIEndToEnd, DebugMarkerLeavesTheLibraryLogInThePackage) {
    simserver::RunOptions options;
    options.binary = TRQIPMI_PROBE;
    simserver::RunResult r =
        simserver::runScenarioText(kServer + "file lorpdebuglog text=\"\"\n", {"0601"}, options);
    SKIP_WITHOUT_PRELOAD(r);
    const std::string log = r.file("pkg/trqipmi_internal.log");
    EXPECT_NE(log.find("Open IPMI device : /dev/ipmi0"), std::string::npos) << log;
    EXPECT_NE(log.find("IPMI Response :   0x07 0x01 0x00 0x20"), std::string::npos) << log;
    EXPECT_EQ(r.file("pkg/trqipmi.log"), "");
}

TEST(TRQIPMIEndToEnd, IpmitoolTalksToTheSimulatedController) {
    if (::access("/usr/bin/ipmitool", X_OK) != 0) GTEST_SKIP() << "ipmitool is not installed";
    simserver::RunOptions options;
    options.binary = "/usr/bin/ipmitool";
    simserver::RunResult r = simserver::runScenarioText(kServer, {"-I", "open", "raw", "0x06", "0x01"}, options);
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0") << r.err;
    EXPECT_EQ(r.out, " 20 01 05 10 02 00 00 00 00 41 00\n");
    // Its own probes first (unknown here: 0xC1), then the raw request.
    EXPECT_NE(r.endState.find("netfn=0x6 cmd=0x1 data= -> cc=0x0\nipmi requests="), std::string::npos)
        << r.endState;
}

}  // namespace
