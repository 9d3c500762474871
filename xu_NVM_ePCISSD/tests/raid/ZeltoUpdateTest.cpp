// Firmware update of the NVMe drives behind ZELTO controllers, through the
// loader and the stand-in storelib: checks, patrol read, WRITE BUFFER.

#include <iterator>

#include "ZeltoTestSupport.h"

using namespace zeltotest;
using ZELTO_ATTACHED::NVMEZELTOAdapter;

namespace {

// Records are compared whole with these texts, so a change of a single character in the program's
// wording, spelling and final full stop included, has to be made here as well.
const char* const kSuccess = "Firmware update is successful.";
const char* const kUpdateFailed = "ERROR: Failed to Update Firmware";
const char* const kActivateFailed = "ERROR: Failed to activate Firmware";
const char* const kRetrieval = "The operation was aborted because retrieving the logical drives status failed.";
const char* const kCopyback =
    "The operation was aborted because a drive is running a copyback. Please retry the update again after the "
    "copyback is complete.";
const char* const kLocked =
    "The operation failed due to the occurrence of an unspecified error. Run diagnostics to verify configuration "
    "and try again.";
const char* const kDegraded = "The operation was aborted because one or more logical drives are in a degraded state.";
const char* const kPartial =
    "The operation was aborted because one or more logical drives are in a partially degraded state.";
const char* const kReconfigured = "The operation was aborted because one or more logical drives are being reconfigured.";
const char* const kBgi =
    "The operation was aborted because a logical drive is running background init. Please retry the update after "
    "the background init is complete.";
const char* const kCc = "The operation was aborted because consistency check is running.";
const char* const kNotStopped =
    "The operation was aborted because patrol read could not be stopped. Please retry the update again.";
const char* const kNotDisabled =
    "The operation was aborted because patrol read was not able to be dissabled for firmware update.";

// A test scripts controllers, drives and failing calls in a scenario text, lets update() run the
// adapter over it and then judges the outcome from three sides: the records, the call log
// (count(), callNames(), cdbs()) and the state the library leaves behind (state(), image()). The
// scenario has to be written before update(); log and state are read after it, once the adapter
// has been destroyed.
class ZeltoUpdateTest : public ZeltoTest {
protected:
    /// Runs one update with a fresh back end (destroyed afterwards, so the
    /// libraries have exited); returns its result.
    bool update(Records& records, std::string payload) {
        // Several tests call update() in a loop on the same directory. Without this removal the
        // calls of an earlier case would still be in the log, and exact counts such as "no
        // download" would fail.
        fs::remove(m_dir / fakestorelib::kCallLogFile);
        NVMEZELTOAdapter adapter;
        return adapter.UpdateZeltoRAIDNVMeDevices(records.list, payload);
    }

    /// The CDBs of every WRITE BUFFER of a kind ("download", "activate") sent to a drive, in hex.
    std::vector<std::string> cdbs(const std::string& kind, uint16_t dev) const {
        std::vector<std::string> found;
        for (const Call& c : calls()) {
            // The whole name has to match, controller 0 included, so calls to drives on other
            // controllers are left out. The device id is written in decimal: 0x0105 is looked up
            // as "download c0 d261".
            if (callName(c) != kind + " c0 d" + std::to_string(dev)) continue;
            std::vector<uint8_t> header = c.input;
            header.resize(SL_SCSI_HEADER_SIZE, 0);  // the log leaves trailing zeros out
            // The CDB is the ten bytes from offset 12, so bytes 12 to 21 must exist. The resize
            // above provides them when the logged input is shorter, as with an activation, whose
            // CDB is 3b 0f followed by eight zero bytes. Each entry has 20 hex digits.
            found.push_back(fakestorelib::toHex(header.data() + 12, 10));
        }
        return found;
    }
    std::vector<std::string> pieceCdbs(uint16_t dev) const { return cdbs("download", dev); }
};

}  // namespace

