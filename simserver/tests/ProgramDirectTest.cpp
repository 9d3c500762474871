// The real program against the simulated server: inventory and update of the
// drives reached directly (root ports and the VORL controller).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExpectedDocuments.h"
#include "SimServerRun.h"

using expected::Drive;
using expected::inventory;
using expected::update;
using expected::updateEntry;
using simserver::RunResult;
using simserver::linesStartingWith;

namespace {

// Has neither indentation nor a newline, so the tests can splice it into a drive block. Reports
// show the same ids without leading zeros: 0x0a54 appears as a54.
const std::string kListed = "ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01";
// Expected for a drive with the kListed ids whatever model text it reports; a drive whose ids are
// not known to the package shows its own model instead.
const std::string kListedDisplay = "Sim NVMe U.2 Drive 1.6TB";
const std::string kBootDisplay = "Sim M.2 Boot Drive 480GB";

// The download and commit commands of the end state (opcodes 0x10, 0x11, 0xc3).
std::vector<std::string> firmwareCommands(const std::string& endState) {
    std::vector<std::string> out;
    // The space after the opcode makes the match exact, so a longer value beginning with the same
    // digits is not taken for a firmware command.
    for (const std::string& l : linesStartingWith(endState, "cmd "))
        if (l.find(" opc=0x10 ") != std::string::npos || l.find(" opc=0x11 ") != std::string::npos ||
            l.find(" opc=0xc3 ") != std::string::npos)
            out.push_back(l);
    return out;
}

// The fields are the ids, the display name, the serial, the firmware version and the model the
// drive itself reports. Here the display name and the model differ, which shows that the two come
// from different sources.
const Drive kExample0 = {"1d79:a54:1f3a:2b01", kListedDisplay, "SIM0A5400000001", "2.0.0", "Sim NVMe U.2 1.6TB"};
const Drive kExample1 = {"1d79:1203:1f3a:2b05", "Sim NVMe E3.S 3.84TB", "SIM1203000000000002", "1.4.2",
                         "Sim NVMe E3.S 3.84TB"};
const Drive kExampleBay0 = {"1d79:51c0:1f3a:2b10", kBootDisplay, "SIMM2000000000000010", "3.1.0",
                            "Sim M.2 Boot 480GB"};
// Differs from bay 0 only in its serial, so the serial alone proves that the two bays were not
// mixed up.
const Drive kExampleBay1 = {"1d79:51c0:1f3a:2b10", kBootDisplay, "SIMM2000000000000011", "3.1.0",
                            "Sim M.2 Boot 480GB"};

const char* const kOk = "Firmware update is successful.";
// Expected when the image never reached the drive completely. A commit that fails after a full
// download has messages of its own, listed in EveryCommitStatusGivesItsMessage.
const char* const kFailedUpdate = "ERROR: Failed to Update Firmware";

// The end state's summary of one complete flash. The numbers belong to a payload of 10240 bytes
// sent in pieces of at most 4096: 4096 + 4096 + 2048 makes three. A test with another payload size
// cannot use this helper unchanged.
std::string flashed(const std::string& who, const std::string& action = "3", const std::string& activated = "now") {
    return "firmware " + who + " image=10240 pieces=3 payload=equal commits=1 action=" + action +
           " fwslot=0 status=0x0 activated=" + activated;
}

}  // namespace

