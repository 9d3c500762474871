// The inventory and update runs against doubles of the drive back ends and
// of the rollback step (FakeBackEnds.cpp).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "FakeBackEnds.h"
#include "LinuxImpl.h"
#include "NVMePCISSDInventory.h"
#include "NVMePCISSDUpdate.h"
#include "PlatformLayer.h"
#include "PlatformFakes.h"
#include "ExpectedDocuments.h"
#include "TestSupport.h"

namespace {

using namespace expected;

// The executable's directory is the scratch package directory; changing the
// working directory can be made to fail.
class PackagePlatform : public testsupport::ExeDirPlatform {
public:
    bool chdirFails = false;
    // While chdirFails is set the real call is skipped altogether, so the process stays in the
    // directory it was in.
    bool setCurrentDirectory(const std::string& dir) override {
        return !chdirFails && CLinuxImpl::setCurrentDirectory(dir);
    }
};

// Builds one canned record with fixed PCI numbers. The argument order of setPCIInfo shows in the
// expected XML: device a54, subsystem device 2f1, vendor 1b4b, subsystem vendor 1028. In the
// update document status 0 gives result "true" and status 1 gives "false".
CDeviceInfo drive(const std::string& model, int status, const std::string& message = "") {
    CDeviceInfo d;
    d.setPCIInfo(0xa54, 0x2f1, 0x1b4b, 0x1028);
    d.setDeviceName(model);
    d.setComponentType("FRMW");
    d.setDeviceType(CDeviceInfo::PCI_DEVICE);
    d.setDisplay(model);
    d.setVersion("1.0");
    d.setStatus(status);
    d.setErrorMsg(message);
    return d;
}

// The inventory form of drive(model, 0).
std::string inventoryForm(const std::string& model) {
    // The ids are lower-case hex without prefix or padding, so 0x2f1 reads "2f1". The comparison
    // is exact text: the double spaces before vendorID, version and display belong to this form
    // and differ from the update form.
    return "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\"  display=\"" +
           model + "\" ><Application componentType=\"FRMW\"  version=\"1.0\"  display=\"" + model +
           "\"/></Device>";
}

// The update form of drive(model, status, message).
std::string updateForm(const std::string& model, bool result, const std::string& message) {
    // Unlike the inventory form, this one has single spaces before display and version, and nests
    // the status and message inside Application.
    return "<Device  vendorID=\"1b4b\" deviceID=\"a54\" subVendorID=\"1028\" subDeviceID=\"2f1\" display=\"" +
           model + "\" ><Application componentType=\"FRMW\" version=\"1.0\" display=\"" + model +
           "\" ><SPStatus result = \"" + (result ? "true" : "false") + "\" ><Message id=\"0\" >" + message +
           "</Message></SPStatus></Application></Device>";
}

// An empty string on failure matches no scratch path, so the comparison fails instead of passing
// by accident.
std::string currentDir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// Each test gets its own package and start folders, and runs begin in the start folder. Keeping
// the two apart lets a test see whether a run moved to the executable's directory.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The doubles' state is shared by the whole process, so counts and records of an earlier
        // test would otherwise leak into this one.
        fakes::reset();
        platform.exeDir = pkg.path() + "/";
        previous = CPlatformLayer::setPlatformImpl(&platform);
    }
    // The platform object dies with the fixture, so the earlier implementation has to be put back
    // before that pointer dangles.
    void TearDown() override { CPlatformLayer::setPlatformImpl(previous); }

    /// Creates payload/ with the given entries (a name ending in "/" is a folder).
    void payload(const std::vector<std::string>& entries) {
        // mkdir fails on an existing folder, so a second call in one test needs the first folder
        // removed. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_EQ(mkdir(pkg.file("payload").c_str(), 0755), 0);
        for (const std::string& e : entries) {
            if (e.back() == '/')
                ASSERT_EQ(mkdir(pkg.file("payload/" + e).c_str(), 0755), 0);
            else
                pkg.write("payload/" + e, "image");
        }
    }

    /// Makes one run with the given output name; returns standard output and
    /// the number of records the run returned.
    template <class Run>
    std::string runOnce(const std::string& out, size_t* records, std::vector<CDeviceInfo*> (Run::*go)()) {
        // Capture starts before the run object is built and ends after it is destroyed, so output
        // from its constructor and destructor counts too.
        testing::internal::CaptureStdout();
        {
            Run run(out);
            // Only the size is taken out, while the run object still exists; the record pointers
            // never leave this scope.
            const size_t n = (run.*go)().size();
            if (records != nullptr) *records = n;
        }
        return testing::internal::GetCapturedStdout();
    }
    // With an empty name the document is expected on standard output; with a file name it goes to
    // that file and the returned text is empty.
    std::string update(const std::string& out = "", size_t* records = nullptr) {
        return runOnce<CNVMePCISSDUpdate>(out, records, &CNVMePCISSDUpdate::Update);
    }
    std::string inventory(const std::string& out = "", size_t* records = nullptr) {
        return runOnce<CNVMePCISSDInventory>(out, records, &CNVMePCISSDInventory::GetInventory);
    }

    /// The debug log of an update run made in a child process.
    std::string updateLog() {
        // What the child does to the doubles' counters, events and working directory does not
        // reach the test's own process. Canned values set before the call are still seen by the
        // child.
        return testsupport::logOf([this] {
            testsupport::WorkingDir here(start.path());
            update();
        });
    }

    fakes::State& fake = fakes::state();
    testsupport::ScratchDir pkg;
    testsupport::ScratchDir start;
    // Declared after start because it is initialised from that folder's path, and so destroyed
    // before it.
    testsupport::WorkingDir cwd{start.path()};
    PackagePlatform platform;
    IPlatformImpl* previous = nullptr;
};

}  // namespace