// Device id 0x0105 is 261, more than one byte holds, so an id cut to its low eight bits would show
// up as drive 5. Drive 9 is SAS and drive 7 is not in the package, which leaves two records in
// controller order. The controllers start with different patrol-read states, so the restore has to
// put back what each one had and cannot pass by writing one fixed setting.
TEST_F(ZeltoUpdateTest, FlashesEveryListedDriveAndRestoresPatrolRead) {
    writeScenario(std::string("controller 0 patrol=running patrol-mode=1\n") + "drive 0x0105 " + kListed +
                  " model=\"A\"\n" + "drive 9 kind=sas\n" + "drive 7 vendor=0x144d model=\"unlisted\"\n" +
                  "controller 1 patrol=stopped patrol-mode=0\n" + "drive 3 " + kListed + " model=\"B\"\n");
    // One byte more than a 4096-byte piece, which forces a second download of a single byte.
    const std::string payload = writePayload(4097);
    Records records;
    EXPECT_TRUE(update(records, payload));

    ASSERT_EQ(records.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].getStatus(), DEVICE_STATUS_SUCCESS);
        EXPECT_EQ(records[i].getErrorMsg(), kSuccess);
        EXPECT_TRUE(records[i].getRebootRequired());
    }
    EXPECT_EQ(records[0].getDeviceName(), "A");
    EXPECT_EQ(records[1].getDeviceName(), "B");

    fakestorelib::LibraryState s = state();
    EXPECT_EQ(s.drives["0/261"]["activated"], "yes");
    EXPECT_EQ(s.drives["1/3"]["activated"], "yes");
    EXPECT_EQ(s.drives["0/7"]["pieces"], "0");
    EXPECT_EQ(image(0, 0x0105), payloadText(payload));
    EXPECT_EQ(image(1, 3), payloadText(payload));
    EXPECT_EQ(s.controllers[0]["patrol"], "running");
    EXPECT_EQ(s.controllers[0]["patrol-mode"], "1");
    EXPECT_EQ(s.controllers[1]["patrol"], "stopped");
    EXPECT_EQ(s.controllers[1]["patrol-mode"], "0");

    // The first drive: checks, patrol read stopped and disabled on every
    // controller, download, activate, patrol read restored.
    std::vector<std::string> first = callNamesFrom("pd-progress c0 d261");
    // The 23 names are 3 checks of the drive, 4 calls that stop patrol read, 7 that disable it, 3
    // WRITE BUFFERs and 6 that restore the properties. Controller 1 has no pr-stop because its
    // patrol read was not running, yet it is disabled like controller 0. A shorter log would be
    // padded with empty names here and fail the comparison.
    first.resize(23);
    EXPECT_EQ(first, (std::vector<std::string>{
                         "pd-progress c0 d261", "pd-info c0 d261", "ld-of-pd c0 d261",
                         "ctrl-list", "pr-status c0", "pr-stop c0", "pr-status c1",
                         "ctrl-list", "pr-get c0", "ctrl-props c0", "pr-set c0", "pr-get c1", "ctrl-props c1",
                         "pr-set c1",
                         "download c0 d261", "download c0 d261", "activate c0 d261",
                         "ctrl-props c0", "pr-get c0", "pr-set c0", "ctrl-props c1", "pr-get c1", "pr-set c1"}));
    // Patrol read is started again after the properties are written back, beyond the 23 names
    // compared above.
    EXPECT_EQ(callNamesFrom("pr-start c0").front(), "pr-start c0");
    // After the opcode 3b and the mode byte come a buffer id, a three-byte offset, a three-byte
    // length and a control byte. The second CDB reads offset 001000 and length 000001: one byte at
    // 4096. The activation has mode 0f with offset and length zero.
    EXPECT_EQ(pieceCdbs(0x0105), (std::vector<std::string>{"3b0e0000000000100000", "3b0e0000100000000100"}));
    EXPECT_EQ(cdbs("activate", 0x0105), (std::vector<std::string>{"3b0f0000000000000000"}));
    EXPECT_TRUE(malformed().empty()) << ::testing::PrintToString(malformed());
    EXPECT_TRUE(hasDebugLine("UpdateZeltoRAIDNVMeDevices: No of drives succesfully updated =  2"));
    EXPECT_TRUE(hasDebugLine("writeBuffer: number of chunks = 2"));
    EXPECT_TRUE(hasDebugLine("stopPatrolRead: Found patrol read running on ctrlID = 0"));
}

