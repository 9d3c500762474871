// The real program in the simulated server with the stand-in storelib in its
// package directory: RAID drives listed and flashed, alone and beside drives
// reached directly, checked byte for byte.

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "FakeStoreLibLog.h"
#include "SimServerRun.h"
#include "TestSupport.h"
#include "ZeltoPackage.h"

using simserver::RunOptions;
using simserver::RunResult;
using zeltotest::kListed;
using zeltotest::kPackage;

namespace {

/// Two ZELTO controllers, NVMe and other drives on each.
const std::string kTwoControllers =
    "controller 0 patrol=running patrol-mode=1\n"
    "drive 5 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000005\" fw=\"1.0.0\"\n"
    "drive 9 kind=sas vendor=0x1000 device=0x97\n"
    "drive 6 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000006\" fw=\"1.0.0\" copyback=yes\n"
    "drive 7 vendor=0x144d device=0xa80a subvendor=0x1028 subdevice=0x1f95 model=\"Other NVMe 960GB\" "
    "serial=\"S9ZZ7\" fw=\"GDC7102Q\"\n"
    "controller 1 patrol=stopped patrol-mode=0\n"
    "drive 2 kind=sata\n"
    "drive 3 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000003\" fw=\"1.0.0\"\n"
    "drive 4 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000004\" fw=\"1.0.0\"\n"
    "fail type=6 cmd=0 dev=3 nth=2 rc=0x8010\n";

// The ids are hex without leading zeros: device 0x0a54 appears as a54.
const std::string kRaidIds = "1d79:a54:1f3a:2b01";

// The second field is the name the package gives to these ids, the last one the model text the
// drive reports. Under another package the same ids get another name, which is why
// mixedRaidDrive() exists beside this function.
expected::Drive raidDrive(const std::string& serial) {
    return {kRaidIds, "Sim RAID NVMe 3.2TB", serial, "1.0.0", "SIM RAID 3.2TB"};
}

std::string updateDevice(const std::string& serial, bool result, const std::string& message) {
    return expected::updateEntry(raidDrive(serial), result, message);
}

// Both helpers end in simserver::runScenarioText(): run() fixes the package and a 5000-byte
// payload, while runServer() lets a test choose the simulated server and the package. What the
// tests compare is the program's printed output, the files left under pkg/ and the server's end
// state.
class ZeltoProgramTest : public ::testing::Test {
protected:
    /// Runs the program with the stand-in main library, its scenario and the RAID package.
    RunResult run(const std::string& storelibScenario, const std::vector<std::string>& args, bool withLibrary = true) {
        // The package has to be on disk before runServer() is called, because only its path is
        // handed on.
        files.write("package.xml", kPackage);
        return runServer("file payload/fw.bin bytes=5000\n", files.file("package.xml"), storelibScenario, args,
                         withLibrary);
    }

    /// Runs the program in the server (simulated server lines) with that package and storelib scenario.
    RunResult runServer(const std::string& server, const std::string& packagePath, const std::string& storelibScenario,
                        const std::vector<std::string>& args, bool withLibrary = true) {
        // The storelib scenario is written to the scratch directory first, since the run options
        // name files by path. Each pair in o.files gives the name in the package directory and the
        // source file for it.
        files.write(fakestorelib::kScenarioFile, storelibScenario);
        RunOptions o;
        o.files = {{fakestorelib::kScenarioFile, files.file(fakestorelib::kScenarioFile)},
                   {"package.xml", packagePath},
                   {"doRPM.sh", std::string(FAKE_STORELIB_DIR) + "/doRPM.sh"}};
        // Without the library its scenario and the install script are still supplied, so the
        // missing libstorelib.so is the one difference to a normal run.
        if (withLibrary) o.files.push_back({"libstorelib.so", std::string(FAKE_STORELIB_DIR) + "/libstorelib.so"});
        // The rpm line is appended straight to the server text, so that text has to end in a
        // newline.
        return simserver::runScenarioText(server + "tool rpm exit=0\n", args, o);
    }

    // Holds the package and scenario that the run options point to; as a member it outlives the
    // run.
    testsupport::ScratchDir files;
};

}  // namespace

