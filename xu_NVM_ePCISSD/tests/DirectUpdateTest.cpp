#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "DirectServer.h"
#include "NVMEVORLLinuxAdapter.h"

using directtest::DirectServer;
using directtest::hasLine;

namespace {

// The tests expect drives with these ids to pass the package filter, so they have to stay in step
// with the entries of directtest::kPackage.
const char* const kListedIds = "ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01";
const char* const kBayIds = "ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10";

// The example server's shape: a listed and an unlisted root-port drive, and a
// VORL controller with two listed drives; `extra` goes into the listed
// root-port drive's block.
std::string server(const std::string& extra = "", const std::string& bayExtra = "") {
    // An empty extra leaves a line of blanks in the block. bayExtra ends up in bay 0's block only,
    // so bay 1 has no scripted failure and a run with usable payload can still succeed there.
    return std::string("drive nvme0\n  ") + kListedIds + "\n  model \"Listed\"\n  " + extra +
           "\nend\n"
           "drive nvme1\n  ids vendor=0x1d79 device=0x1203 subvendor=0x1f3a subdevice=0x2b05\n  model \"Unlisted\"\n"
           "end\n"
           "vorl nvme2\n  ids vendor=0x1d79 device=0x2241\n"
           "  bay 0 slot=0\n    " + kBayIds + "\n    model \"Bay0\"\n    " + bayExtra + "\n"
           "  bay 1 slot=1\n    " + kBayIds + "\n    model \"Bay1\"\nend\n";
}

// What the caller learns about one drive. Equality lets whole vectors be compared in one check,
// and the stream operator makes a mismatch print the four values.
struct Outcome {
    std::string model;
    int status;
    std::string message;
    bool reboot;
    bool operator==(const Outcome& o) const {
        return model == o.model && status == o.status && message == o.message && reboot == o.reboot;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.model << ", " << o.status << ", " << o.message << ", " << o.reboot << "}";
}

// Success carries a message too, so a drive that was updated does not have an empty error text.
const char* const kOk = "Firmware update is successful.";
// Reported when the download fails, before any commit is sent. A failed commit gives
// kFailedActivate or a more specific text.
const char* const kFailedUpdate = "ERROR: Failed to Update Firmware";
const char* const kFailedActivate = "ERROR: Failed to activate Firmware";

class DirectUpdateTest : public directtest::DirectTest {
protected:
    // Builds the server with a payload of `bytes` pattern bytes and runs the update.
    int update(const std::string& scenario, size_t bytes = 10240, const std::string& package = directtest::kPackage) {
        serve(scenario, package);
        m_payload = simscenario::patternBytes(bytes);
        m_server->pkg().write("firmware.bin", m_payload);
        m_server->bus().setPayload(m_payload);
        return run();
    }

    // Updates with a new adapter on the server as it stands now. The tests expect 1 when at least
    // one drive was updated and 0 when none was, so the result is a flag and not a count. Before a
    // repeated run they call destroy on m_devices, so that outcomes() shows the new run alone.
    int run() {
        std::string path = m_server->pkg().file("firmware.bin");
        NVMEVORLLinuxAdapter adapter;
        return adapter.UpdateVorlCtrlDevices(path, m_devices);
    }

    std::vector<Outcome> outcomes() const {
        // Keeps the order of m_devices. For server() the tests rely on that being Listed, Bay0,
        // Bay1, and several look at index 0 or 1 alone.
        std::vector<Outcome> out;
        for (const CDeviceInfo* d : m_devices)
            out.push_back({d->getDeviceName(), d->getStatus(), d->getErrorMsg(), d->getRebootRequired()});
        return out;
    }

    // The end state's firmware lines.
    std::vector<std::string> firmware() const {
        std::vector<std::string> out;
        // The nine compared characters include the blank after the word. A line shorter than that
        // simply compares unequal.
        for (const std::string& line : m_server->summaryLines())
            if (line.compare(0, 9, "firmware ") == 0) out.push_back(line);
        return out;
    }

