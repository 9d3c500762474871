// The real program in the simulated server with the stand-in storelib in its
// package directory: RAID drives listed and flashed, checked byte for byte.

#include <gtest/gtest.h>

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

std::string inventoryDevice(const std::string& ids, const std::string& display, const std::string& serial,
                            const std::string& version, const std::string& model) {
    return "<Device  " + ids + "  display=\"" + display + "\" enum = \"Serial Number: " + serial +
           "\" ><Application componentType=\"FRMW\"  version=\"" + version + "\"  display=\"" + model +
           "\"/></Device>";
}

const std::string kListedIds = "vendorID=\"1d79\" deviceID=\"a54\" subVendorID=\"1f3a\" subDeviceID=\"2b01\"";

std::string updateDevice(const std::string& serial, bool result, const std::string& message) {
    return "<Device  " + kListedIds + " display=\"Sim RAID NVMe 3.2TB\" enum = \"Serial Number: " + serial +
           "\" ><Application componentType=\"FRMW\" version=\"1.0.0\" display=\"SIM RAID 3.2TB\" ><SPStatus result "
           "= \"" + (result ? "true" : "false") + "\" ><Message id=\"0\" >" + message +
           "</Message></SPStatus></Application></Device>";
}

class ZeltoProgramTest : public ::testing::Test {
protected:
    /// Runs the program with the stand-in main library, its scenario and the package.
    RunResult run(const std::string& storelibScenario, const std::vector<std::string>& args, bool withLibrary = true) {
        files.write(fakestorelib::kScenarioFile, storelibScenario);
        files.write("package.xml", kPackage);
        RunOptions o;
        o.files = {{fakestorelib::kScenarioFile, files.file(fakestorelib::kScenarioFile)},
                   {"package.xml", files.file("package.xml")},
                   {"doRPM.sh", std::string(FAKE_STORELIB_DIR) + "/doRPM.sh"}};
        if (withLibrary) o.files.push_back({"libstorelib.so", std::string(FAKE_STORELIB_DIR) + "/libstorelib.so"});
        return simserver::runScenarioText("file payload/fw.bin bytes=5000\ntool rpm exit=0\n", args, o);
    }

    testsupport::ScratchDir files;
};

}  // namespace

TEST_F(ZeltoProgramTest, InventoryListsTheNVMeDrivesBehindBothControllers) {
    RunResult r = run(kTwoControllers, {"-i"});
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::kInvHead +
                         inventoryDevice(kListedIds, "Sim RAID NVMe 3.2TB", "RS0000000005", "1.0.0", "SIM RAID 3.2TB") +
                         inventoryDevice(kListedIds, "Sim RAID NVMe 3.2TB", "RS0000000006", "1.0.0", "SIM RAID 3.2TB") +
                         inventoryDevice("vendorID=\"144d\" deviceID=\"a80a\" subVendorID=\"1028\" subDeviceID=\"1f95\"",
                                         "Other NVMe 960GB", "S9ZZ7", "GDC7102Q", "Other NVMe 960GB") +
                         inventoryDevice(kListedIds, "Sim RAID NVMe 3.2TB", "RS0000000003", "1.0.0", "SIM RAID 3.2TB") +
                         inventoryDevice(kListedIds, "Sim RAID NVMe 3.2TB", "RS0000000004", "1.0.0", "SIM RAID 3.2TB") +
                         expected::kInvTail);
    // The install script ran once; it installed the utilities package, which the end removes again.
    EXPECT_EQ(r.file("pkg/rpm-calls.log"), "doRPM.sh\n");
    EXPECT_NE(r.endState.find("tool rpm -e vandrel-storelib-sysfs.x86_64\n"), std::string::npos) << r.endState;
    for (const fakestorelib::Call& c : fakestorelib::readCalls(r.workDir + "/pkg/" + fakestorelib::kCallLogFile))
        EXPECT_EQ(c.bad, "") << c.block;
}

TEST_F(ZeltoProgramTest, InventoryWithoutTheLibraryStillCompletes) {
    RunResult r = run(kTwoControllers, {"-i", "-d"}, false);
    SKIP_WITHOUT_PRELOAD(r);
    EXPECT_EQ(r.exitCode, "0");
    EXPECT_EQ(r.out, expected::kInvEmpty);
    EXPECT_NE(r.file("pkg/debug_inv.log").find("enumerateControllers: Storelib init failed, storlib errorCode = 32770"),
              std::string::npos);
}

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
    ASSERT_EQ(payload.size(), 5000u);
    EXPECT_EQ(r.file("pkg/" + fakestorelib::imageFileName("storelib", 0, 5)), payload);
    EXPECT_EQ(r.file("pkg/" + fakestorelib::imageFileName("storelib", 1, 4)), payload);
    fakestorelib::LibraryState s =
        fakestorelib::readState(r.workDir + "/pkg/" + fakestorelib::stateFileName("storelib"));
    EXPECT_EQ(s.drives["0/5"]["activated"], "yes");
    EXPECT_EQ(s.drives["1/4"]["activated"], "yes");
    EXPECT_EQ(s.drives["0/6"]["pieces"], "0");
    EXPECT_EQ(s.drives["1/3"]["activated"], "no");
    EXPECT_EQ(s.drives["0/7"]["pieces"], "0");  // not in the package
    EXPECT_EQ(s.controllers[0]["patrol"], "running");
    EXPECT_EQ(s.controllers[0]["patrol-mode"], "1");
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