// Drives come out per controller in scenario order: 5, 6 and 7, then 3 and 4. The copyback on
// drive 6 matters for an update but not for a listing, and drive 7 is listed although the package
// does not know it, with its model standing in as its name. SAS drive 9 and SATA drive 2 are left
// out.
TEST_F(ZeltoProgramTest, InventoryListsTheNVMeDrivesBehindBothControllers) {
    RunResult r = run(kTwoControllers, {"-i"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::inventory({raidDrive("RS0000000005"), raidDrive("RS0000000006"),
                                          {"144d:a80a:1028:1f95", "Other NVMe 960GB", "S9ZZ7", "GDC7102Q",
                                           "Other NVMe 960GB"},
                                          raidDrive("RS0000000003"), raidDrive("RS0000000004")}));
    // The install script ran once; it installed the utilities package, which the end removes again.
    EXPECT_EQ(r.file("pkg/rpm-calls.log"), "doRPM.sh\n");
    EXPECT_NE(r.endState.find("tool rpm -e vandrel-storelib-sysfs.x86_64\n"), std::string::npos) << r.endState;
    // The library notes in "bad" what was wrong with a call it received, so an empty text is
    // required for each one; the block is printed to show which call it was.
    for (const fakestorelib::Call& c : fakestorelib::readCalls(r.workDir + "/pkg/" + fakestorelib::kCallLogFile))
        EXPECT_EQ(c.bad, "") << c.block;
}

// A library that cannot be loaded is not an error for the inventory: the exit code stays 0 and a
// complete but empty document is printed. The cause goes to the debug log, where 32770 is 0x8002
// in decimal.
TEST_F(ZeltoProgramTest, InventoryWithoutTheLibraryStillCompletes) {
    RunResult r = run(kTwoControllers, {"-i", "-d"}, false);
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::kInvEmpty);
    EXPECT_NE(r.file("pkg/debug_inv.log").find("enumerateControllers: Storelib init failed, storlib errorCode = 32770"),
              std::string::npos);
}