TEST_F(RunTest, InventoryWithoutDrivesWritesTheBareDocument) {
    EXPECT_EQ(inventory(), kInvEmpty);
    EXPECT_EQ(inventory(start.file("inv.xml")), "");
    EXPECT_EQ(start.read("inv.xml"), kInvEmpty);
}

// The event list pins the order: both back ends exist before either is asked, and the direct one
// is released first, not in reverse order of construction.
TEST_F(RunTest, InventoryListsDirectDrivesFirstThenRaidDrives) {
    fake.direct.records = {drive("D1", 0), drive("D2", 0)};
    fake.raid.records = {drive("R1", 0)};
    size_t records = 0;
    EXPECT_EQ(inventory("", &records),
              kInvHead + inventoryForm("D1") + inventoryForm("D2") + inventoryForm("R1") + kInvTail);
    EXPECT_EQ(records, 3u);
    EXPECT_EQ(fake.events, (std::vector<std::string>{"direct+", "raid+", "direct.discover", "raid.discover",
                                                     "direct-", "raid-"}));
    // Counts only go up, so a zero sum proves that neither back end was asked to update.
    EXPECT_EQ(fake.direct.updateCalls + fake.raid.updateCalls, 0);
}

TEST_F(RunTest, PayloadFolderNotHoldingExactlyOneEntryTouchesNoDrive) {
    // The doubles stand ready to report a successful update, so a run that wrongly reached them
    // would show in the counts and the document.
    fake.direct.records = {drive("D1", 0, "Firmware update is successful.")};
    fake.direct.updated = true;
    // Covers an empty folder, two files, and a file beside a folder; the last shows that a
    // subfolder counts as an entry.
    const std::vector<std::vector<std::string>> cases = {{}, {"a.bin", "b.bin"}, {"a.bin", "sub/"}};
    // No payload folder at all.
    EXPECT_EQ(update(), kPayloadError);
    for (const auto& entries : cases) {
        payload(entries);
        size_t records = 0;
        EXPECT_EQ(update("", &records), kPayloadError);
        // No back end was called, so this single record comes from the run itself and carries the
        // payload error.
        EXPECT_EQ(records, 1u);
        // Clears the way for the next case, whose payload() creates the folder anew.
        ASSERT_EQ(system(("rm -rf " + pkg.file("payload")).c_str()), 0);
    }
    EXPECT_EQ(fake.direct.updateCalls + fake.raid.updateCalls + fake.rollback.calls, 0);
    EXPECT_EQ(currentDir(), start.path());
}