// Several cases set more than one condition to pin down which message wins. Copyback comes before
// the security lock, the lock before any logical-drive state, a degraded state before a
// reconstruction or consistency check, and the reconstruct flag before a background init. The
// consistency check gives way to both background init and a running reconstruction. A drive is
// judged by the logical drives it belongs to: with lds=4, the degraded ld 1 does not hold it back.
TEST_F(ZeltoUpdateTest, BackgroundOperationsStopTheDrive) {
    struct Case {
        const char* name;
        const char* drive;  // fields of drive 5
        const char* lds;    // logical-drive lines of controller 0
        const char* fail;   // scripted failures
        const char* message;  // null: the drive is updated
    } cases[] = {
        {"copyback", "copyback=yes", "", "", kCopyback},
        {"copyback wins over the lock", "copyback=yes locked=yes lds=1", "ld 1 state=degraded\n", "", kCopyback},
        {"security-locked", "locked=yes lds=1", "ld 1 state=degraded\n", "", kLocked},
        {"in no logical drive", "", "", "", nullptr},
        {"empty logical-drive list", "lds=none", "", "", nullptr},
        {"degraded", "lds=1", "ld 1 state=degraded progress=cc\n", "", kDegraded},
        {"partially degraded", "lds=1", "ld 1 state=partially-degraded reconstruct=1\n", "", kPartial},
        {"reconstruction active", "lds=1", "ld 1 reconstruct=1 progress=bgi\n", "", kReconfigured},
        {"background init wins over consistency check", "lds=1", "ld 1 progress=cc,bgi\n", "", kBgi},
        {"reconstruction running wins over consistency check", "lds=1", "ld 1 progress=cc,recon\n", "", kReconfigured},
        {"consistency check", "lds=1", "ld 1 state=3 progress=cc\n", "", kCc},
        {"second logical drive", "lds=1,2", "ld 1\nld 2 progress=cc\n", "", kCc},
        {"logical drive of another state", "lds=4", "ld 1 state=degraded\nld 4 state=9\n", "", nullptr},
        {"optimal logical drives", "lds=1,2", "ld 1\nld 2 state=optimal\n", "", nullptr},
        {"drive progress failing", "", "", "fail type=2 cmd=7 rc=0x8010\n", kRetrieval},
        {"drive information failing", "", "", "fail type=2 cmd=0 nth=2 rc=0x8010\n", kRetrieval},
        {"membership failing", "lds=1", "ld 1\n", "fail type=2 cmd=0x10 rc=0x8010\n", kRetrieval},
        {"logical-drive list failing", "lds=1", "ld 1\n", "fail type=1 cmd=0x0D rc=0x8010\n", kRetrieval},
        {"logical-drive information failing", "lds=1", "ld 1\n", "fail type=3 cmd=0 rc=0x8010\n", kRetrieval},
        {"logical-drive progress failing", "lds=1", "ld 1\n", "fail type=3 cmd=8 ld=1 rc=0x8010\n", kRetrieval},
    };
    const std::string payload = writePayload(100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scripted failure goes last. In the drive-information case it needs nth=2, because
        // discovery has already asked for the information of drive 5 once; failing that first call
        // would hit the listing and not the check under test.
        writeScenario(std::string("controller 0 patrol=running patrol-mode=1\n") + c.lds + "drive 5 " + kListed +
                      " " + c.drive + "\n" + c.fail);
        Records records;
        // With a single listed drive the return value is that drive's own outcome. With more
        // drives one success is enough, as DownloadAndActivationFailures shows.
        EXPECT_EQ(update(records, payload), c.message == nullptr);
        // ASSERT ends the test on a wrong count, since the lines below index records[0].
        ASSERT_EQ(records.size(), 1u);
        if (c.message == nullptr) {
            EXPECT_EQ(records[0].getStatus(), DEVICE_STATUS_SUCCESS);
            EXPECT_EQ(state().drives["0/5"]["activated"], "yes");
            continue;
        }
        EXPECT_EQ(records[0].getStatus(), DEVICE_STATUS_FAILED);
        EXPECT_EQ(records[0].getErrorMsg(), c.message);
        EXPECT_FALSE(records[0].getRebootRequired());
        EXPECT_TRUE(hasDebugLine(std::string("UpdateZeltoRAIDNVMeDevices: checkBackGroundIOOperations returned false "
                                             "with error= ") +
                                 c.message));
        // Refused before anything changes: no patrol read, no WRITE BUFFER.
        EXPECT_EQ(count("ctrl-list"), 0);
        EXPECT_EQ(count("download c0 d5") + count("activate c0 d5"), 0);
        EXPECT_EQ(state().controllers[0]["patrol"], "running");
        EXPECT_TRUE(malformed().empty()) << ::testing::PrintToString(malformed());
    }
}