// Pins the command counts that the update test builds on: two for a root port drive, and eight for
// the VORL controller with two occupied bays, besides the two counted for each bay.
TEST(ProgramDirect, InventoryOfTheExampleServer) {
    RunResult r = simserver::runScenarioFile(simserver::shippedScenario("example.scn"), {"-i"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, inventory({kExample0, kExample1, kExampleBay0, kExampleBay1}));
    std::vector<std::string> devices = {
        "device nvme0 root-port-drive commands=2", "device nvme1 root-port-drive commands=2",
        "device nvme2 vorl-controller commands=8", "device nvme2 bay=0 slot=0 commands=2",
        "device nvme2 bay=1 slot=1 commands=2"};
    EXPECT_EQ(linesStartingWith(r.endState, "device "), devices);
    // An inventory must only read, so no download or commit may appear.
    EXPECT_TRUE(firmwareCommands(r.endState).empty());
    // The newlines on both sides pin the whole line, so a count that merely starts with 0 or a
    // longer key ending in "violations" cannot match.
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
}

// Covers ordering, failing identify commands, unusual bytes and broken attributes in one run. The
// drives are deliberately declared out of name order, so that the order of the report cannot
// simply come from the scenario.
TEST(ProgramDirect, DiscoveryEdgeCasesEndToEnd) {
    // nvme10 is listed after nvme1; nvme0n1 and nvme100 are no controllers.
    RunResult r = simserver::runScenarioText(simserver::examplePackageLine() + R"(
node nvme0n1
node nvme100
drive nvme10
  )" + kListed + R"(
  attr device "0x0A54\n"
  model "Forty Characters Model Number Full Width"
  serial "AB 12 CD 34 EF 56 GH"
  firmware "FULLFW08"
end
drive nvme1
  ids vendor=0x1d79 device=0x0b01
  model "<Hostile & \"quoted\" 'model'>"
  serial "\x01\xff\xc3\xa9 NO NUL HERE PAD"
  firmware "\x7f\x80"
end
drive nvme0
  )" + kListed + R"(
  model "Identify fails"
  status opcode=0x06 status=0x7fff
end
drive nvme3
  model "Identify errno"
  status opcode=0x06 errno=EIO
end
drive nvme4
  attr address absent
end
drive nvme5
  attr vendor ""
  model "Empty vendor"
end
drive nvme6
  attr subsystem_device "0x0000000000000000000000000000000000000000000000000000000000002b01"
end
vorl nvme7
  ids vendor=0x1d79 device=0x2241
  bay 0 slot=0
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Only Bay"
    serial "BAY 0"
    firmware "3.1.0"
end
)", {"-i", "-d"});
    SIMSERVER_RAN(r);
    std::vector<std::string> listed;
    // The -d option makes the program write this log. The device name is whatever follows the last
    // space of a matching line, which also drops the varying text at its start.
    for (const std::string& l : linesStartingWith(r.file("pkg/debug_inv.log"), "["))
        if (l.find("getNVMEMountedDevices: Adding device to list ") != std::string::npos)
            listed.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(listed, (std::vector<std::string>{"nvme0", "nvme1", "nvme10", "nvme3", "nvme4", "nvme5", "nvme6",
                                                "nvme7"}));
    // When identify fails the record is still printed: the ids and the display name remain, and
    // only the serial, the firmware and the model are empty.
    const Drive identifyFails = {"1d79:a54:1f3a:2b01", kListedDisplay, "", "", ""};
    const Drive identifyErrno = {"0:0:0:0", "", "", "", ""};
    // Each of the four unprintable serial bytes becomes a question mark and the spaces vanish,
    // while the model keeps its spaces and has its markup characters escaped. Without subsystem
    // ids the last two numbers are 0.
    const Drive hostile = {"1d79:b01:0:0", "&lt;Hostile &amp; &quot;quoted&quot; &apos;model&apos;&gt;",
                           "?" "???NONULHEREPAD", "??", "&lt;Hostile &amp; &quot;quoted&quot; &apos;model&apos;&gt;"};
    // The ids are all 0 here, so no display name is found and the reported model takes its place.
    const Drive emptyVendor = {"0:0:0:0", "Empty vendor", "", "", "Empty vendor"};
    const Drive fullWidth = {"1d79:a54:1f3a:2b01", kListedDisplay, "AB12CD34EF56GH", "FULLFW08",
                             "Forty Characters Model Number Full Width"};
    const Drive onlyBay = {"1d79:51c0:1f3a:2b10", kBootDisplay, "BAY0", "3.1.0", "Only Bay"};
    EXPECT_EQ(r.out, inventory({identifyFails, hostile, fullWidth, identifyErrno, emptyVendor, onlyBay}));
    // The records follow the listing (nvme10 after nvme1); the skipped
    // ones (nvme4, nvme6) never receive a command.
    std::vector<std::string> devices = {
        "device nvme10 root-port-drive commands=2", "device nvme1 root-port-drive commands=2",
        "device nvme0 root-port-drive commands=2",  "device nvme3 root-port-drive commands=2",
        "device nvme4 root-port-drive commands=0",  "device nvme5 root-port-drive commands=2",
        "device nvme6 root-port-drive commands=0",  "device nvme7 vorl-controller commands=6",
        "device nvme7 bay=0 slot=0 commands=2"};
    // The end state names the devices in the order the scenario declares them, nvme10 first,
    // unlike the report. The single-bay controller gets 6 commands where the two-bay one of the
    // example gets 8, two fewer for the missing bay.
    EXPECT_EQ(linesStartingWith(r.endState, "device "), devices);
    std::vector<std::string> cmds = linesStartingWith(r.endState, "cmd ");
    ASSERT_FALSE(cmds.empty());
    // A drive receives two commands in a row, so the indexes 0, 2 and 4 are the first commands of
    // the first three drives. The lengths 17 and 18 cut the line right after "opc=", which leaves
    // the opcode itself open.
    EXPECT_EQ(cmds[0].substr(0, 17), "cmd nvme0 #1 opc=");
    EXPECT_EQ(cmds[2].substr(0, 17), "cmd nvme1 #1 opc=");
    EXPECT_EQ(cmds[4].substr(0, 18), "cmd nvme10 #1 opc=");
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
}

// An update starts with the same commands as an inventory and adds four per flashed drive, three
// pieces and a commit. That gives 2 + 4 = 6 for nvme0 and 8 + 2 * 4 = 16 for the controller. nvme1
// is not updated, so it has no entry in the output and stays at 2.
TEST(ProgramDirect, UpdateOfTheExampleServer) {
    RunResult r = simserver::runScenarioFile(simserver::shippedScenario("example.scn"), {"-u"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, update(updateEntry(kExample0, true, kOk) + updateEntry(kExampleBay0, true, kOk) +
                            updateEntry(kExampleBay1, true, kOk)));
    std::vector<std::string> summary = {
        "device nvme0 root-port-drive commands=6",  flashed("nvme0"),
        "device nvme1 root-port-drive commands=2",  "device nvme2 vorl-controller commands=16",
        "device nvme2 bay=0 slot=0 commands=6",     flashed("nvme2 bay=0"),
        "device nvme2 bay=1 slot=1 commands=6",     flashed("nvme2 bay=1")};
    std::vector<std::string> all;
    // The empty prefix yields all lines. Filtering them in one pass keeps the device and firmware
    // lines in their relative order, which two separate searches would lose.
    for (const std::string& l : linesStartingWith(r.endState, ""))
        if (l.compare(0, 7, "device ") == 0 || l.compare(0, 9, "firmware ") == 0) all.push_back(l);
    EXPECT_EQ(all, summary);
    // The download counts in four-byte words, and cdw10 holds the count minus one: 4096 / 4 - 1 =
    // 0x3ff and 2048 / 4 - 1 = 0x1ff. cdw11 is the offset in words, so the pieces start at 0,
    // 0x400 and 0x800. The commit's 0x18 is action 3 shifted left by three, with slot 0. For a bay
    // the command is 0xc3, with the real opcode in cdw14 and the bay number in nsid.
    std::vector<std::string> pieces = {
        "cmd nvme0 #3 opc=0x11 nsid=0x0 cdw10=0x3ff cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=4096 -> status=0x0",
        "cmd nvme0 #4 opc=0x11 nsid=0x0 cdw10=0x3ff cdw11=0x400 cdw12=0x0 cdw14=0x0 data_len=4096 -> status=0x0",
        "cmd nvme0 #5 opc=0x11 nsid=0x0 cdw10=0x1ff cdw11=0x800 cdw12=0x0 cdw14=0x0 data_len=2048 -> status=0x0",
        "cmd nvme0 #6 opc=0x10 nsid=0x0 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=0 -> status=0x0",
        "cmd nvme2 #9 opc=0xc3 nsid=0x0 cdw10=0x3ff cdw11=0x0 cdw12=0x0 cdw14=0x11 data_len=4096 bay=0 -> status=0x0",
        "cmd nvme2 #10 opc=0xc3 nsid=0x0 cdw10=0x3ff cdw11=0x400 cdw12=0x0 cdw14=0x11 data_len=4096 bay=0 -> "
        "status=0x0",
        "cmd nvme2 #11 opc=0xc3 nsid=0x0 cdw10=0x1ff cdw11=0x800 cdw12=0x0 cdw14=0x11 data_len=2048 bay=0 -> "
        "status=0x0",
        "cmd nvme2 #12 opc=0xc3 nsid=0x0 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x10 data_len=0 bay=0 -> status=0x0",
        "cmd nvme2 #13 opc=0xc3 nsid=0x1 cdw10=0x3ff cdw11=0x0 cdw12=0x0 cdw14=0x11 data_len=4096 bay=1 -> status=0x0",
        "cmd nvme2 #14 opc=0xc3 nsid=0x1 cdw10=0x3ff cdw11=0x400 cdw12=0x0 cdw14=0x11 data_len=4096 bay=1 -> "
        "status=0x0",
        "cmd nvme2 #15 opc=0xc3 nsid=0x1 cdw10=0x1ff cdw11=0x800 cdw12=0x0 cdw14=0x11 data_len=2048 bay=1 -> "
        "status=0x0",
        "cmd nvme2 #16 opc=0xc3 nsid=0x1 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x10 data_len=0 bay=1 -> status=0x0",
    };
    EXPECT_EQ(firmwareCommands(r.endState), pieces);
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
    // The rollback step hands the package over into the component's folders
    // of QRN022, a fresh install filling both, and leaves nothing behind.
    std::vector<std::string> held;
    // Cuts the line before the size, so the check depends on which files are stored and not on how
    // large they are.
    for (const std::string& l : linesStartingWith(r.endState, "store file QRN022 "))
        held.push_back(l.substr(0, l.find(" size=")));
    const std::string folder = "store file QRN022 100001/";
    const std::vector<std::string> stored = {folder + "current/firmware.bin", folder + "current/package.xml",
                                             folder + "previous/firmware.bin", folder + "previous/package.xml"};
    EXPECT_EQ(held, stored);
    // Comparing with an empty vector instead of calling empty() makes a failure print what was
    // left over.
    EXPECT_EQ(simserver::leftBehind(r), std::vector<std::string>{});
}

// The file CA1 in the package changes the commit for drives behind the controller from action 3 to
// action 1, which takes effect at the next reset. The root port drive in the same run must keep
// action 3 and be active at once.
TEST(ProgramDirect, MarkerFileActivatesVorlDrivesAtReset) {
    RunResult r = simserver::runScenarioText(simserver::examplePackageLine() + "file payload/fw.bin bytes=10240\nfile CA1 text=\"\"\n" +
                                                 "drive nvme0\n  " + kListed + "\n  model \"Root\"\nend\n" +
                                                 R"(vorl nvme1
  bay 1 slot=9
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Bay"
end
)",
                                             {"-u"});
    SIMSERVER_RAN(r);
    const Drive root = {"1d79:a54:1f3a:2b01", kListedDisplay, "", "", "Root"};
    const Drive bay = {"1d79:51c0:1f3a:2b10", kBootDisplay, "", "", "Bay"};
    // One drive waiting for a reset is enough to set the flag for the whole document, although
    // nvme0 is already running its new firmware.
    EXPECT_EQ(r.out, update(updateEntry(root, true, kOk) + updateEntry(bay, true, kOk), true));
    // Bay and slot numbers differ on purpose (bay 1, slot 9), so a mix-up of the two would show in
    // this line.
    std::vector<std::string> fw = {flashed("nvme0"), flashed("nvme1 bay=1", "1", "at-reset")};
    EXPECT_EQ(linesStartingWith(r.endState, "firmware "), fw);
}

// The pairs of similar codes matter most. 0x4113 must read like 0x113, so the high bit is ignored.
// 0x710 must not read like 0x110 although the low byte is the same, so the status type above that
// byte has to be compared too.
TEST(ProgramDirect, EveryCommitStatusGivesItsMessage) {
    struct Case {
        const char* script;
        bool ok;
        const char* message;
    } cases[] = {
        {"", true, kOk},
        {"status=0x106", false, "ERROR: Invalid firmware slot"},
        {"status=0x107", false, "ERROR: Invalid firmware image"},
        {"status=0x10B", true, kOk},
        {"status=0x110", true, kOk},
        {"status=0x111", true, kOk},
        {"status=0x113", false, "ERROR: The downloaded image is prohibited from the activation by the controller"},
        {"status=0x114", false, "ERROR: The firmware image hass Overlapping Range"},
        {"status=0x11E", false, "ERROR: Failed to activate Firmware"},
        {"status=0x4113", false, "ERROR: The downloaded image is prohibited from the activation by the controller"},
        {"status=0x710", false, "ERROR: Failed to activate Firmware"},
        {"status=0x200", false, "ERROR: Failed to activate Firmware"},
        {"errno=EIO", false, "ERROR: Failed to activate Firmware"},
    };
    // One listed drive per case; the case's number is its serial.
    std::string scenario = simserver::examplePackageLine() + "file payload/fw.bin bytes=10240\n";
    std::string expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        std::string serial = "CASE" + std::to_string(i);
        scenario += "drive nvme" + std::to_string(i) + "\n  " + kListed + "\n  model \"M\"\n  serial " + serial + "\n";
        // The first case has an empty script and gets no status line, so its commit runs with the
        // simulator's default result.
        if (*cases[i].script != '\0') scenario += std::string("  status opcode=0x10 ") + cases[i].script + "\n";
        scenario += "end\n";
    }
    RunResult r = simserver::runScenarioText(scenario, {"-u"});
    SIMSERVER_RAN(r);
    // The listing orders nvme10 to nvme12 after nvme1.
    for (size_t i : {0, 1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9})
        expected += updateEntry({"1d79:a54:1f3a:2b01", kListedDisplay, "CASE" + std::to_string(i), "", "M"},
                                cases[i].ok, cases[i].message);
    // 0x10B, 0x110 and 0x111 ask for a reset.
    EXPECT_EQ(r.out, update(expected, true));
    // A drive whose commit is refused still has its firmware line, since the image was downloaded
    // before; hence 13 lines for 13 cases.
    EXPECT_EQ(linesStartingWith(r.endState, "firmware ").size(), 13u);
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos) << r.endState;
}