// A single entry is accepted even when it is a folder, and its path is handed on without a
// trailing slash. With no records from either back end the document says that nothing was found,
// and the run stays in its starting directory.
TEST_F(RunTest, LoneSubfolderIsThePayloadOfBothBackEnds) {
    payload({"sub/"});
    EXPECT_EQ(update(), kNotFound);
    EXPECT_EQ(fake.direct.payload, pkg.path() + "/payload/sub");
    EXPECT_EQ(fake.raid.payload, pkg.path() + "/payload/sub");
    EXPECT_EQ(fake.rollback.calls, 0);
    EXPECT_EQ(currentDir(), start.path());
}

// Both back ends keep their default of not updated, so failed records are listed but neither the
// rollback step nor the change of directory follows.
TEST_F(RunTest, NoUpdatedDriveMeansNoRollbackStep) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 1, "ERROR: Failed to Update Firmware")};
    fake.raid.records = {drive("R1", 1, "ERROR: Failed to activate Firmware")};
    EXPECT_EQ(update(), kUpdHead + updateForm("D1", false, "ERROR: Failed to Update Firmware") +
                            updateForm("R1", false, "ERROR: Failed to activate Firmware") + kUpdTail);
    EXPECT_EQ(fake.rollback.calls, 0);
    EXPECT_EQ(currentDir(), start.path());
}

TEST_F(RunTest, UpdatedDriveLeadsToOneRollbackStepInTheExecutablesDirectory) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 0, "Firmware update is successful.")};
    // One record with this flag is enough for the RebootRequired element, which stands after the
    // last device and before the tail.
    fake.direct.records[0].setRebootRequired(true);
    fake.direct.updated = true;
    fake.raid.records = {drive("R1", 1, "ERROR: Failed to activate Firmware")};
    size_t records = 0;
    EXPECT_EQ(update(start.file("out.xml"), &records), "");
    EXPECT_EQ(records, 2u);
    EXPECT_EQ(start.read("out.xml"), kUpdHead + updateForm("D1", true, "Firmware update is successful.") +
                                         updateForm("R1", false, "ERROR: Failed to activate Firmware") +
                                         "<RebootRequired>1</RebootRequired>" + kUpdTail);
    EXPECT_EQ(fake.direct.payload, pkg.path() + "/payload/fw.bin");
    EXPECT_EQ(fake.rollback.calls, 1);
    // The rollback step gets the same full path as the back ends, as a list of one.
    EXPECT_EQ(fake.rollback.files, (std::list<std::string>{pkg.path() + "/payload/fw.bin"}));
    EXPECT_FALSE(fake.rollback.coldPowerCycle);
    EXPECT_EQ(fake.rollback.workingDirectory, pkg.path());
    // The run does not change back after the rollback step, so a relative path used from here on
    // resolves in the package folder.
    EXPECT_EQ(currentDir(), pkg.path());
    // Rollback comes after both updates, even though the direct one already succeeded, and before
    // either back end is released.
    EXPECT_EQ(fake.events, (std::vector<std::string>{"direct+", "raid+", "direct.update", "raid.update", "rollback",
                                                     "direct-", "raid-"}));
}