// The failures move along the sequence of listing controllers, reading the status, stopping,
// reading properties and writing them. The code 0x801A from the controller list lets the update go
// on, while 0x8010 refuses the drive. A controller whose own properties cannot be read is skipped
// without refusing the drive. When a step after the stop fails, patrol read is already halted, so
// the restore has to run for a refused drive too.
TEST_F(ZeltoUpdateTest, PatrolReadSteps) {
    struct Case {
        const char* name;
        const char* fail;
        const char* message;  // null: updated
        int downloads;
        const char* mode;     // patrol-read mode of controller 0 afterwards
    } cases[] = {
        {"controller list has nothing to report", "fail type=0 cmd=3 rc=0x801A\n", nullptr, 1, "1"},
        {"controller list failing", "fail type=0 cmd=3 rc=0x8010\n", kRetrieval, 0, "1"},
        {"status failing", "fail type=1 cmd=0x0E rc=0x8010\n", kRetrieval, 0, "1"},
        {"stop failing", "fail type=1 cmd=0x12 rc=0x8010\n", kNotStopped, 0, "1"},
        {"properties failing after the stop", "fail type=1 cmd=0x0F rc=0x8010\n", kRetrieval, 0, "1"},
        {"controller properties failing: controller skipped", "fail type=1 cmd=1 nth=1 rc=0x8010\n", nullptr, 1,
         "1"},
        {"writing the properties failing", "fail type=1 cmd=0x10 rc=0x8010\n", kNotDisabled, 0, "1"},
    };
    const std::string payload = writePayload(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids 0 and 2 leave a gap, so code that took the position in the list for the
        // controller id would miss the second controller.
        writeScenario(std::string("controller 0 patrol=running patrol-mode=1\n") + "drive 5 " + kListed + "\n" +
                      "controller 2 patrol=running patrol-mode=2\n" + c.fail);
        Records records;
        EXPECT_EQ(update(records, payload), c.message == nullptr);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].getErrorMsg(), c.message == nullptr ? kSuccess : c.message);
        // Ten bytes fit in one piece: an updated drive shows one download, a refused one none.
        EXPECT_EQ(count("download c0 d5"), c.downloads);
        if (c.message != nullptr) {
            EXPECT_TRUE(hasDebugLine(std::string("UpdateZeltoRAIDNVMeDevices: preUpdateAction failed with error= ") +
                                     c.message));
        }
        // Whatever the program stopped or disabled runs again afterwards.
        fakestorelib::LibraryState s = state();
        EXPECT_EQ(s.controllers[0]["patrol"], "running");
        EXPECT_EQ(s.controllers[0]["patrol-mode"], c.mode);
        EXPECT_EQ(s.controllers[2]["patrol"], "running");
        EXPECT_EQ(s.controllers[2]["patrol-mode"], "2");
        EXPECT_EQ(count("pr-set c2"), 0);  // already disabled: neither rewritten nor recorded
        EXPECT_TRUE(malformed().empty()) << ::testing::PrintToString(malformed());
    }
}

