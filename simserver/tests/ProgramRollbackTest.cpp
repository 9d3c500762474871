// The real program's rollback step in the simulated server: an update that
// flashes a drive hands the package on to the management controller, whose
// answers choose what happens; the update document never changes with it.
// The staging and the rollback folders' preparation are not built yet, so
// every attempt that gets that far ends with their stand-ins' 31 (the older
// method's list 86).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "SimServerRun.h"

using simserver::RunResult;
using simserver::linesStartingWith;

namespace {

// One listed root-port drive that takes the image.
const std::string kFlashedServer = simserver::examplePackageLine() +
                                   "file payload/fw.bin bytes=10240\n"
                                   "drive nvme0\n"
                                   "  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
                                   "  model \"Root\"\n"
                                   "end\n";

const std::string kDocument = expected::update(expected::updateEntry(
    {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "", "", "Root"}, true, "Firmware update is successful."));

// The server with a management controller whose store the lines describe
// (a `store` line first), run with the debug logs on.
RunResult runWithController(const std::string& storeLines) {
    return simserver::runScenarioText(kFlashedServer + "bmc ipmi0\n" + storeLines + simserver::flashStoreHostLines(),
                                      {"-u", "-d"});
}

std::string request(int n, const char* cmd, const char* data, const char* result = "cc=0x0") {
    return "ipmi #" + std::to_string(n) + " client=1 msgid=" + std::to_string(n) + " netfn=0x30 cmd=" + cmd +
           " data=" + data + " -> " + result;
}

// The start-up of the flash-store object, requests 1 to 10.
std::vector<std::string> startUp() {
    return {request(1, "0xad", "00,00"),
            request(2, "0xbd", ""),
            request(3, "0xad", "00,00"),
            request(4, "0xae", "00,00"),
            request(5, "0xa2", "12,02,b0,04,00,00"),
            request(6, "0xa2", "03,34,12,00,00"),
            request(7, "0xa2", "04,34,12,00,00,00,00"),
            request(8, "0xa2", "04,34,12,00,02,00,00"),
            request(9, "0xa2", "06,34,12,00,ff,00,00,00,ff,00,00"),
            request(10, "0xa2", "03,34,12,00,00")};
}

bool exists(const RunResult& r, const std::string& relative) {
    struct stat st;
    return ::stat((r.workDir + "/" + relative).c_str(), &st) == 0;
}

// The update run's line with the step's code.
bool stepEndedWith(const RunResult& r, const std::string& hexCode) {
    return r.file("pkg/debug_update.log").find("ERROR: Populating the rollback partition is failed with error code " +
                                               hexCode + "\n") != std::string::npos;
}

TEST(ProgramRollback, SingleCommandMethodAfterTheZcWait) {
    RunResult r = runWithController("store\nstore-zc 1,0\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(exists(r, "pkg/rollback_attempt.txt"));
    EXPECT_EQ(r.file("pkg/rollback_attempt.txt"), "");
    std::vector<std::string> ipmi = startUp();
    for (const std::string& line :
         {request(11, "0xa9", "1e"), request(12, "0xa9", "1e"), request(13, "0xa2", "26,34,12,01,00,00"),
          request(14, "0xa2", "26,34,12,20,00,00"), request(15, "0xa2", "01,34,12,00,00"),
          std::string("ipmi requests=15")})
        ipmi.push_back(line);
    EXPECT_EQ(linesStartingWith(r.endState, "ipmi "), ipmi);
    EXPECT_EQ(linesStartingWith(r.endState, "store "),
              (std::vector<std::string>{"store type=0x00 access=0x00 generation=0x30 handle=0x1234",
                                        "store session=closed timeout=1200",
                                        "store static slot=0 name=QRN001 attached=no",
                                        "store static slot=2 name=QRN022 attached=no",
                                        "store begin sub=0x12 timeout=1200 handle=0x1234",
                                        "store detach static=0x00ff dynamic=0x00ff", "store zc -> 0x01",
                                        "store zc -> 0x00", "store probe -> 0x00", "store hash methods -> 0x01",
                                        "store end handle=0x1234", "store violations=0"}));
    const std::string log = r.file("pkg/PIVR_DBG.log");
    EXPECT_NE(log.find(": UpdRollbackWrapper:"), std::string::npos);
    EXPECT_NE(log.find("Going Through GenRom Path\n"), std::string::npos);
    EXPECT_NE(log.find("FileList constructed successfully\n"), std::string::npos);
    EXPECT_NE(log.find("CompleteCopyFileGenRomPlus not built\n"), std::string::npos);
    EXPECT_NE(r.file("pkg/debug_update.log")
                  .find("CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : 1f\n"),
              std::string::npos);
    EXPECT_TRUE(stepEndedWith(r, "1f"));
    // The rules went in for the step and out again.
    EXPECT_EQ(linesStartingWith(r.endState, "udev "),
              (std::vector<std::string>{"udev /etc/udev/rules.d/ empty", "udev /lib/udev/rules.d/ empty",
                                        "udev /run/udev/rules.d/ empty"}));
}

TEST(ProgramRollback, GenKetStopsBeforeTheZcWait) {
    RunResult r = runWithController("store generation=0x60\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(exists(r, "pkg/rollback_attempt.txt"));
    EXPECT_EQ(linesStartingWith(r.endState, "ipmi "),
              (std::vector<std::string>{request(1, "0xad", "00,00"), request(2, "0xbd", ""), "ipmi requests=2"}));
    EXPECT_TRUE(stepEndedWith(r, "14"));
    EXPECT_EQ(r.file("pkg/PIVR_DBG.log").find("Leaving doRollbackAndUpdate"), std::string::npos);
}

struct MethodCase {
    const char* name;
    const char* storeLines;
    const char* logged;  // a line of the flash-store log
    const char* code;    // the step's code as the update run logs it
};

std::ostream& operator<<(std::ostream& out, const MethodCase& c) { return out << c.name; }

class ProgramRollbackWithoutProbe : public testing::TestWithParam<MethodCase> {};

TEST_P(ProgramRollbackWithoutProbe, GenerationDecides) {
    const MethodCase& c = GetParam();
    RunResult r = runWithController(c.storeLines);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    std::vector<std::string> ipmi = startUp();
    for (const std::string& line : {request(11, "0xa9", "1e"), request(12, "0xa2", "26,34,12,01,00,00", "cc=0xc1"),
                                    request(13, "0xa2", "01,34,12,00,00"), std::string("ipmi requests=13")})
        ipmi.push_back(line);
    EXPECT_EQ(linesStartingWith(r.endState, "ipmi "), ipmi);
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find(std::string(c.logged) + "\n"), std::string::npos);
    EXPECT_TRUE(stepEndedWith(r, c.code));
}

INSTANTIATE_TEST_SUITE_P(
    Controllers, ProgramRollbackWithoutProbe,
    testing::Values(MethodCase{"GenPyxGivesUp", "store\nstore-stage off\n",
                               "Single IPMI command failed and system is GenPyx. So LORP can't proceed with "
                               "rollback/staging",
                               "ffffffff"},
                    MethodCase{"GenRomTakesTheOlderMethod", "store generation=0x20\nstore-stage off\n",
                               "AttachAndCompare not built", "56"}),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// No /dev/ipmi0 and no IPMI module that loads: the flash-store object cannot
// start, the step ends with its code within seconds.
TEST(ProgramRollback, WithoutManagementControllerFailsQuickly) {
    const auto started = std::chrono::steady_clock::now();
    RunResult r = simserver::runScenarioText(kFlashedServer, {"-u", "-d"});
    const auto took = std::chrono::steady_clock::now() - started;
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_FALSE(exists(r, "pkg/rollback_attempt.txt"));
    EXPECT_TRUE(linesStartingWith(r.endState, "ipmi ").empty());
    const std::string log = r.file("pkg/debug_update.log");
    EXPECT_NE(log.find("Error Code receivie from PIVR is 46\n"), std::string::npos) << log;
    EXPECT_TRUE(stepEndedWith(r, "2e"));
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find("Could not create Secure Quarn object\n"), std::string::npos);
}

}  // namespace