// The document is complete before the step starts, so a step that never
// returns (stopped, killed) leaves the drive results; it is written once.
TEST_F(RunTest, UpdateDocumentIsWrittenBeforeTheRollbackStep) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 0, "Firmware update is successful.")};
    fake.direct.updated = true;
    const std::string doc = kUpdHead + updateForm("D1", true, "Firmware update is successful.") + kUpdTail;
    fake.rollback.documentPath = start.file("out.xml");
    EXPECT_EQ(update(start.file("out.xml")), "");
    EXPECT_EQ(fake.rollback.calls, 1);
    EXPECT_EQ(fake.rollback.documentAtCall, doc);
    EXPECT_EQ(start.read("out.xml"), doc);
    // Standard output: once, the same bytes, also when the step throws.
    fake.rollback.mode = fakes::Rollback::ThrowOther;
    EXPECT_EQ(update(), doc);
    // A file that cannot be opened: standard output, as before.
    EXPECT_EQ(update(start.file("missing/out.xml")), doc);
}

// The direct back end reports no update here, so either result alone is enough to start the step.
TEST_F(RunTest, RaidUpdateAloneAlsoStartsTheRollbackStep) {
    payload({"fw.bin"});
    fake.raid.records = {drive("R1", 0, "Firmware update is successful.")};
    fake.raid.updated = true;
    update();
    EXPECT_EQ(fake.rollback.calls, 1);
}

TEST_F(RunTest, ColdPowerCycleIsAskedOnceWhateverTheNumberOfDrives) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 0), drive("D2", 0), drive("D3", 0)};
    // Two of three drives ask for the cold cycle and the first does not: the requests are combined
    // into one flag on a single call.
    fake.direct.records[1].setColdPowerCycleRequired(true);
    fake.direct.records[2].setColdPowerCycleRequired(true);
    fake.direct.updated = true;
    update();
    EXPECT_EQ(fake.rollback.calls, 1);
    EXPECT_TRUE(fake.rollback.coldPowerCycle);
}

// Whatever the rollback step does, the document stays as the back ends left it.
TEST_F(RunTest, RollbackOutcomeIsOnlyLogged) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 0, "Firmware update is successful.")};
    fake.direct.updated = true;
    // One expected document serves all the cases, since a rollback failure must not change a
    // drive's reported success.
    const std::string doc = kUpdHead + updateForm("D1", true, "Firmware update is successful.") + kUpdTail;
    // Each case names text the log must contain and text it must not, so a failure logged along
    // the wrong path is caught as well.
    struct Case {
        fakes::Rollback::Mode mode;
        int code;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    // The final error line prints the code in hex: 69 appears as 45 and 20 as 14, while the line
    // for the caught code prints 20 in decimal. An unknown exception carries no code and ends as
    // ffffffff, which is -1 in 32 bits.
    const Case cases[] = {
        {fakes::Rollback::Return, 0, {"updateDevices(): Populating the rollback partition is success"},
         {"ERROR: Populating", "PopulateRollbackPartition failure"}},
        {fakes::Rollback::Return, 69,
         {"CNVMePCISSDUpdate::populateRollPartition() pRollBackPopulator.PopulateRollbackPartition failure",
          "ERROR: Populating the rollback partition is failed with error code 45\n"},
         {"rollback partition is success"}},
        {fakes::Rollback::ThrowCode, 20,
         {"Error Code receivie from PIVR is 20\n",
          "ERROR: Caught exception in CNVMePCISSDUpdate::populateRollPartition()",
          "ERROR: Populating the rollback partition is failed with error code 14\n"},
         {"PopulateRollbackPartition failure"}},
        {fakes::Rollback::ThrowOther, 0,
         {"ERROR: Caught an unknown exception in CNVMePCISSDUpdate::populateRollPartition()",
          "ERROR: Populating the rollback partition is failed with error code ffffffff\n"},
         {"PopulateRollbackPartition failure"}},
    };
    for (const Case& c : cases) {
        fake.rollback.mode = c.mode;
        fake.rollback.code = c.code;
        const std::string log = updateLog();
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const std::string& text : c.absent) EXPECT_EQ(log.find(text), std::string::npos) << text;
        // An earlier in-process run may have left the process in the package folder, so each
        // document check starts again from the start folder.
        testsupport::WorkingDir back(start.path());
        EXPECT_EQ(update(), doc);
    }
}