// Patrol read is stopped and restored around each drive and not once around the whole run, so two
// drives on one controller go through the cycle twice.
TEST_F(ZeltoUpdateTest, TwoDrivesOnOneControllerRestoreEveryRecordedEntry) {
    writeScenario(std::string("controller 0 patrol=running patrol-mode=3\n") + "drive 5 " + kListed + "\n" +
                  "drive 6 " + kListed + "\n");
    Records records;
    EXPECT_TRUE(update(records, writePayload(8192)));
    ASSERT_EQ(records.size(), 2u);
    // The second stop is needed because the restore after the first drive has started patrol read
    // again.
    EXPECT_EQ(count("pr-stop c0"), 2);
    // Before each drive one disable; after the first one restore, after the second two.
    EXPECT_EQ(count("pr-set c0"), 2 + 1 + 2);
    EXPECT_EQ(count("pr-start c0"), 1 + 2);
    // 8192 bytes make two full pieces, the second at offset 001000 with length 001000, and no
    // empty third one.
    EXPECT_EQ(pieceCdbs(5), (std::vector<std::string>{"3b0e0000000000100000", "3b0e0000100000100000"}));
    fakestorelib::LibraryState s = state();
    EXPECT_EQ(s.controllers[0]["patrol"], "running");
    EXPECT_EQ(s.controllers[0]["patrol-mode"], "3");
    EXPECT_TRUE(malformed().empty()) << ::testing::PrintToString(malformed());
}

// The offset field of the CDB has 24 bits, so the last full piece it can address starts at fff000
// and ends at 16 MiB exactly. One byte more would need offset 1000000, which does not fit. An
// empty image has no piece to send. Both are refused up front, before the drive is checked or
// patrol read touched.
TEST_F(ZeltoUpdateTest, ImagesTheDownloadCannotCarrySendNothing) {
    struct Case {
        const char* name;
        long long size;
        bool updated;
    } cases[] = {
        {"empty", 0, false},
        {"one byte over 16 MiB", 16777217, false},
        {"exactly 16 MiB", 16777216, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The large image gives 4096 download calls to log. For a CDB, cdbs() needs the first 22
        // bytes of an input, well under the max=80 set here.
        writeScenario(std::string("log-input max=80\ncontroller 0 patrol=running patrol-mode=1\n") + "drive 5 " +
                      kListed + "\n");
        Records records;
        EXPECT_EQ(update(records, writeSparsePayload(c.size)), c.updated);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].getErrorMsg(), c.updated ? kSuccess : kUpdateFailed);
        if (c.updated) {
            EXPECT_EQ(count("download c0 d5"), 4096);
            // Piece 4096 starts at 16777216 - 4096 = 16773120, which is fff000 in hex.
            EXPECT_EQ(pieceCdbs(5).back(), "3b0e00fff00000100000");
            EXPECT_EQ(state().drives["0/5"]["image-bytes"], "16777216");
        } else {
            // Discovery only: no check, no patrol read, no WRITE BUFFER.
            EXPECT_EQ(callNames(), (std::vector<std::string>{"init", "pd-list c0", "pd-info c0 d5", "identify c0",
                                                             "exit"}));
            EXPECT_FALSE(records[0].getRebootRequired());
        }
    }
}