// The two sizes are an empty image and one that is no multiple of four: 10242 leaves a remainder
// of 2, which a download counted in four-byte words cannot express.
TEST(ProgramDirect, UnusableImagesSendNoCommand) {
    for (const char* payload : {"bytes=0", "bytes=10242"}) {
        SCOPED_TRACE(payload);
        std::string scenario = simserver::examplePackageLine() + "file payload/fw.bin " + payload + "\n";
        std::ifstream example(simserver::shippedScenario("example.scn"));
        std::string line;
        // Takes over the example's devices but not its "file " lines, because the package files,
        // with the payload under test, were already added above.
        while (std::getline(example, line))
            if (line.compare(0, 5, "file ") != 0) scenario += line + "\n";
        RunResult r = simserver::runScenarioText(scenario, {"-u"});
        SIMSERVER_RAN(r);
        // The drives are still matched and reported, with the failure message, even though nothing
        // was sent to them.
        EXPECT_EQ(r.out, update(updateEntry(kExample0, false, kFailedUpdate) +
                                updateEntry(kExampleBay0, false, kFailedUpdate) +
                                updateEntry(kExampleBay1, false, kFailedUpdate)));
        EXPECT_TRUE(firmwareCommands(r.endState).empty());
        EXPECT_TRUE(linesStartingWith(r.endState, "firmware ").empty());
    }
}