// One run covers the different outcomes: drive 5 is flashed, drive 6 is refused for its copyback,
// drive 3 fails at its second piece and drive 4 behind it is still flashed. Drive 7 is not in the
// package and gets no entry at all, where a refused drive gets one with result false. The reboot
// element appears once although two drives need it.
TEST_F(ZeltoProgramTest, UpdateFlashesTheListedDrivesAndRestoresPatrolRead) {
    RunResult r = run(kTwoControllers, {"-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::kUpdHead + updateDevice("RS0000000005", true, "Firmware update is successful.") +
                         updateDevice("RS0000000006", false,
                                      "The operation was aborted because a drive is running a copyback. Please retry "
                                      "the update again after the copyback is complete.") +
                         updateDevice("RS0000000003", false, "ERROR: Failed to Update Firmware") +
                         updateDevice("RS0000000004", true, "Firmware update is successful.") +
                         "<RebootRequired>1</RebootRequired>" + expected::kUpdTail);

    const std::string payload = r.file("pkg/payload/fw.bin");
    // The size is checked first so that the image comparisons below cannot pass on two empty
    // strings.
    ASSERT_EQ(payload.size(), 5000u);
    EXPECT_EQ(r.file("pkg/" + fakestorelib::imageFileName("storelib", 0, 5)), payload);
    EXPECT_EQ(r.file("pkg/" + fakestorelib::imageFileName("storelib", 1, 4)), payload);
    fakestorelib::LibraryState s =
        fakestorelib::readState(r.workDir + "/pkg/" + fakestorelib::stateFileName("storelib"));
    EXPECT_EQ(s.drives["0/5"]["activated"], "yes");
    EXPECT_EQ(s.drives["1/4"]["activated"], "yes");
    // Drive 6 received no piece, as it was refused before the download. Drive 3 below did get its
    // first 4096 bytes, so for that one the activation is what has to be absent.
    EXPECT_EQ(s.drives["0/6"]["pieces"], "0");
    EXPECT_EQ(s.drives["1/3"]["activated"], "no");
    EXPECT_EQ(s.drives["0/7"]["pieces"], "0");  // not in the package
    EXPECT_EQ(s.controllers[0]["patrol"], "running");
    EXPECT_EQ(s.controllers[0]["patrol-mode"], "1");
    // Controller 1 started out stopped, so the restore must not start patrol read there.
    EXPECT_EQ(s.controllers[1]["patrol"], "stopped");
    EXPECT_EQ(s.controllers[1]["patrol-mode"], "0");
    for (const fakestorelib::Call& c : fakestorelib::readCalls(r.workDir + "/pkg/" + fakestorelib::kCallLogFile))
        EXPECT_EQ(c.bad, "") << c.block;
}

TEST_F(ZeltoProgramTest, PatrolReadIsRestoredAfterAFailedPreUpdateStep) {
    // Patrol read is stopped, then cannot be disabled: the drive is refused
    // and patrol read runs again when the program has ended.
    RunResult r = run("controller 0 patrol=running patrol-mode=1\n"
                      "drive 5 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000005\" fw=\"1.0.0\"\n"
                      "fail type=1 cmd=0x10 rc=0x8010\n",
                      {"-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    // No RebootRequired element stands between the entry and the tail, because no drive took an
    // image.
    EXPECT_EQ(r.out, expected::kUpdHead +
                         updateDevice("RS0000000005", false,
                                      "The operation was aborted because patrol read was not able to be dissabled for "
                                      "firmware update.") +
                         expected::kUpdTail);
    fakestorelib::LibraryState s =
        fakestorelib::readState(r.workDir + "/pkg/" + fakestorelib::stateFileName("storelib"));
    EXPECT_EQ(s.drives["0/5"]["pieces"], "0");
    EXPECT_EQ(s.controllers[0]["patrol"], "running");
    EXPECT_EQ(s.controllers[0]["patrol-mode"], "1");
}

TEST_F(ZeltoProgramTest, HostileIdentifyTextsKeepBothDocumentsWellFormed) {
    // A control byte, bytes outside ASCII (one not UTF-8 at all), and NULs
    // leading, inside and at the end of a text, which drop out.
    RunResult r = run("controller 0\n"
                      "drive 5 " + kListed + " model=\"\\x00\\x01Bad\\xff\\xc3\\xa9Model\" serial=\"RS05\\x00HIDDEN\" "
                      "fw=\"1.0\\x7f\\x00\"\n",
                      {"-i", "-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    const expected::Drive drive = {kRaidIds, "Sim RAID NVMe 3.2TB", "RS05HIDDEN", "1.0?", "?Bad???Model"};
    const std::string inventory = expected::inventory({drive});
    const std::string update =
        expected::update(expected::updateEntry(drive, true, "Firmware update is successful."), true);
    EXPECT_EQ(r.out, inventory + update);
    // The two documents the program printed, one after the other.
    const size_t second = r.out.find("<?xml", 1);
    ASSERT_NE(second, std::string::npos) << r.out;
    for (const std::string& document : {r.out.substr(0, second), r.out.substr(second)}) {
        xmlDocPtr parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        EXPECT_NE(parsed, nullptr) << document;
        xmlFreeDoc(parsed);
    }
}

// Taken at face value, 64 entries for the same id would list and flash drive 5 over and over. The
// exact output allows one inventory entry and one update entry.
TEST_F(ZeltoProgramTest, AControllerTheLibraryListsManyTimesIsTakenOnce) {
    // The library counts 64 controllers but lists only one: every id it
    // gives is 0.
    RunResult r = run("controllers count=64\ncontroller 0\n"
                      "drive 5 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000005\" fw=\"1.0.0\"\n",
                      {"-i", "-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::inventory({raidDrive("RS0000000005")}) + expected::kUpdHead +
                         updateDevice("RS0000000005", true, "Firmware update is successful.") +
                         "<RebootRequired>1</RebootRequired>" + expected::kUpdTail);
    fakestorelib::LibraryState s =
        fakestorelib::readState(r.workDir + "/pkg/" + fakestorelib::stateFileName("storelib"));
    // A single activation and the two pieces of a 5000-byte image (4096 and 904) show that the
    // drive was flashed once, which the printed result alone would not prove.
    EXPECT_EQ(s.drives["0/5"]["activations"], "1");
    EXPECT_EQ(s.drives["0/5"]["pieces"], "2");
}

namespace {

/// Drives reached directly: listed root-port drives nvme0 and nvme10, an
/// unlisted one (nvme2), and the VORL controller nvme1 with a listed drive
/// in each bay. The listing gives nvme0, nvme1, nvme10, nvme2.
const std::string kDirectDrives = R"(file payload/fw.bin bytes=10240
drive nvme0
  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01
  model "Sim NVMe U.2 1.6TB"
  serial "ROOT 0"
  firmware "2.0.0"
end
vorl nvme1
  ids vendor=0x1d79 device=0x2241
  bay 0 slot=0
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Sim M.2 Boot 480GB"
    serial "BAY0"
    firmware "3.1.0"
  bay 1 slot=1
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Sim M.2 Boot 480GB"
    serial "BAY1"
    firmware "3.1.0"
end
drive nvme2
  ids vendor=0x1d79 device=0x1203 subvendor=0x1f3a subdevice=0x2b05
  model "Sim NVMe E3.S 3.84TB"
  serial "ROOT2"
  firmware "1.4.2"
end
drive nvme10
  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01
  model "Sim NVMe U.2 1.6TB"
  serial "ROOT10"
  firmware "2.0.0"
end
)";

/// Two ZELTO controllers, each with listed NVMe drives and drives of other kinds.
const std::string kMixedControllers =
    "controller 0 patrol=running patrol-mode=1\n"
    "drive 5 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000005\" fw=\"1.0.0\"\n"
    "drive 9 kind=sas vendor=0x1000 device=0x97\n"
    "drive 7 vendor=0x144d device=0xa80a subvendor=0x1028 subdevice=0x1f95 model=\"Other NVMe 960GB\" "
    "serial=\"S9ZZ7\" fw=\"GDC7102Q\"\n"
    "controller 1 patrol=stopped patrol-mode=0\n"
    "drive 2 kind=sata\n"
    "drive 3 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000003\" fw=\"1.0.0\"\n"
    "drive 4 " + kListed + " model=\"SIM RAID 3.2TB\" serial=\"RS0000000004\" fw=\"1.0.0\"\n";

const std::string kUpdated = "Firmware update is successful.";
// The scenario has the serial as "ROOT 0"; the program prints it without the blank.
const expected::Drive kRoot0 = {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "ROOT0", "2.0.0",
                                "Sim NVMe U.2 1.6TB"};
const expected::Drive kRoot10 = {"1d79:a54:1f3a:2b01", "Sim NVMe U.2 Drive 1.6TB", "ROOT10", "2.0.0",
                                 "Sim NVMe U.2 1.6TB"};
// The package does not list this drive, so its name is the reported model and it has no entry in
// directUpdated().
const expected::Drive kRoot2 = {"1d79:1203:1f3a:2b05", "Sim NVMe E3.S 3.84TB", "ROOT2", "1.4.2",
                                "Sim NVMe E3.S 3.84TB"};
// The ids are those of the drive in the bay; the controller nvme1 itself, 1d79:2241, does not
// appear in the documents.
const expected::Drive kBay0 = {"1d79:51c0:1f3a:2b10", "Sim M.2 Boot Drive 480GB", "BAY0", "3.1.0",
                               "Sim M.2 Boot 480GB"};
const expected::Drive kBay1 = {"1d79:51c0:1f3a:2b10", "Sim M.2 Boot Drive 480GB", "BAY1", "3.1.0",
                               "Sim M.2 Boot 480GB"};

/// A RAID drive the example package lists.
expected::Drive mixedRaidDrive(const std::string& serial) {
    // The ids are the same as those of kRoot0, so the example package gives the same name. That is
    // why a drive whose model says 3.2TB carries a name with 1.6TB.
    return {kRaidIds, "Sim NVMe U.2 Drive 1.6TB", serial, "1.0.0", "SIM RAID 3.2TB"};
}

/// The direct drives' results in a run where all of them were flashed.
std::string directUpdated() {
    // The order is that of the printed entries, root-port drives first and then the bays.
    // kDirectFlashed follows the listing order, with nvme1 before nvme10, so the two must not be
    // matched by position.
    return expected::updateEntry(kRoot0, true, kUpdated) + expected::updateEntry(kRoot10, true, kUpdated) +
           expected::updateEntry(kBay0, true, kUpdated) + expected::updateEntry(kBay1, true, kUpdated);
}

/// The end state's firmware lines when every listed direct drive took the image.
const std::vector<std::string> kDirectFlashed = {
    "firmware nvme0 image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now",
    "firmware nvme1 bay=0 image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now",
    "firmware nvme1 bay=1 image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now",
    "firmware nvme10 image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now"};

}  // namespace

TEST_F(ZeltoProgramTest, InventoryOfDirectAndRaidDrives) {
    RunResult r = runServer(kDirectDrives, simserver::shippedScenario("example-package.xml"), kMixedControllers,
                            {"-i"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    // Root-port drives in listing order, the VORL drives by bay, then the
    // NVMe drives behind each controller; the SAS and SATA drives are left out.
    EXPECT_EQ(r.out, expected::inventory({kRoot0, kRoot10, kRoot2, kBay0, kBay1, mixedRaidDrive("RS0000000005"),
                                          {"144d:a80a:1028:1f95", "Other NVMe 960GB", "S9ZZ7", "GDC7102Q",
                                           "Other NVMe 960GB"},
                                          mixedRaidDrive("RS0000000003"), mixedRaidDrive("RS0000000004")}));
    // An inventory must not write firmware, so the end state has no such line for any drive.
    EXPECT_TRUE(simserver::linesStartingWith(r.endState, "firmware ").empty());
    // The newlines on both sides make this match the whole line and not a part of a longer one.
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
    for (const fakestorelib::Call& c : fakestorelib::readCalls(r.workDir + "/pkg/" + fakestorelib::kCallLogFile))
        EXPECT_EQ(c.bad, "") << c.block;
}

// Direct and RAID drives are flashed in one run from the same 10240-byte payload, sent to both
// kinds as 4096 + 4096 + 2048, hence pieces=3 in either state. Drives nvme2 and 0/7 are not listed
// and must stay untouched.
TEST_F(ZeltoProgramTest, UpdateFlashesEveryListedDriveOfBothKinds) {
    RunResult r = runServer(kDirectDrives, simserver::shippedScenario("example-package.xml"), kMixedControllers,
                            {"-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    // The RAID drives take the image at the next reboot.
    EXPECT_EQ(r.out, expected::update(directUpdated() +
                                          expected::updateEntry(mixedRaidDrive("RS0000000005"), true, kUpdated) +
                                          expected::updateEntry(mixedRaidDrive("RS0000000003"), true, kUpdated) +
                                          expected::updateEntry(mixedRaidDrive("RS0000000004"), true, kUpdated),
                                      true));
    // These lines end in activated=now: the direct drives run the new image at once, so the reboot
    // element above is due to the RAID drives alone.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "firmware "), kDirectFlashed);
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;

    const std::string payload = r.file("pkg/payload/fw.bin");
    ASSERT_EQ(payload.size(), 10240u);
    for (auto [ctrl, dev] : {std::pair{0, 5}, {1, 3}, {1, 4}})
        EXPECT_EQ(r.file("pkg/" + fakestorelib::imageFileName("storelib", ctrl, dev)), payload) << ctrl << "/" << dev;
    // Only the listed NVMe drives were flashed; patrol read is as it was.
    EXPECT_EQ(r.file("pkg/" + fakestorelib::stateFileName("storelib")),
              "controller 0 patrol=running patrol-mode=1\n"
              "drive 0 5 image-bytes=10240 pieces=3 activated=yes activations=1\n"
              "drive 0 9 image-bytes=0 pieces=0 activated=no activations=0\n"
              "drive 0 7 image-bytes=0 pieces=0 activated=no activations=0\n"
              "controller 1 patrol=stopped patrol-mode=0\n"
              "drive 1 2 image-bytes=0 pieces=0 activated=no activations=0\n"
              "drive 1 3 image-bytes=10240 pieces=3 activated=yes activations=1\n"
              "drive 1 4 image-bytes=10240 pieces=3 activated=yes activations=1\n");
    for (const fakestorelib::Call& c : fakestorelib::readCalls(r.workDir + "/pkg/" + fakestorelib::kCallLogFile))
        EXPECT_EQ(c.bad, "") << c.block;
}

// All listed direct drives are flashed here and the one RAID drive is refused. Direct drives
// activate at once and do not ask for a reboot, so the element has to be absent even though the
// update succeeded for most of the drives.
TEST_F(ZeltoProgramTest, NoRebootElementWhenNoRaidDriveWasUpdated) {
    RunResult r = runServer(kDirectDrives, simserver::shippedScenario("example-package.xml"),
                            "controller 0\ndrive 5 " + kListed +
                                " model=\"SIM RAID 3.2TB\" serial=\"RS0000000005\" fw=\"1.0.0\" copyback=yes\n",
                            {"-u"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::update(directUpdated() +
                                      expected::updateEntry(mixedRaidDrive("RS0000000005"), false,
                                                            "The operation was aborted because a drive is running a "
                                                            "copyback. Please retry the update again after the "
                                                            "copyback is complete.")));
    // The refusal of the RAID drive leaves the direct drives' update as it is in a run where all
    // drives succeed.
    EXPECT_EQ(simserver::linesStartingWith(r.endState, "firmware "), kDirectFlashed);
    EXPECT_EQ(fakestorelib::readState(r.workDir + "/pkg/" + fakestorelib::stateFileName("storelib"))
                  .drives["0/5"]["pieces"],
              "0");
}

// Each option runs twice on the same shipped scenario, first without the library as a baseline and
// then with it. Comparing against the baseline proves that the library only adds an entry, without
// this test having to spell out the direct drives' entries.
TEST(ZeltoExampleServer, TheLibraryAddsTheRaidDriveAfterTheDirectOnes) {
    // The quick start's server, as scripts/run.sh runs it: the RAID drive
    // comes after the direct drives, whose entries stay as without the library.
    const expected::Drive raid = {kRaidIds, "Sim NVMe U.2 Drive 1.6TB", "SIMRAID000000000005", "1.0.0",
                                  "Sim RAID NVMe 3.2TB"};
    RunOptions withLibrary;
    withLibrary.files = {{"libstorelib.so", std::string(FAKE_STORELIB_DIR) + "/libstorelib.so"}};
    for (const char* run : {"-i", "-u"}) {
        SCOPED_TRACE(run);
        const std::string scenario = simserver::shippedScenario("example.scn");
        RunResult direct = simserver::runScenarioFile(scenario, {run});
        SKIP_WITHOUT_PRELOAD(direct);
        RunResult r = simserver::runScenarioFile(scenario, {run}, withLibrary);
        SKIP_WITHOUT_PRELOAD(r);
        const bool inventory = std::string(run) == "-i";
        const std::string& tail = inventory ? expected::kInvTail : expected::kUpdTail;
        // Guards the subtraction below: the sizes are unsigned, so an output shorter than the tail
        // would wrap around to a huge length.
        ASSERT_GT(direct.out.size(), tail.size());
        const std::string directEntries = direct.out.substr(0, direct.out.size() - tail.size());
        // The RAID entry has to sit between the direct entries and the closing tail. For the
        // update the reboot element follows it; for the inventory there is none.
        EXPECT_EQ(r.out, directEntries +
                             (inventory ? expected::inventoryEntry(raid)
                                        : expected::updateEntry(raid, true, kUpdated) +
                                              "<RebootRequired>1</RebootRequired>") +
                             tail);
        // The flashing of the direct drives must also be the same in both runs, and not just their
        // printed entries.
        EXPECT_EQ(simserver::linesStartingWith(r.endState, "firmware "),
                  simserver::linesStartingWith(direct.endState, "firmware "));
        // After -i the RAID drive has taken nothing; after -u it holds the 10240 bytes in 3 pieces
        // and one activation. Drive 9 stays at zero in both runs.
        EXPECT_EQ(r.file("pkg/" + fakestorelib::stateFileName("storelib")),
                  "controller 0 patrol=running patrol-mode=1\n"
                  "drive 0 5 image-bytes=" + std::string(inventory ? "0 pieces=0 activated=no activations=0"
                                                                   : "10240 pieces=3 activated=yes activations=1") +
                      "\ndrive 0 9 image-bytes=0 pieces=0 activated=no activations=0\n");
    }
}