// When the directory cannot be changed, the step is never called and the log shows ffffffff, the
// same value as for an unknown exception. The document still reports the drive as updated.
TEST_F(RunTest, FailedChangeOfDirectorySkipsTheRollbackStep) {
    payload({"fw.bin"});
    fake.direct.records = {drive("D1", 0, "Firmware update is successful.")};
    fake.direct.updated = true;
    platform.chdirFails = true;
    const std::string log = updateLog();
    EXPECT_NE(log.find("ERROR: SetCurrentDirectory failed: Unable to set current Directory"), std::string::npos);
    EXPECT_NE(log.find("ERROR: Populating the rollback partition is failed with error code ffffffff"),
              std::string::npos);
    EXPECT_EQ(update(), kUpdHead + updateForm("D1", true, "Firmware update is successful.") + kUpdTail);
    EXPECT_EQ(fake.rollback.calls, 0);
    EXPECT_EQ(currentDir(), start.path());
}

TEST_F(RunTest, UpdateLogTellsPayloadAndBackEndResults) {
    // The first run has no payload folder, which is logged with the same text as too many entries.
    std::string log = updateLog();
    EXPECT_NE(log.find("getPayloadPath: Zero or more than one payload file found\n"), std::string::npos);
    EXPECT_NE(log.find("updateDevices(): Payload directory mismatch\n"), std::string::npos);

    payload({"fw.bin"});
    // Only the RAID side reports an update, so the log must show 0 and then 1; swapped or merged
    // results would not match.
    fake.raid.updated = true;
    fake.direct.records = {drive("D1", 0)};
    // The flag sits on a record of the back end that reported no update, so the cold power cycle
    // line depends on the records and not on that result.
    fake.direct.records[0].setColdPowerCycleRequired(true);
    log = updateLog();
    EXPECT_NE(log.find("getPayloadPath: Payload file name is: " + pkg.path() + "/payload/fw.bin\n"),
              std::string::npos);
    EXPECT_NE(log.find("update result = 0\nupdateDevices(): ZELTO attached NVMe PCISSD update result = 1\n"),
              std::string::npos);
    EXPECT_NE(log.find("updateDevices(): At lease one NVMe PCISSD disk firmware update requires cold powerCycle.\n"),
              std::string::npos);
    EXPECT_NE(log.find("updateDevices(): At lease one NVMe PCISSD disk firmware update is successful. Rollback is "
                       "mandatory now\n"),
              std::string::npos);
}

TEST_F(RunTest, UnusedHelpersOfTheUpdateRun) {
    CNVMePCISSDUpdate run("");
    std::string message;
    // The text comes back both as the return value and through the reference, so both are checked.
    EXPECT_EQ(run.mapErrorCodeToMessage(55, message), "Zenquil Controller is disabled on your system.");
    EXPECT_EQ(message, "Zenquil Controller is disabled on your system.");
    EXPECT_EQ(run.mapErrorCodeToMessage(20, message), "The firmware update failed");

    std::string path;
    std::list<std::string> files;
    // Without a payload folder the result is 1; once it holds one file the result is 0 and the
    // path is filled in.
    EXPECT_EQ(run.getPayloadFiles(path, files), 1);
    payload({"fw.bin"});
    EXPECT_EQ(run.getPayloadFiles(path, files), 0);
    EXPECT_EQ(path, pkg.path() + "/payload/fw.bin");

    bool powerCycle = false;
    EXPECT_EQ(run.populateRollbackPartition(files, false, powerCycle), 0);
    // The double leaves the flag alone when no cold cycle is asked for, so the change from false
    // to true is made by the method under test.
    EXPECT_TRUE(powerCycle);
    fake.rollback.powerCycleAccepted = false;
    fake.rollback.code = 69;
    // With a cold cycle asked for, the double's refusal reaches the caller's flag and its code 69
    // is returned unchanged.
    EXPECT_EQ(run.populateRollbackPartition(files, true, powerCycle), 69);
    EXPECT_FALSE(powerCycle);
    EXPECT_EQ(fake.rollback.calls, 2);
}