// The second download command of nvme0 fails. Only the accepted first piece counts, hence
// image=4096 and pieces=1, and no commit may follow a partial image. nvme1 must then be flashed
// completely, which shows that the error does not end the run.
TEST(ProgramDirect, AFailedPieceStopsOnlyThatDrive) {
    RunResult r = simserver::runScenarioText(simserver::examplePackageLine() + "file payload/fw.bin bytes=10240\n" + "drive nvme0\n  " +
                                                 kListed + "\n  serial A\n  status opcode=0x11 call=2 status=0x4002\n" +
                                                 "end\ndrive nvme1\n  " + kListed + "\n  serial B\nend\n",
                                             {"-u"});
    SIMSERVER_RAN(r);
    EXPECT_EQ(r.out, update(updateEntry({"1d79:a54:1f3a:2b01", kListedDisplay, "A", "", ""}, false, kFailedUpdate) +
                            updateEntry({"1d79:a54:1f3a:2b01", kListedDisplay, "B", "", ""}, true, kOk)));
    std::vector<std::string> fw = {"firmware nvme0 image=4096 pieces=1 payload=differs commits=0 activated=no",
                                   flashed("nvme1")};
    EXPECT_EQ(linesStartingWith(r.endState, "firmware "), fw);
}

TEST(ProgramDirect, HundredControllers) {
    std::ostringstream scenario;
    scenario << simserver::examplePackageLine();
    for (int i = 0; i < 100; ++i) scenario << "drive nvme" << i << "\n  " << kListed << "\n  serial S" << i << "\nend\n";
    // The clock covers the whole call, so the recorded time includes the runner's own set-up as
    // well as the program. It is stored as a test property and not checked, so a slow machine does
    // not fail the test.
    auto start = std::chrono::steady_clock::now();
    RunResult r = simserver::runScenarioText(scenario.str(), {"-i"});
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    SIMSERVER_RAN(r);
    RecordProperty("inventory_ms", static_cast<int>(ms));
    size_t records = 0;
    // The space after the tag name keeps longer tag names that begin with "Device" out of the
    // count.
    for (size_t at = r.out.find("<Device "); at != std::string::npos; at = r.out.find("<Device ", at + 1)) ++records;
    EXPECT_EQ(records, 100u);
    // Two commands for each of the 100 drives, the same as in the small scenarios, so the effort
    // per drive does not grow with their number.
    EXPECT_EQ(linesStartingWith(r.endState, "cmd ").size(), 200u);
    EXPECT_NE(r.endState.find("\nviolations=0\n"), std::string::npos);
}