    // Bytes of the latest update() call. Truncating or deleting firmware.bin later changes the
    // file but not this copy.
    std::string m_payload;
};

// Begins with a blank so that it can follow "firmware nvme0" or "firmware nvme2 bay=1". The action
// and slot come from the commit's cdw10: 0x18 shifted right by three is action 3, and its low
// three bits give slot 0.
const std::string kFlashed = " image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now";

}  // namespace

// Follows a plain run from the results down to the single commands. The listed root-port drive and
// both bay drives are flashed, while the unlisted drive is left alone.
TEST_F(DirectUpdateTest, EveryListedDriveGetsThePayloadAndOneCommit) {
    // Three drives succeed and the result is still 1.
    EXPECT_EQ(update(server()), 1);
    std::vector<Outcome> expected = {{"Listed", 0, kOk, false}, {"Bay0", 0, kOk, false}, {"Bay1", 0, kOk, false}};
    EXPECT_EQ(outcomes(), expected);
    std::vector<std::string> fw = {"firmware nvme0" + kFlashed, "firmware nvme2 bay=0" + kFlashed,
                                   "firmware nvme2 bay=1" + kFlashed};
    EXPECT_EQ(firmware(), fw);
    // The unlisted drive saw discovery's two commands only.
    EXPECT_EQ(m_server->summaryLines()[2], "device nvme1 root-port-drive commands=2");
    // Commands are numbered per controller. Discovery used #1 and #2 on nvme0, so the download
    // starts at #3.
    std::vector<std::string> cmds = m_server->commandLines(), nvme0;
    // The prefix opc=0x1 matches both 0x11, the download, and 0x10, the commit. Discovery's
    // identify commands do not match.
    for (const std::string& c : cmds)
        if (c.compare(0, 6, "nvme0 ") == 0 && c.find("opc=0x1") != std::string::npos) nvme0.push_back(c);
    // In a download cdw10 is the number of dwords minus one and cdw11 the offset in dwords. A
    // piece of 4096 bytes gives 4096 / 4 - 1 = 0x3ff, and the last one of 2048 gives 0x1ff. The
    // third piece starts at byte 8192, which is 8192 / 4 = 0x800.
    std::vector<std::string> expectedCmds = {
        "nvme0 #3 opc=0x11 nsid=0x0 cdw10=0x3ff cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=4096 -> status=0x0",
        "nvme0 #4 opc=0x11 nsid=0x0 cdw10=0x3ff cdw11=0x400 cdw12=0x0 cdw14=0x0 data_len=4096 -> status=0x0",
        "nvme0 #5 opc=0x11 nsid=0x0 cdw10=0x1ff cdw11=0x800 cdw12=0x0 cdw14=0x0 data_len=2048 -> status=0x0",
        "nvme0 #6 opc=0x10 nsid=0x0 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=0 -> status=0x0",
    };
    EXPECT_EQ(nvme0, expectedCmds);
    // A bay drive is reached through its controller: opc=0xc3 wraps the command, cdw14=0x10
    // carries the drive's own commit opcode and nsid carries the slot id. Bay 1's commit is the
    // last command of the run.
    EXPECT_EQ(cmds.back(),
              "nvme2 #16 opc=0xc3 nsid=0x1 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x10 data_len=0 bay=1 -> status=0x0");
    const std::string log = m_server->log();
    // The 3 inside the text is the number of pieces, while the 3u is the number of drives that
    // were flashed.
    EXPECT_EQ(directtest::count(log, ": writeBuffer: no of writes = 3\n"), 3u);
    EXPECT_TRUE(hasLine(log, "UpdateVorlCtrlDevices: Filtering of devices from package xml successful"));
}

// Scripts one commit status after another on the root-port drive and checks status, message,
// reboot flag and log line together. The reset statuses 0x10B, 0x110 and 0x111 count as success
// with a reboot required.
TEST_F(DirectUpdateTest, CommitStatusesFollowTheTable) {
    // script goes into nvme0's block, and a null line means that no log line is checked. The bit
    // 0x4000 does not change the outcome, so 0x4113 is reported like 0x113. The bits above the low
    // byte do matter: 0x710 and 0x30B end like 0x110 and 0x10B but are plain failures. With errno
    // the ioctl itself fails, so the line comes from UpdateVorlCtrlDevices and not from
    // setPDFirmwareActivationStatus.
    struct Case {
        const char* script;
        int status;
        const char* message;
        bool reboot;
        const char* line;
    } cases[] = {
        {"", 0, kOk, false, nullptr},
        {"status opcode=0x10 status=0x106", 1, "ERROR: Invalid firmware slot", false,
         "setPDFirmwareActivationStatus: Firmware Activate failed with invalid firmware slot for /dev/nvme0"},
        {"status opcode=0x10 status=0x107", 1, "ERROR: Invalid firmware image", false,
         "setPDFirmwareActivationStatus: Firmware Activate failed with invalid firmware image for /dev/nvme0"},
        {"status opcode=0x10 status=0x10B", 0, kOk, true,
         "setPDFirmwareActivationStatus: Firmware Activate requires conventional reset for /dev/nvme0"},
        {"status opcode=0x10 status=0x110", 0, kOk, true,
         "setPDFirmwareActivationStatus: Firmware Activate requires NVM Subsystem reset for /dev/nvme0"},
        {"status opcode=0x10 status=0x111", 0, kOk, true,
         "setPDFirmwareActivationStatus: Firmware Activate requires reset for /dev/nvme0"},
        {"status opcode=0x10 status=0x113", 1,
         "ERROR: The downloaded image is prohibited from the activation by the controller", false,
         "setPDFirmwareActivationStatus: Firmware Activation is prohibited by the controller for /dev/nvme0"},
        {"status opcode=0x10 status=0x114", 1, "ERROR: The firmware image hass Overlapping Range", false,
         "setPDFirmwareActivationStatus: Firmware Activate failed since firmware image has overlapping range for "
         "/dev/nvme0"},
        {"status opcode=0x10 status=0x11E", 1, kFailedActivate, false,
         "setPDFirmwareActivationStatus: Firmware Activate failed for /dev/nvme0"},
        {"status opcode=0x10 status=0x4113", 1,
         "ERROR: The downloaded image is prohibited from the activation by the controller", false,
         "setPDFirmwareActivationStatus: Firmware Activation is prohibited by the controller for /dev/nvme0"},
        {"status opcode=0x10 status=0x4002", 1, kFailedActivate, false,
         "setPDFirmwareActivationStatus: Firmware Activate Some other error occurred for /dev/nvme0"},
        // Another status code type is never success, whatever its low bits.
        {"status opcode=0x10 status=0x200", 1, kFailedActivate, false,
         "setPDFirmwareActivationStatus: Firmware Activate Some other error occurred for /dev/nvme0"},
        {"status opcode=0x10 status=0x710", 1, kFailedActivate, false,
         "setPDFirmwareActivationStatus: Firmware Activate Some other error occurred for /dev/nvme0"},
        {"status opcode=0x10 status=0x30B", 1, kFailedActivate, false,
         "setPDFirmwareActivationStatus: Firmware Activate Some other error occurred for /dev/nvme0"},
        {"status opcode=0x10 errno=EIO", 1, kFailedActivate, false,
         "UpdateVorlCtrlDevices: Failed to activate firmware for /dev/nvme0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // A server is built for each case, so no scripted status or command count carries over
        // from the one before.
        int result = update(server(c.script));
        EXPECT_EQ(result, 1);  // the bay drives succeed
        // Messages are compared whole, so a change of wording in the adapter has to be made in the
        // table as well.
        EXPECT_EQ(outcomes()[0], (Outcome{"Listed", c.status, c.message, c.reboot}));
        if (c.line != nullptr) {
            EXPECT_TRUE(hasLine(m_server->log(), c.line));
        }
    }
}

// Looks at the file CA1 in the package directory, which changes how bay drives are committed. The
// same drives are run without and with it.
TEST_F(DirectUpdateTest, MarkerFileAsksVorlDrivesForActivationAtReset) {
    // Without the marker: activated at once, no reboot.
    update(server());
    EXPECT_EQ(outcomes()[1], (Outcome{"Bay0", 0, kOk, false}));

    // The scripted commit status has no call number and so hits bay 0 in both runs below. This
    // first run happens without the marker, which is written only once update() has set up the
    // server.
    update(server("", "status opcode=0x10 status=0x4113"));
    m_server->pkg().write("CA1", "");
    directtest::destroy(m_devices);
    // Second pass over the same server: every listed drive is downloaded to again and receives a
    // second commit.
    EXPECT_EQ(run(), 1);
    // A root-port drive ignores the marker; a VORL drive commits with action 1
    // and needs a reboot, unless the commit failed.
    std::vector<Outcome> expected = {{"Listed", 0, kOk, false},
                                     {"Bay0", 1,
                                      "ERROR: The downloaded image is prohibited from the activation by the controller",
                                      false},
                                     {"Bay1", 0, kOk, true}};
    EXPECT_EQ(outcomes(), expected);
    std::vector<std::string> cmds = m_server->commandLines();
    // Each run sends 16 commands to nvme2, so the last one is #32. Its cdw10 of 0x8 is action 1 in
    // slot 0, where a run without the marker sends 0x18.
    EXPECT_EQ(cmds.back(),
              "nvme2 #32 opc=0xc3 nsid=0x1 cdw10=0x8 cdw11=0x0 cdw12=0x0 cdw14=0x10 data_len=0 bay=1 -> status=0x0");
    // commits=2 counts both runs, but pieces=3 covers the latest download only.
    EXPECT_EQ(firmware().back(),
              "firmware nvme2 bay=1 image=10240 pieces=3 payload=equal commits=2 action=1 fwslot=0 status=0x0 "
              "activated=at-reset");
}

// An image must have at least one byte and a length divisible by four, since the download command
// counts in dwords. The size is checked before the first piece goes out.
TEST_F(DirectUpdateTest, UnusableImageSizesSendNoCommand) {
    // 4097 leaves a remainder of 1 and 10242 a remainder of 2. Both are longer than one piece, so
    // a check made only at the last piece would come after data had been sent.
    for (size_t bytes : {size_t(0), size_t(4097), size_t(10242)}) {
        SCOPED_TRACE(bytes);
        EXPECT_EQ(update(server(), bytes), 0);
        std::vector<Outcome> expected = {{"Listed", 1, kFailedUpdate, false},
                                         {"Bay0", 1, kFailedUpdate, false},
                                         {"Bay1", 1, kFailedUpdate, false}};
        EXPECT_EQ(outcomes(), expected);
        // Even a drive whose first piece fails gets a firmware line, so an empty list shows that
        // no download was attempted. Discovery has still sent its own commands.
        EXPECT_TRUE(firmware().empty());
        EXPECT_TRUE(hasLine(m_server->log(), "writeBuffer: Invalid payload size " + std::to_string(bytes)));
        EXPECT_TRUE(hasLine(m_server->log(), "UpdateVorlCtrlDevices: writeBuffer failed for /dev/nvme2"));
    }
}

// Guards the size check against being done in 32 bits. Cut to 32 bits the two sizes would be 0 and
// 4096, and the second would pass as a usable image.
TEST_F(DirectUpdateTest, ImagesOfFourGibibytesOrMoreAreRefused) {
    // Serves to set up the server and a small file, which the loop then stretches.
    update(server(), 4);
    // The cast comes before the shift, because shifting a 32-bit int by 32 is undefined.
    for (off_t size : {off_t(1) << 32, (off_t(1) << 32) + 4096}) {
        SCOPED_TRACE(size);
        // A sparse file: the size check comes before any read.
        ASSERT_EQ(::truncate(m_server->pkg().file("firmware.bin").c_str(), size), 0);
        directtest::destroy(m_devices);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(outcomes()[0], (Outcome{"Listed", 1, kFailedUpdate, false}));
        EXPECT_TRUE(hasLine(m_server->log(), "writeBuffer: Invalid payload size " + std::to_string(size)));
    }
}

// The root-port drive fails on its second piece and bay 0 on its first. Neither may be committed,
// and bay 1 must still be flashed completely.
TEST_F(DirectUpdateTest, AFailedPieceStopsThatDriveOnly) {
    EXPECT_EQ(update(server("status opcode=0x11 call=2 status=0x4002", "status opcode=0x11 call=1 errno=EIO")), 1);
    std::vector<Outcome> expected = {
        {"Listed", 1, kFailedUpdate, false}, {"Bay0", 1, kFailedUpdate, false}, {"Bay1", 0, kOk, false}};
    EXPECT_EQ(outcomes(), expected);
    // One accepted piece leaves image=4096 on nvme0, and bay 0 has accepted nothing. commits=0
    // matters most here, since a commit would activate a partial image.
    std::vector<std::string> fw = {
        "firmware nvme0 image=4096 pieces=1 payload=differs commits=0 activated=no",
        "firmware nvme2 bay=0 image=0 pieces=0 payload=differs commits=0 activated=no",
        "firmware nvme2 bay=1" + kFlashed,
    };
    EXPECT_EQ(firmware(), fw);
    const std::string log = m_server->log();
    // The log prints the status in decimal: 0x4002 is 16386. An ioctl that fails outright returns
    // -1, and the errno follows on its own line, 5 being EIO.
    EXPECT_TRUE(hasLine(log, "writeBuffer: ioctl return value = 16386"));
    EXPECT_TRUE(hasLine(log, "writeBuffer: ioctl return value = -1"));
    EXPECT_TRUE(hasLine(log, "writeBuffer: error on ioctl 5"));
    EXPECT_TRUE(hasLine(log, "UpdateVorlCtrlDevices: writeBuffer failed for /dev/nvme0"));
}

namespace {

// What the source line a log line names must hold: the Trace of the
// operation for its entry and exit lines, else the message's first word.
std::string callerKey(const std::string& message) {
    // For "NVMEVORLLinuxAdapter::writeBuffer() Entering" the key is the text Trace
    // t("writeBuffer").
    const std::string prefix = "NVMEVORLLinuxAdapter::";
    const size_t call = message.find("() ");
    if (message.compare(0, prefix.size(), prefix) == 0 && call != std::string::npos) {
        const std::string word = message.substr(call + 3);
        // The rest of the message must be exactly one of these words. Anything longer falls
        // through to the general rule.
        if (word == "Entering" || word == "Exiting")
            return "Trace t(\"" + message.substr(prefix.size(), call - prefix.size()) + "\")";
    }
    // Cuts at the first blank, colon or bracket, so "writeBuffer: error on ioctl 5" gives
    // writeBuffer. Without such a character the whole message is the key.
    return message.substr(0, message.find_first_of(" :("));
}

}  // namespace

// Checks the file and line recorded with each log entry against the adapter's source text. The
// scripted failures are there so that the error lines are covered as well.
TEST_F(DirectUpdateTest, EveryLogLineNamesTheLineThatAskedForIt) {
    // Entry and exit lines, values and failed pieces are written by helpers;
    // each line still names the line of the adapter that called them.
    update(server("status opcode=0x11 call=2 status=0x4002", "status opcode=0x11 call=1 errno=EIO"));
    unsigned checked = 0;
    for (const testsupport::LogLine& l : testsupport::logLines(m_server->log())) {
        // Other sources log into the same file and follow their own forms.
        if (l.file != "NVMEVORLLinuxAdapter.cpp") continue;
        ++checked;
        // A statement may build its text on the lines before the call.
        std::string statement;
        for (unsigned n = l.line > 3 ? l.line - 3 : 1; n <= l.line; ++n)
            statement += testsupport::sourceLine(l.file, n) + "\n";
        EXPECT_NE(statement.find(callerKey(l.message)), std::string::npos)
            << "line " << l.line << " for \"" << l.message << "\":\n" << statement;
    }
    // Without this the test would pass when no entry carried the adapter's file name.
    EXPECT_GT(checked, 100u);
}

TEST_F(DirectUpdateTest, ImageOrDeviceThatCannotBeOpened) {
    // The small image is flashed once here. What counts is the second run, after the file has been
    // removed.
    update(server(), 8);
    ::unlink(m_server->pkg().file("firmware.bin").c_str());
    directtest::destroy(m_devices);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(outcomes()[0], (Outcome{"Listed", 1, kFailedUpdate, false}));
    // Error 2 is ENOENT. A missing image is reported to the caller with the same message as a
    // failed download.
    EXPECT_TRUE(hasLine(m_server->log(), "writeBuffer: error on open() payload path 2"));

    update(server(), 8);
    // Set after update(), so the ordinary run has finished and only the next one meets the closed
    // node.
    m_server->io().failOpen("/dev/nvme2", EACCES);
    directtest::destroy(m_devices);
    // Discovery cannot reach the VORL controller either: only the root-port drive.
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(outcomes(), (std::vector<Outcome>{{"Listed", 0, kOk, false}}));
}

// Distinguishes the ways to end with an empty list, each returning 0: no controller found, none
// listed in the package, and no package to list any.
TEST_F(DirectUpdateTest, NothingToUpdate) {
    EXPECT_EQ(update("node nvme0n1\n"), 0);
    EXPECT_TRUE(m_devices.empty());
    EXPECT_TRUE(hasLine(m_server->log(), "UpdateVorlCtrlDevices: No NVME/VORL devices discovered"));

    // This drive has no ids line, so discovery finds it but the filter removes it.
    EXPECT_EQ(update("drive nvme1\n  model \"Unlisted\"\nend\n"), 0);
    EXPECT_TRUE(m_devices.empty());
    EXPECT_TRUE(hasLine(m_server->log(), "UpdateVorlCtrlDevices: No device match with package.xml"));
    // The two commands are discovery's, so nothing was sent to the drive after the filter.
    EXPECT_EQ(m_server->commandLines().size(), 2u);

    // Without package.xml nothing is listed, so nothing is flashed.
    EXPECT_EQ(update(server(), 10240, ""), 0);
    EXPECT_TRUE(m_devices.empty());
    EXPECT_TRUE(firmware().empty());
}

// Calls ctrlWriteBuffer directly. Unlike the normal update it sends full 4096-byte pieces only, so
// 4100 bytes become two pieces and 8192 bytes on the drive.
TEST_F(DirectUpdateTest, UnusedDownloadRoutineSendsWholePieces) {
    update("vorl nvme0\n  bay 1 slot=7\n    model \"x\"\nend\n", 4100, "");
    vorlDeviceiHandle handle = {};
    std::snprintf(handle.devicePath, sizeof handle.devicePath, "/dev/nvme0");
    // The slot id differs from the bay number on purpose of the check below: the command must
    // carry nsid=0x7 and still arrive at bay 1.
    handle.slotId = 7;
    NVMEVORLLinuxAdapter adapter;
    EXPECT_TRUE(adapter.ctrlWriteBuffer(&handle, m_server->pkg().file("firmware.bin")));
    std::vector<std::string> cmds = m_server->commandLines();
    // Has to stop the test here, because the index below would wrap around on an empty list.
    ASSERT_GE(cmds.size(), 2u);
    // nvme0 is the only controller, so its last command number equals the total. The second piece
    // starts at byte 4096, which is 0x400 dwords.
    EXPECT_EQ(cmds[cmds.size() - 1],
              "nvme0 #" + std::to_string(cmds.size()) +
                  " opc=0xc3 nsid=0x7 cdw10=0x3ff cdw11=0x400 cdw12=0x0 cdw14=0x11 data_len=4096 bay=1 -> status=0x0");
    // The padded image: the payload followed by zeros up to a whole piece.
    EXPECT_EQ(m_server->summaryLines().back(),
              "firmware nvme0 bay=1 image=8192 pieces=2 payload=differs commits=0 activated=no");
    EXPECT_TRUE(hasLine(m_server->log(), "ctrlWriteBuffer: end of file"));
}