// The 5000 bytes go out as 4096 and 904, so on drive 5 the calls of type 6 are download, download,
// activate, and nth=3 hits the activation. A refused call is still counted, hence 2 downloads when
// the second piece fails. A failed piece ends the drive's update without an activation. CHECK
// CONDITION is the SCSI status of the drive and has to count as a failure just like a storelib
// return code.
TEST_F(ZeltoUpdateTest, DownloadAndActivationFailures) {
    struct Case {
        const char* name;
        const char* fail;  // for drive 5; drive 6 behind it is always flashed
        const char* message;
        int downloads;
        int activates;
    } cases[] = {
        {"second piece refused by storelib", "fail type=6 cmd=0 dev=5 nth=2 rc=0x8010\n", kUpdateFailed, 2, 0},
        {"first piece with CHECK CONDITION", "fail type=6 cmd=0 dev=5 nth=1 scsi=2\n", kUpdateFailed, 1, 0},
        {"activation refused by storelib", "fail type=6 cmd=0 dev=5 nth=3 rc=0x8010\n", kActivateFailed, 2, 1},
        {"activation with CHECK CONDITION", "fail type=6 cmd=0 dev=5 nth=3 scsi=2\n", kActivateFailed, 2, 1},
    };
    const std::string payload = writePayload(5000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeScenario(std::string("controller 0 patrol=running patrol-mode=1\n") + "drive 5 " + kListed + "\n" +
                      "drive 6 " + kListed + "\n" + c.fail);
        Records records;
        // The success of drive 6 makes the whole update return true although drive 5 failed.
        EXPECT_TRUE(update(records, payload));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].getStatus(), DEVICE_STATUS_FAILED);
        EXPECT_EQ(records[0].getErrorMsg(), c.message);
        EXPECT_FALSE(records[0].getRebootRequired());
        EXPECT_EQ(count("download c0 d5"), c.downloads);
        EXPECT_EQ(count("activate c0 d5"), c.activates);
        EXPECT_EQ(records[1].getErrorMsg(), kSuccess);
        // A complete image on drive 6 shows that the failure of drive 5 neither ends the run nor
        // carries an offset over to the next drive.
        EXPECT_EQ(image(0, 6), payloadText(payload));
        fakestorelib::LibraryState s = state();
        EXPECT_EQ(s.drives["0/5"]["activated"], "no");
        EXPECT_EQ(s.drives["0/6"]["activated"], "yes");
        EXPECT_EQ(s.controllers[0]["patrol"], "running");
        EXPECT_EQ(s.controllers[0]["patrol-mode"], "1");
    }
    // Checked after the loop, when the case that ran last is an activation failure.
    EXPECT_TRUE(hasDebugLine("UpdateZeltoRAIDNVMeDevices: Failed to activate firmware for CtrlId = 0 deviceId = 5"));
}

// Both cases return false with no records; the debug line is what tells "no NVMe drive at all"
// from "a drive, but none the package lists".
TEST_F(ZeltoUpdateTest, NothingToUpdate) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* line;
    } cases[] = {
        {"no drive", "controller 0\n", "UpdateZeltoRAIDNVMeDevices: No NVME devices behind ZELTO"},
        {"no drive the package lists", "controller 0\ndrive 5 vendor=0x144d\n",
         "UpdateZeltoRAIDNVMeDevices: No device match with package.xml "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeScenario(c.scenario);
        Records records;
        EXPECT_FALSE(update(records, writePayload(10)));
        EXPECT_EQ(records.size(), 0u);
        EXPECT_TRUE(hasDebugLine(c.line));
        // Counts cannot be negative, so a sum of zero means that neither call was made.
        EXPECT_EQ(count("ctrl-list") + count("pd-progress c0 d5"), 0);
    }
}

