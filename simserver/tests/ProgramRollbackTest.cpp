// The real program's rollback step in the simulated server: an update that
// flashes a drive hands the package on to the management controller, whose
// answers choose what happens; the update document never changes with it.
// The single-command method stages the package through the drop box; the
// older method rotates the component's folders in QRN022, whose image the
// controller keeps from one update to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ExpectedDocuments.h"
#include "FatImage.h"
#include "PartitionFiles.h"
#include "Scenario.h"
#include "SimServerRun.h"

using simserver::RunResult;
using simserver::leftBehind;
using simserver::linesStartingWith;

namespace {

// One listed root-port drive that takes the image.
const std::string kRootDrive = "drive nvme0\n"
                               "  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
                               "  model \"Root\"\n"
                               "end\n";
const std::string kFlashedServer = simserver::examplePackageLine() + "file payload/fw.bin bytes=10240\n" + kRootDrive;

const std::string kDocument = expected::update(expected::updateEntry(
    {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "", "", "Root"}, true, "Firmware update is successful."));

// The server with a management controller whose store the lines describe
// (a `store` line first), run with the debug logs on; staging: the host can
// use the drop box (USB storage), its clock runs faster.
// Lines of tail come last, so a clock line there wins over the host lines'.
RunResult runWithController(const std::string& storeLines, bool staging = false,
                            const std::string& server = kFlashedServer, const std::string& tail = "",
                            const simserver::RunOptions& options = simserver::RunOptions()) {
    return simserver::runScenarioText(server + "bmc ipmi0\n" + storeLines +
                                          (staging ? simserver::stagingHostLines() : simserver::flashStoreHostLines()) +
                                          tail,
                                      {"-u", "-d"}, options);
}

std::string golden(const std::string& name) {
    std::ifstream in(std::string(NVME_SOURCE_DIR) + "/xu_PIVR/common/tests/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The store's lines of the staging, from its drop box's creation on.
std::vector<std::string> stagingLines(const RunResult& r) {
    std::vector<std::string> lines = linesStartingWith(r.endState, "store ");
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.compare(0, 13, "store create ") == 0; });
    return std::vector<std::string>(from, lines.end());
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
    RunResult r = runWithController("store\nstore-zc 1,0\n", true);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(exists(r, "pkg/rollback_attempt.txt"));
    EXPECT_EQ(r.file("pkg/rollback_attempt.txt"), "");
    std::vector<std::string> ipmi = startUp();
    const std::vector<std::string> sent = linesStartingWith(r.endState, "ipmi ");
    for (const std::string& line : {request(11, "0xa9", "1e"), request(12, "0xa9", "1e"),
                                    request(13, "0xa2", "26,34,12,01,00,00"), request(14, "0xa2", "26,34,12,20,00,00")})
        ipmi.push_back(line);
    ASSERT_GT(sent.size(), ipmi.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + static_cast<long>(ipmi.size())), ipmi);
    EXPECT_EQ(sent[sent.size() - 2], request(static_cast<int>(sent.size()) - 1, "0xa2", "01,34,12,00,00"));
    // The control file the controller checked, byte for byte.
    std::string control, error;
    ASSERT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/SECUPD.img", "/input_secupd.xml", control, error))
        << error;
    EXPECT_EQ(control, golden("e2e-input_secupd.xml"));
    const std::string sha = usbdisksim::bytesDigest(control, "SHA256").value_or("");
    const std::string payloadSha = usbdisksim::bytesDigest(r.file("pkg/payload/fw.bin"), "SHA256").value_or("");
    const std::string packageSha = usbdisksim::bytesDigest(r.file("pkg/package.xml"), "SHA256").value_or("");
    EXPECT_EQ(stagingLines(r),
              (std::vector<std::string>{
                  "store create name=SECUPD blocks=34 slot=0", "store attach static=0x0000 dynamic=0x0001",
                  "store detach static=0x0000 dynamic=0x0001", "store hash header gpg=0",
                  "store hash part characters=10", "store hash part characters=10", "store hash part characters=10",
                  "store hash part characters=10", "store hash part characters=10", "store hash part characters=10",
                  "store hash part characters=4", "store poll hash check -> 0x00",
                  "store stage file payload/package.xml SHA256 " + packageSha + " checked",
                  "store stage file payload/fw.bin SHA256 " + payloadSha + " checked",
                  "store stage op=0x02 gpg=0 -> 0x04", "store staged", "store delete dynamic=0x0001",
                  "store end handle=0x1234", "store violations=0"}));
    // The hash sent is the control file's.
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find(": " + sha + "\n"), std::string::npos);
    EXPECT_NE(r.file("pkg/debug_update.log")
                  .find("CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : 0\n"),
              std::string::npos);
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// A ZC service that never becomes ready: a hundred queries, then 69 (0x45),
// before any partition is touched.
TEST(ProgramRollback, ZcNeverReadyGivesUpAfterAHundredQueries) {
    RunResult r = runWithController("store\nstore-zc 1\n", true, kFlashedServer, "clock speed=100\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    std::vector<std::string> ipmi = startUp();
    for (int i = 0; i < 100; ++i) ipmi.push_back(request(11 + i, "0xa9", "1e"));
    ipmi.push_back(request(111, "0xa2", "01,34,12,00,00"));
    ipmi.push_back("ipmi requests=111");
    EXPECT_EQ(linesStartingWith(r.endState, "ipmi "), ipmi);
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find("Not able to update.Please make the ZC available\n"), std::string::npos);
    EXPECT_TRUE(stepEndedWith(r, "45")) << r.file("pkg/debug_update.log");
    EXPECT_EQ(stagingLines(r), std::vector<std::string>{});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// A controller that offers GPG: the package's signature goes along, no
// control file and no hash; the stage command carries the GPG flag.
TEST(ProgramRollback, GpgStagesWithTheSignatureAndNoHash) {
    RunResult r = runWithController("store\nstore-stage methods=0x02\n", true,
                                    kFlashedServer + "file package.xml.sign text=\"signature\"\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    std::string control, error;
    EXPECT_FALSE(usbdisksim::readImageFile(r.workDir + "/usb/SECUPD.img", "/input_secupd.xml", control, error));
    std::string signature;
    ASSERT_TRUE(usbdisksim::readImageFile(r.workDir + "/usb/SECUPD.img", "/payload/package.xml.sign", signature,
                                          error))
        << error;
    EXPECT_EQ(signature, "signature");
    const std::vector<std::string> lines = stagingLines(r);
    for (const char* line : {"store stage op=0x02 gpg=1 -> 0x04", "store staged"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    for (const std::string& line : lines) EXPECT_EQ(line.find("store hash "), std::string::npos) << line;
    EXPECT_NE(r.file("pkg/debug_update.log")
                  .find("CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : 0\n"),
              std::string::npos);
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// A staging that fails gives its code and leaves no mount, link, rule or
// drop box; the update document is the same.
struct StagingFailure {
    const char* name;
    std::string storeLines;  // after the store line
    const char* code;        // the step's code as the update run logs it
    std::string server = kFlashedServer;
    std::string clock = "";  // a faster clock for the step's pauses
};

std::ostream& operator<<(std::ostream& out, const StagingFailure& f) { return out << f.name; }

class ProgramStagingFails : public testing::TestWithParam<StagingFailure> {};

TEST_P(ProgramStagingFails, WithItsCodeAndNothingLeftBehind) {
    const StagingFailure& f = GetParam();
    RunResult r = runWithController(f.storeLines, true, f.server, f.clock);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(stepEndedWith(r, f.code)) << r.file("pkg/debug_update.log");
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{});
}

// On a server older than GenTal the drop box holds at most 0x1D00000 bytes:
// a payload that needs a second pass is refused.
const std::string kLargePayloadServer = simserver::examplePackageLine() +
                                        "file payload/fw.bin bytes=29360132\n"
                                        "drive nvme0\n"
                                        "  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
                                        "  model \"Root\"\n"
                                        "end\n";

INSTANTIATE_TEST_SUITE_P(
    Failures, ProgramStagingFails,
    testing::Values(StagingFailure{"CheckFails", "store\nstore-stage check=0x26\n", "18"},
                    StagingFailure{"MountFails", "store\nusb-mount-fail SECUPD count=0\n", "1b", kFlashedServer,
                                   "clock speed=200\n"},
                    // The session's time-out runs on this clock as well: much
                    // faster, the runner's own work between the search's
                    // passes would count past it.
                    StagingFailure{"DiskNeverAppears", "store\nstore-disk-fault SECUPD no-disk count=0\n", "1b",
                                   kFlashedServer, "clock speed=200\n"},
                    StagingFailure{"PayloadTooLargeForTheDropBox", "store generation=0x0\n", "1b",
                                   kLargePayloadServer},
                    // The drop box's detach (after the start-up's) is refused
                    // once: the clean-up detaches it before the delete.
                    StagingFailure{"DropBoxDetachRefusedOnce", "store\nstore-fault cmd=0xa2 sub=0x06 call=2 cc=0x01\n",
                                   "17"}),
    [](const testing::TestParamInfo<StagingFailure>& info) { return std::string(info.param.name); });

// A controller that refuses every detach after the start-up's keeps the
// drop box attached and deletes none it shows the host: the leftover check
// reports it.
TEST(ProgramRollback, ADropBoxWhoseDetachIsAlwaysRefusedIsReported) {
    RunResult r = runWithController("store\nstore-fault cmd=0xa2 sub=0x06 call=2 count=0 cc=0x01\n", true);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(stepEndedWith(r, "17")) << r.file("pkg/debug_update.log");
    const std::vector<std::string> refused = linesStartingWith(r.endState, "store delete dynamic=0x0001 refused");
    EXPECT_EQ(refused, std::vector<std::string>(10, "store delete dynamic=0x0001 refused: slot 0 is attached"));
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{"store dynamic slot=0 name=SECUPD blocks=34 attached=yes"});
}

TEST(ProgramRollback, GenKetStopsBeforeTheZcWait) {
    RunResult r = runWithController("store generation=0x60\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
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
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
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
                    // Without USB storage QRN022 cannot be attached.
                    MethodCase{"GenRomTakesTheOlderMethod", "store generation=0x20\nstore-stage off\n",
                               "Throwing USBBlocklisted Error from AttachAndCompares", "41"}),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// No /dev/ipmi0 and no IPMI module that loads: the flash-store object cannot
// start, the step ends with its code within seconds.
TEST(ProgramRollback, WithoutManagementControllerFailsQuickly) {
    const auto started = std::chrono::steady_clock::now();
    RunResult r = simserver::runScenarioText(kFlashedServer, {"-u", "-d"});
    const auto took = std::chrono::steady_clock::now() - started;
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_FALSE(exists(r, "pkg/rollback_attempt.txt"));
    EXPECT_TRUE(linesStartingWith(r.endState, "ipmi ").empty());
    const std::string log = r.file("pkg/debug_update.log");
    EXPECT_NE(log.find("Error Code receivie from PIVR is 46\n"), std::string::npos) << log;
    EXPECT_TRUE(stepEndedWith(r, "2e"));
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find("Could not create Secure Quarn object\n"), std::string::npos);
}

// --- the rollback folders over several updates ----------------------------------

// The store lines of a GenRom controller that takes the older method, and of
// one that answers the single-command probe.
const std::string kOlderController = "store generation=0x20\nstore-stage off\n";
const std::string kNewerController = "store generation=0x20\n";

std::string md5Of(const std::string& bytes) { return usbdisksim::bytesDigest(bytes, "MD5").value_or(""); }

// The example package's description with this vendor version.
std::string packageWithVersion(const std::string& version) {
    std::string xml;
    std::ifstream in(simserver::shippedScenario("example-package.xml"), std::ios::binary);
    xml.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string attribute = "vendorVersion=\"2.1.0\"";
    const size_t at = xml.find(attribute);
    if (at != std::string::npos) xml.replace(at, attribute.size(), "vendorVersion=\"" + version + "\"");
    return xml;
}

// A scenario line putting that description into the package.
std::string packageLineWithVersion(const std::string& version) {
    return "file package.xml text=" + simserver::scenarioQuoted(packageWithVersion(version)) + "\n";
}

// Every file of a FAT image: "path size md5", by path.
std::vector<std::string> imageFiles(const std::string& image) {
    std::vector<std::string> paths, out;
    std::string error;
    EXPECT_TRUE(usbdisksim::listImageFiles(image, paths, error)) << error;
    for (const std::string& path : paths) {
        std::string content;
        EXPECT_TRUE(usbdisksim::readImageFile(image, path, content, error)) << error;
        out.push_back(path + " " + std::to_string(content.size()) + " " + md5Of(content));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// shortNames: the store writes every name (all fit 8.3) in capitals.
std::vector<std::string> describeFiles(const std::map<std::string, std::string>& files, bool shortNames = false) {
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::string path = f.first;
        if (shortNames)
            for (char& ch : path) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        out.push_back(path + " " + std::to_string(f.second.size()) + " " + md5Of(f.second));
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool rollbackSucceeded(const RunResult& r) {
    return r.file("pkg/debug_update.log")
               .find("CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : 0\n") !=
           std::string::npos;
}

enum class Expect { Fresh, Untouched, SameVersion, AnotherVersion };

struct UpdateStep {
    const char* name;
    std::string controller;
    const char* version;
    const char* payload;  // below payload/
    unsigned bytes;
    Expect expect;
};

struct UpdatesCase {
    const char* name;
    std::vector<UpdateStep> steps;
    const char* storeLines;  // after each step's controller lines
    bool shortNames;         // the store writes 8.3 names without long names
};

std::ostream& operator<<(std::ostream& out, const UpdatesCase& c) { return out << c.name; }

class UpdatesInARow : public testing::TestWithParam<UpdatesCase> {};

// One controller across updates: its QRN022 image goes from each run into
// the next. The component's folders are checked file by file after each.
TEST_P(UpdatesInARow, RotateTheComponentFolders) {
    const std::vector<UpdateStep>& steps = GetParam().steps;
    const std::string cur = "/100001/current/", prev = "/100001/previous/";
    std::map<std::string, std::string> held;  // what QRN022 should hold
    std::vector<RunResult> runs;
    for (const UpdateStep& step : steps) {
        SCOPED_TRACE(step.name);
        std::string storeLines = step.controller + GetParam().storeLines;
        if (!runs.empty()) storeLines += "store-image QRN022 from=" + runs.back().workDir + "/usb/QRN022.img\n";
        const std::string server = packageLineWithVersion(step.version) + "file payload/" + step.payload +
                                   " bytes=" + std::to_string(step.bytes) + "\n" + kRootDrive;
        RunResult r = runWithController(storeLines, true, server);
        SIMSERVER_RAN(r);
        EXPECT_EQ(r.out, kDocument);
        EXPECT_TRUE(rollbackSucceeded(r)) << r.file("pkg/debug_update.log");
        EXPECT_EQ(leftBehind(r), std::vector<std::string>{});

        const std::string package = r.file("pkg/package.xml"), payload = r.file(std::string("pkg/payload/") + step.payload);
        auto eraseUnder = [&](const std::string& folder) {
            for (auto f = held.begin(); f != held.end();)
                f = f->first.compare(0, folder.size(), folder) == 0 ? held.erase(f) : std::next(f);
        };
        switch (step.expect) {
        case Expect::Fresh:
            held[prev + "package.xml"] = package;
            held[prev + step.payload] = payload;
            break;
        case Expect::Untouched:
            EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{"store staged"});
            break;
        case Expect::SameVersion:
            eraseUnder(cur);
            break;
        case Expect::AnotherVersion: {
            eraseUnder(prev);
            std::map<std::string, std::string> moved;
            for (const auto& f : held)
                if (f.first.compare(0, cur.size(), cur) == 0) moved[prev + f.first.substr(cur.size())] = f.second;
            eraseUnder(cur);
            held.insert(moved.begin(), moved.end());
            break;
        }
        }
        if (step.expect != Expect::Untouched) {
            held[cur + "package.xml"] = package;
            held[cur + step.payload] = payload;
        }
        EXPECT_EQ(imageFiles(r.workDir + "/usb/QRN022.img"), describeFiles(held, GetParam().shortNames));
        runs.push_back(std::move(r));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdatesInARow,
    testing::Values(
        UpdatesCase{"LongNames",
                    {
                        {"fresh install", kOlderController, "A00", "fw.bin", 10240, Expect::Fresh},
                        {"newer method", kNewerController, "A00", "fw.bin", 10240, Expect::Untouched},
                        // Every file of "current" goes, fw.bin too.
                        {"same vendor version in another case", kOlderController, "a00", "fw2.bin", 12288,
                         Expect::SameVersion},
                        {"another vendor version", kOlderController, "B00", "fw.bin", 16384, Expect::AnotherVersion},
                        {"same vendor version again", kOlderController, "B00", "fw.bin", 8192, Expect::SameVersion},
                    },
                    "", false},
        // The host lists "CURRENT", "PREVIOUS" and "PACKAGE.XML": still the
        // rollback folders and the package description.
        UpdatesCase{"ShortNamesOnly",
                    {
                        {"fresh install", kOlderController, "A00", "fw.bin", 10240, Expect::Fresh},
                        {"another vendor version", kOlderController, "B00", "fw.bin", 16384, Expect::AnotherVersion},
                        {"same vendor version", kOlderController, "B00", "fw2.bin", 8192, Expect::SameVersion},
                    },
                    "store-copy short-names\n", true}),
    [](const testing::TestParamInfo<UpdatesCase>& info) { return std::string(info.param.name); });

// --- what another user planted under /tmp ---------------------------------------------

// Links at the mount directories' names pointing at a real mount (the full
// folder "victim", a tmpfs of its own), or directories of another user
// there: whatever the step's detaches do (the start-up's of every partition,
// those before each mount retry, the clean-up after a failed staging), the
// mount stays and every planted entry stays as it was.
struct PlantedCase {
    const char* name;
    std::string tmpLines;
    std::vector<std::string> names;  // what was planted
    bool links;
    const char* code;  // the step's code
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) { return out << c.name; }

class PlantedUnderTmp : public testing::TestWithParam<PlantedCase> {};

TEST_P(PlantedUnderTmp, NothingIsUnmountedOrRemovedThroughIt) {
    const PlantedCase& c = GetParam();
    const std::string victim = "file victim/keep.txt text=\"mine\"\nfullfs victim\n";
    RunResult r = runWithController(kOlderController, true, kFlashedServer + victim + c.tmpLines);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_TRUE(stepEndedWith(r, c.code)) << r.file("pkg/debug_update.log");
    EXPECT_EQ(linesStartingWith(r.endState, "fullfs "), std::vector<std::string>{"fullfs victim mounted"});
    const std::string log = r.file("pkg/PIVR_DBG.log");
    for (const std::string& name : c.names) {
        SCOPED_TRACE(name);
        const std::string planted = r.workDir + "/tmp/" + name;
        struct stat st;
        ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
        if (c.links) {
            EXPECT_EQ(std::filesystem::read_symlink(planted), r.workDir + "/pkg/victim");
        } else {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, 1000u);
        }
        EXPECT_EQ(linesStartingWith(r.endState, "tool umount /tmp/" + name), std::vector<std::string>{});
        EXPECT_NE(log.find("/tmp/" + name + " is a link or not root's own directory: left alone\n"), std::string::npos);
    }
    EXPECT_EQ(r.file("pkg/victim/keep.txt"), "mine");
    EXPECT_EQ(linesStartingWith(r.endState, "usb left-mounted"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedUnderTmp,
    testing::Values(
        // The start-up's detach of QRN001 and the drop box; QRN022 rotates
        // as usual, the drop box's mounts fail and its detaches follow.
        PlantedCase{"LinksAtQrn001AndTheDropBox", "tmp-link QRN001 victim\ntmp-link SECUPD victim\n",
                    {"QRN001", "SECUPD"}, true, "1b"},
        PlantedCase{"DirectoriesAtQrn001AndTheDropBox", "tmp-dir QRN001 owner=1000\ntmp-dir SECUPD owner=1000\n",
                    {"QRN001", "SECUPD"}, false, "1b"},
        // The detach before each retry of QRN022's mount.
        PlantedCase{"LinkAtQrn022", "tmp-link QRN022 victim\n", {"QRN022"}, true, "56"},
        PlantedCase{"DirectoryAtQrn022", "tmp-dir QRN022 owner=1000\n", {"QRN022"}, false, "56"}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// Another user (uid 1000) flips a link at each of the three mount
// directories' names, each to a mount of its own (a tmpfs holding one
// file), on and off every few hundred microseconds while whole updates run:
// whatever the step's checks, mkdirs, mounts, unmounts and removals meet,
// every such mount stays where it was, holding its file and nothing else,
// and the step leaves nothing behind. The step's code depends on how the
// race falls (a mount point the link held is a failed mount).
class RacedUnderTmp : public testing::TestWithParam<std::tuple<const char*, int>> {};

TEST_P(RacedUnderTmp, NoMountIsMadeOrUndoneThroughALink) {
    const std::string method = std::get<0>(GetParam());
    std::string server = kFlashedServer;
    for (const std::string name : {"QRN001", "QRN022", "SECUPD"})
        server += "file victims/" + name + "/keep.txt text=\"" + name + "'s own\"\ntmpfs victims/" + name +
                  "\ntmp-race " + name + " victims/" + name + "\n";
    RunResult r = runWithController(method == "Older" ? kOlderController : kNewerController, true, server);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_NE(r.file("pkg/debug_update.log").find("Populating the rollback partition is "), std::string::npos);
    for (const std::string name : {"QRN001", "QRN022", "SECUPD"}) {
        SCOPED_TRACE(name);
        const std::string victim = "tmpfs victims/" + name;
        EXPECT_EQ(linesStartingWith(r.endState, victim + " "),
                  (std::vector<std::string>{
                      victim + " mounted",
                      victim + " file keep.txt md5=" + usbdisksim::bytesDigest(name + "'s own", "MD5").value_or("")}));
        const std::vector<std::string> race = linesStartingWith(r.endState, "tmp-race " + name + " ");
        ASSERT_EQ(race.size(), 1u);
        EXPECT_NE(race[0], "tmp-race " + name + " links=0");
    }
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Runs, RacedUnderTmp, testing::Combine(testing::Values("Older", "Newer"), testing::Range(1, 4)),
                         [](const testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + std::to_string(std::get<1>(info.param));
                         });

// --- hand-overs that fail half-way ---------------------------------------------------

// The scenario lines putting a package of this version and a payload of
// bytes into both rollback folders of a new QRN022 image of imageBytes.
std::string qrn022Holding(const std::string& version, unsigned bytes, unsigned imageBytes) {
    std::string lines = "store-image QRN022 size=" + std::to_string(imageBytes) + "\n";
    const std::string text = " text=" + simserver::scenarioQuoted(packageWithVersion(version)) + "\n";
    for (const char* folder : {"current", "previous"}) {
        lines += std::string("store-file QRN022 /100001/") + folder + "/package.xml" + text;
        lines += std::string("store-file QRN022 /100001/") + folder + "/fw.bin bytes=" + std::to_string(bytes) + "\n";
    }
    return lines;
}

// What a rollback folder holds: its package description (empty: none) and
// its payload file; a folder that is not there at all: absent.
struct RollbackFolder {
    std::string package;
    std::string payload;
    bool absent = false;
};

std::map<std::string, std::string> qrn022Files(const RollbackFolder& current, const RollbackFolder& previous) {
    std::map<std::string, std::string> files;
    auto put = [&](const std::string& folder, const RollbackFolder& f) {
        if (f.absent) return;
        if (!f.package.empty()) files["/100001/" + folder + "/package.xml"] = f.package;
        files["/100001/" + folder + "/fw.bin"] = f.payload;
    };
    put("current", current);
    put("previous", previous);
    return files;
}

// One update of a sequence on a controller that takes the older method:
// this update's further store lines (its QRN022 image among them), the package's
// vendor version, the step's code ("": success), the folders QRN022 holds
// afterwards, and, for a run a signal ends, the program's exit code (the
// step's code is then not looked for, and a killed run may leave things
// behind, which the next run's start-up must take back).
struct SequenceStep {
    const char* name;
    std::string storeLines;
    const char* version;
    const char* code;
    RollbackFolder current, previous;
    const char* exitCode = "0";
    std::vector<std::string> left = {};  // what a run not killed leaves behind
    unsigned payloadBytes = 0;           // 0: the sequence's
    // Further folders QRN022 may hold afterwards, for a run whose faults
    // fall where they will (its code is then not looked for either).
    std::vector<std::pair<RollbackFolder, RollbackFolder>> orElse = {};
};

// Runs the steps one after the other on the controller's store lines, each
// on the store the one before left (its slots, attached ones still
// attached, and its QRN022 image; the first on its own store lines) and
// with the rule files it left, and checks QRN022's files and their MD5s
// after every run. Whatever a run left behind, the next one leaves nothing.
void runSequence(const std::string& controller, const std::vector<SequenceStep>& steps, unsigned payloadBytes) {
    std::unique_ptr<RunResult> before;
    for (const SequenceStep& step : steps) {
        SCOPED_TRACE(step.name);
        const unsigned bytes = step.payloadBytes != 0 ? step.payloadBytes : payloadBytes;
        const std::string server = packageLineWithVersion(step.version) + "file payload/fw.bin bytes=" +
                                   std::to_string(bytes) + "\n" + kRootDrive;
        RunResult r = simserver::runScenarioText(
            server + "bmc ipmi0\n" + controller + step.storeLines +
                (before ? simserver::stagingHostLinesAfter(*before) + simserver::udevRuleLinesAfter(*before)
                        : simserver::stagingHostLines()),
            {"-u", "-d"});
        SKIP_WITHOUT_PRELOAD(r);
        ASSERT_EQ(r.exitCode, step.exitCode) << r.err;
        EXPECT_EQ(r.out, kDocument);
        if (std::string(step.exitCode) == "0" && step.orElse.empty()) {
            if (*step.code == '\0') {
                EXPECT_TRUE(rollbackSucceeded(r)) << r.file("pkg/debug_update.log");
            } else {
                EXPECT_TRUE(stepEndedWith(r, step.code)) << r.file("pkg/debug_update.log");
            }
        }
        if (std::string(step.exitCode) != "137") {
            EXPECT_EQ(leftBehind(r), step.left);
        }
        const std::vector<std::string> held = imageFiles(r.workDir + "/usb/QRN022.img");
        if (step.orElse.empty()) {
            EXPECT_EQ(held, describeFiles(qrn022Files(step.current, step.previous)));
        } else {
            bool allowed = held == describeFiles(qrn022Files(step.current, step.previous));
            for (const auto& folders : step.orElse)
                allowed = allowed || held == describeFiles(qrn022Files(folders.first, folders.second));
            EXPECT_TRUE(allowed) << testing::PrintToString(held);
        }
        before.reset(new RunResult(std::move(r)));
    }
}

// A copy the read-back finds damaged (0x2f) keeps "current" without its
// description; the next update makes "current" anew and "previous" keeps
// the intact package it held, until a sound update moves a whole one over it.
TEST(ProgramRollback, AFailedReadBackNeverReachesThePreviousFolder) {
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v230 = packageWithVersion("2.3.0"),
                      v240 = packageWithVersion("2.4.0");
    runSequence(kOlderController,
                {{"damaged copy", qrn022Holding("2.1.0", bytes, 1 << 20) + "store-copy damage=qrn022/100001/current/fw.bin\n",
                  "2.2.0", "2f", {"", ""}, {v210, payload}},
                 {"another version after it", "", "2.3.0", "", {v230, payload}, {v210, payload}},
                 {"and one more", "", "2.4.0", "", {v240, payload}, {v230, payload}}},
                bytes);
}

// A spoiled copy and one more fault, or a sound copy and a fault once it was
// read back: "current" never holds a description beside a file the host
// has not checked, and "previous" keeps its intact package until a sound
// update moves a whole one over it. Each controller fault hits the request
// a description's own pass would send after the copies were read back.
struct SecondFaultCase {
    const char* name;
    std::string lines;  // after the QRN022 the first update finds
    bool damaged;       // the controller spoils the payload's copy
    const char* exitCode;
    const char* code;
    std::vector<std::string> left = {};  // what the first update leaves behind
};

std::ostream& operator<<(std::ostream& out, const SecondFaultCase& c) { return out << c.name; }

class SecondFault : public testing::TestWithParam<SecondFaultCase> {};

TEST_P(SecondFault, NeverCostsThePreviousFolderItsPackage) {
    const SecondFaultCase& c = GetParam();
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v230 = packageWithVersion("2.3.0"),
                      v240 = packageWithVersion("2.4.0");
    const std::string damage = c.damaged ? "store-copy damage=qrn022/100001/current/fw.bin\n" : "";
    runSequence(kOlderController,
                {{"the faults", qrn022Holding("2.1.0", bytes, 1 << 20) + damage + c.lines, "2.2.0", c.code,
                  {"", c.damaged ? "" : payload}, {v210, payload}, c.exitCode, c.left},
                 {"another version after it", "", "2.3.0", "", {v230, payload}, {v210, payload}},
                 {"and one more", "", "2.4.0", "", {v240, payload}, {v230, payload}}},
                bytes);
}

// Attaches of a run: QRN022 for the rotation, the drop box, QRN022 for the
// read-back, the descriptions' drop box; detaches: the start-up's, then one
// after each of those; creates: the payload's drop box, the descriptions'.
INSTANTIATE_TEST_SUITE_P(
    Chains, SecondFault,
    testing::Values(
        SecondFaultCase{"SpoiledThenACopyCommandRefused", "store-copy fail-check=2\n", true, "0", "2f"},
        SecondFaultCase{"SpoiledThenADropBoxCreateRefused", "store-fault cmd=0xa2 sub=0x07 call=2 count=0 cc=0x01\n",
                        true, "0", "2f"},
        SecondFaultCase{"SpoiledThenADropBoxAttachRefused", "store-fault cmd=0xa2 sub=0x05 call=4 count=0 cc=0x01\n",
                        true, "0", "2f"},
        SecondFaultCase{"SpoiledThenADropBoxDetachRefused", "store-fault cmd=0xa2 sub=0x06 call=5 count=0 cc=0x01\n",
                        true, "0", "2f"},
        // QRN022 stays attached until the next run's start-up detaches it.
        SecondFaultCase{"SpoiledThenEveryDetachFromTheReadBacksOnRefused",
                        "store-fault cmd=0xa2 sub=0x06 call=4 count=0 cc=0x01\n", true, "0", "2f",
                        {"store static slot=2 name=QRN022 attached=yes"}},
        SecondFaultCase{"SpoiledThenStoppedAtTheReadBack", "usb-mount-signal QRN022 signal=TERM mount=2\n", true, "143",
                        ""},
        SecondFaultCase{"SpoiledThenKilledAtTheReadBack", "usb-mount-signal QRN022 signal=KILL mount=2\n", true, "137",
                        ""},
        SecondFaultCase{"SpoiledThenKilledAtTheNextDropBox", "usb-mount-signal SECUPD signal=KILL mount=2\n", true, "0",
                        "2f"},
        SecondFaultCase{"SoundThenKilledAtTheReadBack", "usb-mount-signal QRN022 signal=KILL mount=2\n", false, "137",
                        ""},
        SecondFaultCase{"SoundThenTheDescriptionsCopyCommandRefused", "store-copy fail-check=2\n", false, "0", "18"},
        SecondFaultCase{"SoundThenTheDescriptionsDropBoxCreateRefused",
                        "store-fault cmd=0xa2 sub=0x07 call=2 count=0 cc=0x01\n", false, "0", "40"},
        SecondFaultCase{"SoundThenKilledInTheDescriptionsPass", "usb-mount-signal SECUPD signal=KILL mount=2\n", false,
                        "137", ""}),
    [](const testing::TestParamInfo<SecondFaultCase>& info) { return std::string(info.param.name); });

// Another user flips links at the three mount directories' names while a
// hand-over runs (the copy spoiled, or sound): wherever the race makes the
// step fail, "previous" keeps its package and no "current" holds a
// description beside a file the host has not read back; the sound updates
// after it, without the race, leave complete packages.
TEST(ProgramRollback, LinksRacedAtTheMountDirectoriesNeverCostThePreviousFolderItsPackage) {
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v220 = packageWithVersion("2.2.0"),
                      v230 = packageWithVersion("2.3.0"), v240 = packageWithVersion("2.4.0");
    std::string race;
    for (const std::string name : {"QRN001", "QRN022", "SECUPD"})
        race += "file victims/" + name + "/keep.txt text=\"" + name + "'s own\"\ntmpfs victims/" + name +
                "\ntmp-race " + name + " victims/" + name + "\n";
    const RollbackFolder found{v210, payload};
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "spoiled copy" : "sound copy");
        const std::string damage = damaged ? "store-copy damage=qrn022/100001/current/fw.bin\n" : "";
        // Untouched (QRN022 or the drop box never mounted); carried out
        // without its description (the read-back failed or was never
        // reached, the descriptions' pass failed); or, sound, complete.
        SequenceStep raced{"raced", qrn022Holding("2.1.0", bytes, 1 << 20) + damage + race, "2.2.0", "", found, found};
        raced.orElse = {{{"", damaged ? "" : payload}, found}};
        if (!damaged) raced.orElse.push_back({{v220, payload}, found});
        SequenceStep next{"another version after it", "", "2.3.0", "", {v230, payload}, found};
        if (!damaged) next.orElse = {{{v230, payload}, {v220, payload}}};
        runSequence(kOlderController,
                    {raced, next, {"and one more", "", "2.4.0", "", {v240, payload}, {v230, payload}}}, bytes);
    }
}

// The same damaged copy on a controller that refuses the first detach of
// QRN022 after the read-back: the failed step detaches it again, so nothing
// stays attached, and the next update does not move the damaged "current"
// over "previous".
TEST(ProgramRollback, ADamagedCopyWhoseDetachIsRefusedNeverReachesThePreviousFolder) {
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v230 = packageWithVersion("2.3.0");
    runSequence(kOlderController,
                {{"damaged copy, detach refused once",
                  qrn022Holding("2.1.0", bytes, 1 << 20) + "store-copy damage=qrn022/100001/current/fw.bin\n" +
                      "store-fault cmd=0xa2 sub=0x06 call=4 cc=0x01\n",
                  "2.2.0", "2f", {"", ""}, {v210, payload}},
                 {"another version after it", "", "2.3.0", "", {v230, payload}, {v210, payload}}},
                bytes);
}

// On a server older than GenTal a payload larger than the drop box goes in
// chunks; a controller that refuses the second pass (0x18) leaves "current"
// with the first chunk only and without its description. Putting the
// package of "previous" on again makes "current" anew, and "previous"
// keeps its package whole.
TEST(ProgramRollback, AHandOverRefusedHalfWayNeverReachesThePreviousFolder) {
    const unsigned bytes = 29360132;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v230 = packageWithVersion("2.3.0");
    runSequence("store generation=0x0\nstore-stage off\n",
                {{"second pass refused", qrn022Holding("2.1.0", bytes, 64 << 20) + "store-copy fail-check=2\n",
                  "2.2.0", "18", {"", payload.substr(0, 0x1C00000)}, {v210, payload}},
                 {"the previous package again", "", "2.1.0", "", {v210, payload}, {v210, payload}},
                 {"another version after it", "", "2.3.0", "", {v230, payload}, {v210, payload}}},
                bytes);
}

// A fresh install the controller cuts short: refused in the last pass of its
// payload (the tail of "previous"'s copy), or in the descriptions' pass
// after the copies were read back. Neither folder then holds a package; the
// same version again makes both anew and fills them whole.
TEST(ProgramRollback, AFreshInstallCutShortIsMadeWholeByTheSameVersion) {
    struct Case {
        const char* name;
        unsigned bytes;
        const char* refused;  // the copy command
        bool previousCut;     // "previous" holds the first chunk only
    };
    for (const Case& c : {Case{"descriptions refused", 10240, "2", false}, Case{"last payload pass refused", 29360132, "4", true}}) {
        SCOPED_TRACE(c.name);
        const std::string payload = simscenario::patternBytes(c.bytes);
        const std::string v220 = packageWithVersion("2.2.0"), v230 = packageWithVersion("2.3.0");
        runSequence("store generation=0x0\nstore-stage off\n",
                    {{"fresh install cut short",
                      "store-image QRN022 size=" + std::to_string(64 << 20) + "\nstore-copy fail-check=" + c.refused + "\n",
                      "2.2.0", "18", {"", payload}, {"", c.previousCut ? payload.substr(0, 0x1C00000) : payload}},
                     {"the same version", "", "2.2.0", "", {v220, payload}, {v220, payload}},
                     {"another version after it", "", "2.3.0", "", {v230, payload}, {v220, payload}}},
                    c.bytes);
    }
}

// What QRN022 holds besides the folders a sound update leaves: a "current"
// whose description is spoiled, a "previous" without a "current" (what a
// rotation stopped after its move leaves). Neither "current" holds a
// package: it is made anew and "previous" keeps its package.
TEST(ProgramRollback, ACurrentThatHoldsNoPackageIsMadeAnew) {
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    const std::string v210 = packageWithVersion("2.1.0"), v220 = packageWithVersion("2.2.0"),
                      v230 = packageWithVersion("2.3.0");
    const std::string previous = qrn022Holding("2.1.0", bytes, 1 << 20);
    const std::string previousOnly = previous.substr(0, previous.find('\n') + 1) +
                                     previous.substr(previous.find("store-file QRN022 /100001/previous/"));
    struct Case {
        const char* name;
        std::string qrn022;
    };
    const Case cases[] = {
        {"spoiled description", previous + "store-file QRN022 /100001/current/package.xml text=\"<SoftwareComponent\"\n"},
        {"previous without current", previousOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runSequence(kOlderController,
                    {{"found", c.qrn022, "2.2.0", "", {v220, payload}, {v210, payload}},
                     {"another version after it", "", "2.3.0", "", {v230, payload}, {v220, payload}}},
                    bytes);
    }
}

// A description in "current" that declares a document type of its own holds
// no package: its entities are never expanded (one of them 100,000 times in
// the vendor version would read as the same version, and cost the run
// minutes and a debug log of hundreds of MiB); "current" is made anew.
TEST(ProgramRollback, AStoredDescriptionsOwnEntitiesAreNeverExpanded) {
    const unsigned bytes = 10240;
    const std::string payload = simscenario::patternBytes(bytes);
    std::string entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE SoftwareComponent [<!ENTITY v \"2.2.0\">]>\n"
                           "<SoftwareComponent vendorVersion=\"";
    for (int i = 0; i < 100000; ++i) entities += "&v;";
    entities += "\"/>\n";
    const std::string bomb = std::filesystem::current_path().string() + "/entities-package.xml";
    std::ofstream(bomb, std::ios::binary) << entities;
    RunResult r = runWithController(kOlderController + qrn022Holding("2.1.0", bytes, 1 << 20) +
                                        "store-file QRN022 /100001/current/package.xml from=" + bomb + "\n",
                                    true, packageLineWithVersion("2.2.0") + "file payload/fw.bin bytes=10240\n" + kRootDrive);
    std::remove(bomb.c_str());
    SIMSERVER_RAN(r);
    EXPECT_TRUE(rollbackSucceeded(r)) << r.file("pkg/debug_update.log");
    const std::string log = r.file("pkg/PIVR_DBG.log");
    EXPECT_NE(log.find("Stored package.xml declares a document type\n"), std::string::npos);
    EXPECT_LT(log.size(), 1u << 20);
    EXPECT_EQ(imageFiles(r.workDir + "/usb/QRN022.img"),
              describeFiles(qrn022Files({packageWithVersion("2.2.0"), payload}, {packageWithVersion("2.1.0"), payload})));
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// --- what the controller keeps from one run to the next ---------------------------

// The controller keeps a partition attached until it is detached: a refused
// detach of QRN022 after the copies were verified (the fourth detach: the
// start-up's, the rotation decision's and the drop box's come first) fails
// the verification (47); refused again when the failed step tries once
// more, QRN022 stays attached, which the leftover check reports. The next run of that controller starts with QRN022 attached; its
// start-up detaches it.
TEST(ProgramRollback, ARefusedDetachLeavesQrn022AttachedUntilTheNextRun) {
    RunResult first =
        runWithController(kOlderController + "store-fault cmd=0xa2 sub=0x06 call=4 count=2 cc=0x01\n", true);
    SIMSERVER_RAN(first);
    EXPECT_EQ(first.out, kDocument);
    EXPECT_TRUE(stepEndedWith(first, "2f")) << first.file("pkg/debug_update.log");
    EXPECT_NE(first.file("pkg/PIVR_DBG.log").find("Quarn partition did not got detached.\n"), std::string::npos);
    EXPECT_EQ(linesStartingWith(first.endState, "store fault "),
              (std::vector<std::string>{"store fault cmd=0xa2 sub=0x06 call=4 cc=0x01",
                                        "store fault cmd=0xa2 sub=0x06 call=5 cc=0x01"}));
    EXPECT_EQ(leftBehind(first), std::vector<std::string>{"store static slot=2 name=QRN022 attached=yes"});

    RunResult next = simserver::runScenarioText(
        kFlashedServer + "bmc ipmi0\n" + kOlderController + simserver::stagingHostLinesAfter(first), {"-u", "-d"});
    SIMSERVER_RAN(next);
    EXPECT_EQ(next.out, kDocument);
    EXPECT_TRUE(rollbackSucceeded(next)) << next.file("pkg/debug_update.log");
    const std::vector<std::string> disks = linesStartingWith(next.endState, "store-disk ");
    ASSERT_GE(disks.size(), 2u);
    EXPECT_EQ(disks[0], "store-disk attach static slot=2 name=QRN022 -> sda image=QRN022.img");
    EXPECT_EQ(disks[1], "store-disk detach static slot=2 name=QRN022 -> pulled sda");
    const std::vector<std::string> detaches = linesStartingWith(next.endState, "store detach ");
    ASSERT_FALSE(detaches.empty());
    EXPECT_EQ(detaches[0], "store detach static=0x00ff dynamic=0x00ff");
    EXPECT_EQ(leftBehind(next), std::vector<std::string>{});
}

// The longest wait of a sound run without a request carrying the session's
// handle is the ZC wait: 99 polls that are not ready leave the session 495 s
// (of the server's clock) idle, inside the 1200 s it was opened for; the
// probe after the wait keeps it, and the package is staged.
TEST(ProgramRollback, TheLongestZcWaitKeepsTheSession) {
    std::string states;
    for (int i = 0; i < 99; ++i) states += "1,";
    RunResult r = runWithController("store\nstore-zc " + states + "0\n", true, kFlashedServer, "clock speed=100\n");
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kDocument);
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{"store staged"});
    EXPECT_EQ(linesStartingWith(r.endState, "store session="),
              std::vector<std::string>{"store session=closed timeout=1200"});
    EXPECT_EQ(linesStartingWith(r.endState, "store violations="), std::vector<std::string>{"store violations=0"});
    const std::string idle = r.file("store-idle.txt");
    const size_t seconds = idle.compare(0, 8, "longest=") == 0 ? std::stoul(idle.substr(8)) : 0;
    EXPECT_GE(seconds, 495u) << idle;
    EXPECT_LT(seconds, 1200u) << idle;
    EXPECT_NE(idle.find(" s before sub=0x26\n"), std::string::npos) << idle;
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

// --- the whole update run ---------------------------------------------------------

#ifdef FAKE_STORELIB_DIR
// A listed drive on a root port, one in a bay of a VORL controller and one
// behind a ZELTO RAID controller (the stand-in storelib).
const std::string kWholeServer =
    simserver::examplePackageLine() +
    "file payload/fw.bin bytes=10240\n"
    "file storelib-scenario.txt text=\"controller 0 patrol=running patrol-mode=1\\ndrive 5 vendor=0x1d79 "
    "device=0x0a54 subvendor=0x1f3a subdevice=0x2b01 model=\\\"Sim RAID NVMe 3.2TB\\\" "
    "serial=\\\"SIMRAID000000000005\\\" fw=\\\"1.0.0\\\"\\n\"\n"
    "file doRPM.sh from=" NVME_SOURCE_DIR "/xu_Storlib_API/fake/doRPM.sh\n"
    "tool rpm exit=0\n"
    "drive nvme0\n"
    "  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
    "  model \"Sim NVMe U.2 1.6TB\"\n"
    "  serial \"ROOT0\"\n"
    "  firmware \"2.0.0\"\n"
    "end\n"
    "vorl nvme1\n"
    "  ids vendor=0x1d79 device=0x2241\n"
    "  bay 0 slot=0\n"
    "    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10\n"
    "    model \"Sim M.2 Boot 480GB\"\n"
    "    serial \"BAY0\"\n"
    "    firmware \"3.1.0\"\n"
    "end\n";

const std::string kUpdated = "Firmware update is successful.";
// Every drive updated, the RAID drive after the direct ones; a reboot is due.
const std::string kWholeDocument = expected::update(
    expected::updateEntry({"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "ROOT0", "2.0.0", "Sim NVMe U.2 1.6TB"},
                          true, kUpdated) +
        expected::updateEntry(
            {"1d79:51c0:1f3a:2b10", "Sim M.2 Boot Drive 480GB", "BAY0", "3.1.0", "Sim M.2 Boot 480GB"}, true,
            kUpdated) +
        expected::updateEntry({"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "SIMRAID000000000005", "1.0.0",
                               "Sim RAID NVMe 3.2TB"},
                              true, kUpdated),
    true);

RunResult runWholeServer(const std::string& storeLines) {
    simserver::RunOptions options;
    options.files = {{"libstorelib.so", std::string(FAKE_STORELIB_DIR) + "/libstorelib.so"}};
    return runWithController(storeLines, true, kWholeServer, "", options);
}

// What every drive received: the image whole and activated.
void everyDriveFlashed(const RunResult& r) {
    const std::vector<std::string> firmware = linesStartingWith(r.endState, "firmware ");
    ASSERT_EQ(firmware.size(), 2u) << r.endState;
    for (const std::string& line : firmware) EXPECT_NE(line.find("payload=equal"), std::string::npos) << line;
    EXPECT_NE(r.file("pkg/storelib-state.txt").find("drive 0 5 image-bytes=10240 pieces=3 activated=yes"),
              std::string::npos)
        << r.file("pkg/storelib-state.txt");
}

enum class Handover { None, Older, Newer };

struct GenerationCase {
    const char* name;
    std::string storeLines;
    const char* code;  // the step's code as the update run logs it; empty: success
    const char* logged;
    Handover handover;
};

std::ostream& operator<<(std::ostream& out, const GenerationCase& c) { return out << c.name; }

class WholeUpdateRun : public testing::TestWithParam<GenerationCase> {};

TEST_P(WholeUpdateRun, HandsThePackageOverAsTheGenerationDecides) {
    const GenerationCase& c = GetParam();
    RunResult r = runWholeServer(c.storeLines);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kWholeDocument);
    everyDriveFlashed(r);
    if (*c.code == '\0') {
        EXPECT_TRUE(rollbackSucceeded(r)) << r.file("pkg/debug_update.log");
    } else {
        EXPECT_TRUE(stepEndedWith(r, c.code)) << r.file("pkg/debug_update.log");
    }
    EXPECT_NE(r.file("pkg/PIVR_DBG.log").find(std::string(c.logged) + "\n"), std::string::npos);
    const std::string package = r.file("pkg/package.xml"), payload = r.file("pkg/payload/fw.bin");
    std::vector<std::string> stored;
    if (c.handover == Handover::Older)
        for (const char* folder : {"current", "previous"})
            for (const std::string& f : {std::string("fw.bin"), std::string("package.xml")}) {
                const std::string& bytes = f == "fw.bin" ? payload : package;
                stored.push_back("store file QRN022 100001/" + std::string(folder) + "/" + f +
                                 " size=" + std::to_string(bytes.size()) + " md5=" + md5Of(bytes));
            }
    EXPECT_EQ(linesStartingWith(r.endState, "store file "), stored);
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"),
              c.handover == Handover::Newer ? std::vector<std::string>{"store staged"} : std::vector<std::string>{});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

const char* const kGenPyxLine =
    "Single IPMI command failed and system is GenPyx. So LORP can't proceed with rollback/staging";

INSTANTIATE_TEST_SUITE_P(
    Generations, WholeUpdateRun,
    testing::Values(
        GenerationCase{"GenKet", "store generation=0x60\n", "14",
                       "Exiting doRollbackAndUpdate - this is GenKet server [PIVR_NOQUARNPRESENT]", Handover::None},
        GenerationCase{"GenHubWithoutProbe", "store generation=0x52\nstore-stage off\n", "ffffffff", kGenPyxLine,
                       Handover::None},
        GenerationCase{"GenSolWithoutProbe", "store generation=0x40\nstore-stage off\n", "ffffffff", kGenPyxLine,
                       Handover::None},
        GenerationCase{"GenPyxWithoutProbe", "store generation=0x30\nstore-stage off\n", "ffffffff", kGenPyxLine,
                       Handover::None},
        GenerationCase{"GenHubWithProbe", "store generation=0x52\n", "", "Going Through GenRom Path",
                       Handover::Newer},
        GenerationCase{"GenRomWithProbe", kNewerController, "", "Going Through GenRom Path", Handover::Newer},
        GenerationCase{"GenRomWithoutProbe", kOlderController, "", "Going via older mechanism", Handover::Older},
        GenerationCase{"GenTalWithoutProbe", "store generation=0x0f\nstore-stage off\n", "",
                       "Going via older mechanism", Handover::Older},
        GenerationCase{"OlderThanGenTalWithoutProbe", "store generation=0x0e\nstore-stage off\n", "",
                       "Going via older mechanism", Handover::Older}),
    [](const testing::TestParamInfo<GenerationCase>& info) { return std::string(info.param.name); });

// A controller that refuses one step: the step's code, the drive results
// as without it, nothing left behind.
struct RefusalCase {
    const char* name;
    std::string storeLines;
    const char* code;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class WholeUpdateRunRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(WholeUpdateRunRefused, EndsWithTheStepsCode) {
    const RefusalCase& c = GetParam();
    RunResult r = runWholeServer(c.storeLines);
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, kWholeDocument);
    everyDriveFlashed(r);
    EXPECT_TRUE(stepEndedWith(r, c.code)) << r.file("pkg/debug_update.log");
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"), std::vector<std::string>{});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
}

const std::string kAttachRefused = "store-fault cmd=0xa2 sub=0x05 count=0 cc=0x01\n";
const std::string kCreateRefused = "store-fault cmd=0xa2 sub=0x07 count=0 cc=0x01\n";

INSTANTIATE_TEST_SUITE_P(
    Steps, WholeUpdateRunRefused,
    testing::Values(RefusalCase{"Session", kNewerController + "store-sessions refuse=100\n", "3f"},
                    RefusalCase{"AttachOfQrn022", kOlderController + kAttachRefused, "56"},
                    RefusalCase{"AttachOfTheDropBox", kNewerController + kAttachRefused, "1b"},
                    RefusalCase{"CreateForTheOlderMethod", kOlderController + kCreateRefused, "40"},
                    RefusalCase{"CreateForTheNewerMethod", kNewerController + kCreateRefused, "40"},
                    RefusalCase{"CopyCheck", kOlderController + "store-copy fail-check=1\n", "18"},
                    RefusalCase{"CopiesRead", kOlderController + "store-copy damage=qrn022/100001/current/fw.bin\n",
                                "2f"},
                    RefusalCase{"HashCheck", kNewerController + "store-stage check=0x26\n", "18"},
                    RefusalCase{"Stage", kNewerController + "store-stage stage=1\n", "42"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });
#endif

// --- the shipped controller scenarios (simserver/README.md's recipe) ----------------

struct ShippedController {
    const char* name;
    const char* file;
    std::vector<std::string> stored;  // the "store file QRN022" lines
    bool staged;
};

std::ostream& operator<<(std::ostream& out, const ShippedController& c) { return out << c.name; }

class ShippedControllerScenario : public testing::TestWithParam<ShippedController> {};

TEST_P(ShippedControllerScenario, TakesItsMethod) {
    const ShippedController& c = GetParam();
    RunResult r = simserver::runScenarioFile(simserver::shippedScenario(c.file), {"-u", "-d"});
    SIMSERVER_RAN(r);
    EXPECT_TRUE(rollbackSucceeded(r)) << r.file("pkg/debug_update.log");
    EXPECT_EQ(linesStartingWith(r.endState, "store file "), c.stored);
    EXPECT_EQ(linesStartingWith(r.endState, "store staged"),
              c.staged ? std::vector<std::string>{"store staged"} : std::vector<std::string>{});
    EXPECT_EQ(leftBehind(r), std::vector<std::string>{});
    // A sound run: nothing on standard error, the tools' included.
    EXPECT_EQ(r.err, "");
}

const std::string kNewInCurrent[] = {
    "store file QRN022 100001/current/firmware.bin size=10240 md5=6b5760f021b64aa1345293e103e70a8d",
    "store file QRN022 100001/current/package.xml size=800 md5=8c52b163365aace20bbf58622fd0dc91"};

INSTANTIATE_TEST_SUITE_P(
    Recipe, ShippedControllerScenario,
    testing::Values(
        ShippedController{"SingleCommand", "controller-single-command.scn", {}, true},
        ShippedController{"OlderFreshInstall",
                          "controller-older.scn",
                          {kNewInCurrent[0], kNewInCurrent[1],
                           "store file QRN022 100001/previous/firmware.bin size=10240 "
                           "md5=6b5760f021b64aa1345293e103e70a8d",
                           "store file QRN022 100001/previous/package.xml size=800 "
                           "md5=8c52b163365aace20bbf58622fd0dc91"},
                          false},
        ShippedController{"OlderRotation",
                          "controller-older-rotation.scn",
                          {kNewInCurrent[0], kNewInCurrent[1],
                           "store file QRN022 100001/previous/fw-2.0.0.bin size=4096 "
                           "md5=e2b8d1a40ac0dc77dacf46f903f6a9b9",
                           "store file QRN022 100001/previous/package.xml size=65 "
                           "md5=88c9bb53454d4c747e156d0c0b22bdd7"},
                          false}),
    [](const testing::TestParamInfo<ShippedController>& info) { return std::string(info.param.name); });


// --- where the flash-store log's lines say they come from ---------------------------

// The flash-store sources by the name their lines show (their kSource's base
// name; several files share one), each as its lines.
std::map<std::string, std::vector<std::vector<std::string>>> flashStoreSources() {
    std::map<std::string, std::vector<std::vector<std::string>>> sources;
    for (const char* folder : {"xu_PIVR/common/source", "xu_BackPlane/src"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(NVME_SOURCE_DIR) + "/" + folder)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream in(entry.path());
            std::vector<std::string> lines;
            std::string name;
            for (std::string text; std::getline(in, text);) {
                lines.push_back(text);
                const std::string mark = "kSource = \"";
                const size_t at = text.find(mark);
                if (name.empty() && at != std::string::npos) {
                    name = text.substr(at + mark.size(), text.find('"', at + mark.size()) - at - mark.size());
                    name = name.substr(name.rfind('/') + 1);
                }
            }
            if (!name.empty()) sources[name].push_back(lines);
        }
    }
    return sources;
}

// The string literals of a statement's text.
std::vector<std::string> literals(const std::string& statement) {
    std::vector<std::string> out;
    for (size_t at = statement.find('"'); at != std::string::npos; at = statement.find('"', at + 1)) {
        const size_t end = statement.find('"', at + 1);
        if (end == std::string::npos) break;
        out.push_back(statement.substr(at + 1, end - at - 1));
        at = end;
    }
    return out;
}

// Whether the statement ending on line (from 1) of a file could have asked
// for message: it calls the helper that writes it, or holds a literal of it.
bool asksFor(const std::vector<std::string>& file, unsigned line, const std::string& message) {
    if (line == 0 || line > file.size()) return false;
    // A statement may build its text on the lines before the call.
    std::string statement;
    for (unsigned n = line > 3 ? line - 3 : 1; n <= line; ++n) statement += file[n - 1] + "\n";
    // Lines the helpers write for their callers.
    const std::pair<const char*, std::vector<const char*>> helpers[] = {
        {"Creating directory ", {"makeMountPoint"}},
        {"mkdir failed", {"makeMountPoint"}},
        {"Directory Created", {"makeMountPoint"}},
        {"Creating Link ", {"makeMountPoint"}},
        {"Link creation failed", {"makeMountPoint"}},
        {"Link created", {"makeMountPoint"}},
        {"Mount Failed. Re-trying", {"mountWithRetries"}},
        {"mount failed", {"mountWithRetries"}},
        {" is a link or not root's own directory: left alone", {"ownMountDir", "makeMountPoint", "mountWithRetries"}},
        {" is open to other users ", {"makeMountPoint"}},
        {" holds a mount that is not ", {"partitionMountedOn"}},
        {"/proc/self/mountinfo cannot be read", {"partitionMountedOn"}},
        {"Mount directory still in use, left in place: ", {"removeMountDir", "makeMountPoint", "mountWithRetries"}},
        {"BitLocker Policy Detected for USB", {"passOnUsbPolicy"}},
        {"Invalid Quarn partition specfied", {"presentQuarnRow"}},
        {"Quarn partition is not present.", {"presentQuarnRow"}},
        {"PIVR internal error", {"QUARN_GUARDED", "underConvention", "QUARN_ANY_THROW_FAILS", "failsOnAnyThrow"}},
    };
    for (const auto& h : helpers)
        if (message.find(h.first) != std::string::npos)
            for (const char* name : h.second)
                if (statement.find(name) != std::string::npos) return true;
    // The convention logs the operation's failure line under its own call.
    if (statement.find("QUARN_GUARDED(\"" + message + "\"") != std::string::npos) return true;
    for (std::string literal : literals(statement)) {
        // A line end in the text is the log's own line break.
        if (literal.size() >= 2 && literal.compare(literal.size() - 2, 2, "\\n") == 0)
            literal.resize(literal.size() - 2);
        const bool plain = literal.size() >= 3 && literal.find('\\') == std::string::npos;
        if (plain && message.find(literal) != std::string::npos) return true;
    }
    // A value logged as it is: the named line itself logs.
    for (const char* call : {"QUARN_LOG(", "logQuarnMsg("})
        if (file[line - 1].find(call) != std::string::npos) return true;
    return false;
}

TEST(ProgramRollback, EveryFlashStoreLogLineNamesTheLineThatAskedForIt) {
    // The mounts, the checks of planted mount points and the failures are
    // logged by helpers; each line still names the line that called them.
    const auto sources = flashStoreSources();
    std::string log;
    for (const std::string& lines : {std::string("store\nstore-zc 1,0\n"), kOlderController,
                                     kOlderController + "tmp-link QRN001 victim\n" + "tmp-dir SECUPD owner=1000\n",
                                     std::string("store\nstore-stage check=0x26\n")}) {
        RunResult r = runWithController(lines, true, kFlashedServer + "file victim/keep.txt text=\"mine\"\n");
        SIMSERVER_RAN(r);
        log += r.file("pkg/PIVR_DBG.log");
    }
    unsigned checked = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        // "[stamp] : source:line: text"
        const size_t start = line.find("] : ");
        const size_t colon = start == std::string::npos ? std::string::npos : line.find(':', start + 4);
        const size_t text = colon == std::string::npos ? std::string::npos : line.find(": ", colon + 1);
        if (text == std::string::npos) continue;
        const std::string source = line.substr(start + 4, colon - start - 4);
        const unsigned number = static_cast<unsigned>(std::stoul(line.substr(colon + 1, text - colon - 1)));
        const std::string message = line.substr(text + 2);
        const auto files = sources.find(source);
        ASSERT_NE(files, sources.end()) << line;
        ++checked;
        bool asked = false;
        for (const std::vector<std::string>& file : files->second) asked = asked || asksFor(file, number, message);
        EXPECT_TRUE(asked) << line;
    }
    EXPECT_GT(checked, 200u);
}

}  // namespace