// The selector nth=2 lets controller 0's first properties read, the one before disabling, succeed
// and fails the one in the restore.
TEST_F(ZeltoUpdateTest, AControllerThatCannotBeReadDoesNotKeepTheOthersDisabled) {
    // Controller 0's patrol-read properties read fine while disabling, then fail
    // on the restore: controller 1 must still get its mode back.
    writeScenario(std::string("controller 0 patrol=stopped patrol-mode=1\n") + "drive 5 " + kListed + "\n" +
                  "controller 1 patrol=stopped patrol-mode=0\n" +
                  "fail type=1 cmd=0x0F ctrl=0 nth=2 rc=0x8010\n");
    Records records;
    // The drive was flashed before the restore began, so a failing restore does not turn the
    // result into a failure.
    EXPECT_TRUE(update(records, writePayload(4096)));
    fakestorelib::LibraryState s = state();
    EXPECT_EQ(s.controllers[1]["patrol-mode"], "0");
    // 32784 is the scripted 0x8010 in decimal.
    EXPECT_TRUE(hasDebugLine("enablePatrolRead: SL_GET_PATROL_READ_PROPERTIES failed, storlib return code = 32784"));
}

TEST_F(ZeltoUpdateTest, AControllerListedAgainIsListedAndHandledOnce) {
    // The library counts four controllers and names only controller 0: the
    // drive list, the drive and patrol read are handled once.
    writeScenario(std::string("controllers count=4\ncontroller 0 patrol=running patrol-mode=1\ndrive 5 ") + kListed +
                  "\n");
    Records records;
    EXPECT_TRUE(update(records, writePayload(4096)));
    EXPECT_EQ(records.size(), 1u);
    // One pr-start also shows that a single restore entry was recorded. Had id 0 been taken four
    // times, these calls would be repeated.
    for (const char* call : {"pd-list c0", "identify c0", "pr-status c0", "pr-stop c0", "pr-start c0", "activate c0 d5"})
        EXPECT_EQ(count(call), 1) << call;
    EXPECT_EQ(state().drives["0/5"]["activations"], "1");
}

TEST_F(ZeltoUpdateTest, LinesOfSharedHelpersNameTheLineThatCalledThem) {
    // A refusal is logged by a helper, as is a controller the library lists
    // again; each line names the line of the check that called it.
    const std::string drive = std::string("drive 5 ") + kListed;
    // The scenario is a std::string and not a pointer, because it is built by concatenation and a
    // pointer into that temporary would dangle.
    struct Case {
        std::string scenario;
        const char* message;
        const char* call;  // what the named source line holds
    } cases[] = {
        {"controller 0\n" + drive + " copyback=yes\n", "checkBackGroundIOOperations: copyBack running", "refuse("},
        {"controller 0\n" + drive + " locked=yes\n", "checkBackGroundIOOperations: drive security locked",
         "refuse("},
        {"controllers count=2\ncontroller 0\n" + drive + "\n",
         "NVMEZELTOAdapter: controller id 0 listed again by the library, taken once", "distinctControllers("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        writeScenario(c.scenario);
        Records records;
        // The result is ignored: two cases refuse the drive and the third does not, and the test
        // is about the log.
        update(records, writePayload(100));
        std::ifstream in((m_dir / "debug.log").string());
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        unsigned named = 0;
        for (const testsupport::LogLine& l : testsupport::logLines(log)) {
            if (l.message != c.message) continue;
            ++named;
            EXPECT_EQ(l.file, "NVMEZELTOAdapter.cpp");
            // The text of the source line named in the log is looked up and must contain the
            // helper's call. A line logged with the helper's own position would point at the
            // logging statement and fail here.
            EXPECT_NE(testsupport::sourceLine(l.file, l.line).find(c.call), std::string::npos)
                << l.line << ": " << testsupport::sourceLine(l.file, l.line);
        }
        // Without this check the loop would pass when the message is not in the log at all.
        EXPECT_GT(named, 0u) << log.substr(0, 3000);
    }
}
