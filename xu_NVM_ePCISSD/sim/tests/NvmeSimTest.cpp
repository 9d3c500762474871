#include "NvmeSim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sstream>

#include "Scenario.h"

using namespace nvmesim;
using namespace simscenario;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
// error a Bus is still built from whatever was parsed, so the first failure reported is the one to
// read.
Bus busOf(const std::string& scenarioText) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(parseScenario(scenarioText, s, error)) << error;
    return Bus(s.controllers);
}

// Shared server with one plain drive and one controller with a single filled bay. Bay index 0 and
// slot 4 differ, so a test notices when one is used in place of the other. The bay drive's cntlid
// needs more than one byte, which shows up a truncated value.
const char* const kServer = R"(
drive nvme0
  ids vendor=0x144d device=0xa824 subvendor=0x1028 subdevice=0x2003
  model "Sim Drive A"
  serial "SN 0001"
  firmware "FW1"
  cntlid 0x21
end
vorl nvme1
  ids vendor=0x1b4b device=0x2241 subvendor=0x1028 subdevice=0x2151
  adapter serial="ADAPTER1" version=1.2.3.4
  bay 0 slot=4
    ids vendor=0x1344 device=0x51c0 subvendor=0x1028 subdevice=0x2154
    model "Bay Drive"
    cntlid 0x0123
end
)";

// An admin command together with its 4096-byte reply buffer. addr points into the object's own
// data, so a copied Cmd would still carry the address of the original's buffer; the tests build
// each one in place and pass it by reference.
struct Cmd {
    nvme_passthru_cmd c;
    uint8_t data[4096];
    Cmd(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw12, uint32_t cdw14) {
        std::memset(&c, 0, sizeof c);
        // A filler other than zero, so a byte the bus never wrote cannot pass for a zero in the
        // reply.
        std::memset(data, 0xEE, sizeof data);
        c.opcode = opcode;
        c.nsid = nsid;
        c.cdw10 = cdw10;
        c.cdw12 = cdw12;
        c.cdw14 = cdw14;
        c.addr = reinterpret_cast<uintptr_t>(data);
        c.data_len = sizeof data;
    }
    int send(Bus& bus, const std::string& node, int& err) {
        return bus.ioctl(node, NVME_IOCTL_ADMIN_CMD, &c, data, sizeof data, err);
    }
    // Reads little-endian: bytes 0x4d 0x14 give 0x144d.
    uint16_t u16(size_t at) const { return static_cast<uint16_t>(data[at] | (data[at + 1] << 8)); }
    std::string text(size_t at, size_t width) const { return std::string(reinterpret_cast<const char*>(data + at), width); }
};

}  // namespace

TEST(NvmeSimBus, IdentifyAnswersAtTheRealOffsets) {
    Bus bus = busOf(kServer);
    Cmd id(0x06, 0, 1, 0, 0);
    int err = 0;
    ASSERT_EQ(id.send(bus, "nvme0", err), 0);
    EXPECT_EQ(id.u16(0), 0x144d);
    EXPECT_EQ(id.u16(2), 0x1028);
    EXPECT_EQ(id.text(4, 20), "SN 0001             ");
    // Text fields are padded with spaces to their full width: 11 characters of model and 29 spaces
    // make 40.
    EXPECT_EQ(id.text(24, 40), std::string("Sim Drive A") + std::string(29, ' '));
    EXPECT_EQ(id.text(64, 8), "FW1     ");
    EXPECT_EQ(id.u16(78), 0x21);
    EXPECT_TRUE(bus.violations().empty());
}

// The same status as for the unexpected opcode 0x09 in MalformedCommandsAreRefusedAndRecorded, but
// here no violation is recorded: asking a plain drive for this page counts as a legitimate
// question.
TEST(NvmeSimBus, PlainDriveRefusesTheVorlPageWithoutFault) {
    Bus bus = busOf(kServer);
    Cmd page(0xE2, 0, 0x400, 0xE0, 0x0D);
    int err = 0;
    EXPECT_EQ(page.send(bus, "nvme0", err), kStatusInvalidOpcode);
    EXPECT_TRUE(bus.violations().empty());
}

TEST(NvmeSimBus, VorlPagesAndTunnel) {
    Bus bus = busOf(kServer);
    int err = 0;
    Cmd adapter(0xE2, 0, 0x400, 0xE0, 0x0D);
    ASSERT_EQ(adapter.send(bus, "nvme1", err), 0);
    // The four ids follow each other as vendor, subvendor, device, subdevice, which is not the
    // order of the scenario's ids line.
    EXPECT_EQ(adapter.u16(24), 0x1b4b);
    EXPECT_EQ(adapter.u16(26), 0x1028);
    EXPECT_EQ(adapter.u16(28), 0x2241);
    EXPECT_EQ(adapter.u16(30), 0x2151);
    EXPECT_EQ(adapter.text(64, 20), "ADAPTER1            ");
    EXPECT_EQ(adapter.u16(168), 1);
    EXPECT_EQ(adapter.u16(174), 4);

    // Here cdw14 is the bay index, and the reply names the slot: bay 0 answers slot 4 at offset
    // 104.
    Cmd bay0(0xE2, 0, 0x400, 0xE1, 0);
    ASSERT_EQ(bay0.send(bus, "nvme1", err), 0);
    EXPECT_EQ(bay0.data[4], 0);
    EXPECT_EQ(bay0.u16(104), 4);
    // Bay 1 is not in the scenario. The command still succeeds, and only a non-zero byte 4 tells
    // that the bay holds no drive.
    Cmd bay1(0xE2, 0, 0x400, 0xE1, 1);
    ASSERT_EQ(bay1.send(bus, "nvme1", err), 0);
    EXPECT_NE(bay1.data[4], 0);

    // In a tunnelled command nsid carries the slot number, not the bay index, and cdw14 carries
    // the opcode meant for the drive, here Identify (0x06).
    Cmd id(0xC2, 4, 1, 0, 0x06);
    ASSERT_EQ(id.send(bus, "nvme1", err), 0);
    EXPECT_EQ(id.text(24, 9), "Bay Drive");
    EXPECT_EQ(id.u16(78), 0x123);
    // The low 16 bits of cdw12 must be the drive's cntlid: 0x03000123 names controller 0x0123.
    Cmd mi(0xC2, 4, 0x804, 0x03000123, 0x1E);
    ASSERT_EQ(mi.send(bus, "nvme1", err), 0);
    EXPECT_EQ(mi.u16(8), 0x1344);
    EXPECT_EQ(mi.u16(10), 0x51c0);
    EXPECT_EQ(mi.u16(12), 0x1028);
    EXPECT_EQ(mi.u16(14), 0x2154);
    EXPECT_TRUE(bus.violations().empty());
    // The log lists commands in the order sent. Tunnelled ones count twice in the totals, once for
    // the controller (5) and once for the bay (2), and nvme0 is listed although nothing was sent
    // to it.
    EXPECT_EQ(bus.endState(),
              "cmd nvme1 #1 opc=0xe2 nsid=0x0 cdw10=0x400 cdw11=0x0 cdw12=0xe0 cdw14=0xd data_len=4096 -> status=0x0\n"
              "cmd nvme1 #2 opc=0xe2 nsid=0x0 cdw10=0x400 cdw11=0x0 cdw12=0xe1 cdw14=0x0 data_len=4096 -> status=0x0\n"
              "cmd nvme1 #3 opc=0xe2 nsid=0x0 cdw10=0x400 cdw11=0x0 cdw12=0xe1 cdw14=0x1 data_len=4096 -> status=0x0\n"
              "cmd nvme1 #4 opc=0xc2 nsid=0x4 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x6 data_len=4096 bay=0 -> status=0x0\n"
              "cmd nvme1 #5 opc=0xc2 nsid=0x4 cdw10=0x804 cdw11=0x0 cdw12=0x3000123 cdw14=0x1e data_len=4096 bay=0 -> status=0x0\n"
              "device nvme0 root-port-drive commands=0\n"
              "device nvme1 vorl-controller commands=5\n"
              "device nvme1 bay=0 slot=4 commands=2\n"
              "violations=0\n");
}

// The order of the commands is the point of this test: the controller id that the bus accepts
// changes with the outcome of the Identify before it.
TEST(NvmeSimBus, NvmeMiReadNamesTheControllerTheLastIdentifyGave) {
    // The program reads a bay drive's ids with the CNTLID its tunnelled
    // Identify gave it: 0, as its record starts, when that Identify failed.
    Bus bus = busOf(R"(
vorl nvme1
  bay 0 slot=4
    cntlid 0x0123
    status opcode=0x06 call=1 status=0x4002
end
)");
    int err = 0;
    Cmd failed(0xC2, 4, 1, 0, 0x06);
    EXPECT_EQ(failed.send(bus, "nvme1", err), 0x4002);
    // The low half of cdw12 is 0, which is accepted because no Identify has succeeded yet.
    Cmd afterFailure(0xC2, 4, 0x804, 0x03000000, 0x1E);
    EXPECT_EQ(afterFailure.send(bus, "nvme1", err), 0);
    EXPECT_TRUE(bus.violations().empty()) << bus.endState();

    Cmd answered(0xC2, 4, 1, 0, 0x06);
    ASSERT_EQ(answered.send(bus, "nvme1", err), 0);
    Cmd own(0xC2, 4, 0x804, 0x03000123, 0x1E);
    EXPECT_EQ(own.send(bus, "nvme1", err), 0);
    EXPECT_TRUE(bus.violations().empty()) << bus.endState();
    // The same command as afterFailure is now refused, since an Identify has meanwhile given out
    // 0x0123.
    Cmd stale(0xC2, 4, 0x804, 0x03000000, 0x1E);
    EXPECT_EQ(stale.send(bus, "nvme1", err), kStatusInvalidField);
    EXPECT_EQ(bus.violations().size(), 1u) << bus.endState();
}

// These violations do not stop the command: Identify still returns 0, and one command can leave
// several entries. They come in the order flags, cdw13, timeout_ms, and values are shown in
// hexadecimal, so 1000 ms reads 0x3e8.
TEST(NvmeSimBus, FieldsLeftZeroAreChecked) {
    Bus bus = busOf(kServer);
    Cmd id(0x06, 0, 1, 0, 0);
    id.c.cdw13 = 5;
    id.c.timeout_ms = 1000;
    id.c.flags = 1;
    int err = 0;
    EXPECT_EQ(id.send(bus, "nvme0", err), 0);
    std::vector<std::string> expected = {"nvme0 #1: flags=0x1, must be 0x0", "nvme0 #1: cdw13=0x5, must be 0x0",
                                         "nvme0 #1: timeout_ms=0x3e8, must be 0x0"};
    EXPECT_EQ(bus.violations(), expected);
}

// Each case pairs one wrong command with its status and the single violation it must leave. In the
// case with cdw12 0x03000023 the cntlid 0x0123 has been cut to its low byte 0x23, and the bus
// names the full value it wanted.
TEST(NvmeSimBus, MalformedCommandsAreRefusedAndRecorded) {
    struct Case {
        const char* node;
        Cmd cmd;
        int status;
        const char* violation;
    } cases[] = {
        {"nvme0", Cmd(0x06, 0, 0, 0, 0), kStatusInvalidField, "nvme0 #1: cdw10=0x0, must be 0x1"},
        {"nvme0", Cmd(0x06, 1, 1, 0, 0), kStatusInvalidField, "nvme0 #1: nsid=0x1, must be 0x0"},
        {"nvme0", Cmd(0x09, 0, 0, 0, 0), kStatusInvalidOpcode, "nvme0 #1: opcode 0x9 is not expected by this drive"},
        {"nvme1", Cmd(0xE2, 0, 0x400, 0xE3, 0), kStatusInvalidField, "nvme1 #1: cdw12=0xe3 cdw14=0x0 names no page"},
        {"nvme1", Cmd(0xC2, 7, 1, 0, 6), kStatusInvalidNamespace, "nvme1 #1: no drive in slot 7"},
        {"nvme1", Cmd(0xC2, 4, 0x804, 0x03000023, 0x1E), kStatusInvalidField,
         "nvme1 #1: cdw12=0x3000023, must be 0x3000123"},
        {"nvme1", Cmd(0xC3, 4, 1, 0, 6), kStatusInvalidField, "nvme1 #1: cdw14=0x6 cannot be carried by opcode 0xc3"},
        {"nvme1", Cmd(0xC2, 4, 1, 0, 0xE2), kStatusInvalidOpcode,
         "nvme1 #1: opcode 0xe2 is not expected by this drive"},
    };
    for (Case& c : cases) {
        // A new bus for each case keeps every command at #1 and the violations of one case out of
        // the next.
        Bus bus = busOf(kServer);
        int err = 0;
        EXPECT_EQ(c.cmd.send(bus, c.node, err), c.status) << c.violation;
        EXPECT_EQ(bus.violations(), std::vector<std::string>{c.violation});
    }
}

// Scripted outcomes are counted per opcode call: the second and third Identify fail, and the first
// and fourth get the normal answer. A scripted status is a planned answer and therefore no
// violation.
TEST(NvmeSimBus, ScriptedOutcomesPerCallPoisonTheReply) {
    Bus bus = busOf(R"(
drive nvme0
  model "M"
  status opcode=0x06 call=2 status=0x4002
  status opcode=0x06 call=3 errno=EIO
end
vorl nvme1
  bay 1 slot=0
    status opcode=0x06 status=0x7fff
end
)");
    int err = 0;
    Cmd first(0x06, 0, 1, 0, 0), second(0x06, 0, 1, 0, 0), third(0x06, 0, 1, 0, 0), fourth(0x06, 0, 1, 0, 0);
    EXPECT_EQ(first.send(bus, "nvme0", err), 0);
    EXPECT_EQ(second.send(bus, "nvme0", err), 0x4002);
    // The bus overwrites the buffer with Z at a scripted status, so code that goes on to use the
    // reply of a failed command shows it. The model M would otherwise stand here.
    EXPECT_EQ(second.text(24, 4), "ZZZZ");
    EXPECT_EQ(third.send(bus, "nvme0", err), -1);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(fourth.send(bus, "nvme0", err), 0);
    // The drive sits in bay 1 but in slot 0, so nsid is 0.
    Cmd tunnelled(0xC2, 0, 1, 0, 0x06);
    EXPECT_EQ(tunnelled.send(bus, "nvme1", err), 0x7fff);
    // The list counts from 0 and the printed number from 1, so index 2 is command #3.
    EXPECT_EQ(formatCommand(bus.commands()[2]),
              "nvme0 #3 opc=0x6 nsid=0x0 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=4096 -> errno=EIO");
    EXPECT_TRUE(bus.violations().empty());
}

// Both calls fail with -1 and an errno, not with an NVMe status. A foreign ioctl also takes a
// command number, which is why the Identify after it is #2.
TEST(NvmeSimBus, OtherIoctlsAndMissingBuffersAreFaults) {
    Bus bus = busOf(kServer);
    int err = 0;
    EXPECT_EQ(bus.ioctl("nvme0", 0x1234, nullptr, nullptr, 0, err), -1);
    EXPECT_EQ(err, ENOTTY);
    Cmd id(0x06, 0, 1, 0, 0);
    id.c.addr = 0;
    EXPECT_EQ(bus.ioctl("nvme0", NVME_IOCTL_ADMIN_CMD, &id.c, nullptr, 0, err), -1);
    EXPECT_EQ(err, EFAULT);
    std::vector<std::string> expected = {"nvme0 #1: ioctl request 0x1234 is not the NVMe admin command",
                                         "nvme0 #2: addr does not point at data_len bytes"};
    EXPECT_EQ(bus.violations(), expected);
    EXPECT_EQ(formatCommand(bus.commands()[0]), "nvme0 #1 ioctl=0x1234 -> errno=ENOTTY");
}

namespace {

// One Firmware Image Download piece of `image` (direct, or tunnelled to a slot).
int sendPiece(Bus& bus, const std::string& node, const std::string& image, size_t offset, size_t len,
              int slot = -1) {
    // substr shortens the last piece: from a 10240-byte image, offset 8192 with len 4096 gives
    // 2048 bytes.
    std::string piece = image.substr(offset, len);
    nvme_passthru_cmd c;
    std::memset(&c, 0, sizeof c);
    // A slot of -1 means direct. Otherwise opcode 0xC3 carries the command, nsid the slot, and
    // cdw14 the Firmware Image Download opcode 0x11.
    c.opcode = slot < 0 ? 0x11 : 0xC3;
    c.nsid = slot < 0 ? 0 : static_cast<uint32_t>(slot);
    c.cdw14 = slot < 0 ? 0 : 0x11;
    c.addr = reinterpret_cast<uintptr_t>(piece.data());
    c.data_len = static_cast<uint32_t>(piece.size());
    // The length is a count of 4-byte words less one and the offset a count of such words: 2048
    // bytes at offset 8192 give cdw10 0x1ff and cdw11 0x800. Sizes and offsets must be multiples
    // of 4, and an empty piece would wrap cdw10 around.
    c.cdw10 = static_cast<uint32_t>(piece.size() / 4 - 1);
    c.cdw11 = static_cast<uint32_t>(offset / 4);
    int err = 0;
    return bus.ioctl(node, NVME_IOCTL_ADMIN_CMD, &c, reinterpret_cast<uint8_t*>(&piece[0]), piece.size(), err);
}

// Sends a Firmware Commit (0x10), directly or through the tunnel as in sendPiece. The low three
// bits of cdw10 are the firmware slot and the action stands above them: 0x18 is action 3 with slot
// 0, 0x8 action 1 with slot 0, and 0x19 action 3 with slot 1.
int sendCommit(Bus& bus, const std::string& node, uint32_t cdw10, int slot = -1, int* errOut = nullptr) {
    nvme_passthru_cmd c;
    std::memset(&c, 0, sizeof c);
    c.opcode = slot < 0 ? 0x10 : 0xC3;
    c.nsid = slot < 0 ? 0 : static_cast<uint32_t>(slot);
    c.cdw14 = slot < 0 ? 0 : 0x10;
    c.cdw10 = cdw10;
    int err = 0;
    int r = bus.ioctl(node, NVME_IOCTL_ADMIN_CMD, &c, nullptr, 0, err);
    // The errno goes back only to a caller that asks for it; it tells why the result is -1.
    if (errOut != nullptr) *errOut = err;
    return r;
}

// The firmware lines of an end state.
std::vector<std::string> firmwareLines(const Bus& bus) {
    std::vector<std::string> out;
    std::istringstream lines(bus.endState());
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, 9, "firmware ") == 0) out.push_back(line);
    return out;
}

}  // namespace

TEST(NvmeSimFirmware, DirectAndTunnelledImagesAreReassembledAndCommitted) {
    Bus bus = busOf(kServer);
    const std::string image = patternBytes(10240);
    bus.setPayload(image);
    // The two downloads are interleaved piece by piece, so the bus has to keep an image for each
    // drive. Each takes three pieces of 4096, 4096 and 2048 bytes.
    for (size_t off = 0; off < image.size(); off += 4096) {
        EXPECT_EQ(sendPiece(bus, "nvme0", image, off, 4096), 0);
        EXPECT_EQ(sendPiece(bus, "nvme1", image, off, 4096, 4), 0);
    }
    // Action 3 makes the image active at once, and action 1 leaves it for the next reset, as the
    // activated= fields below show.
    EXPECT_EQ(sendCommit(bus, "nvme0", 0x18), 0);
    EXPECT_EQ(sendCommit(bus, "nvme1", 0x8, 4), 0);
    EXPECT_TRUE(bus.violations().empty()) << bus.endState();
    std::vector<std::string> expected = {
        "firmware nvme0 image=10240 pieces=3 payload=equal commits=1 action=3 fwslot=0 status=0x0 activated=now",
        "firmware nvme1 bay=0 image=10240 pieces=3 payload=equal commits=1 action=1 fwslot=0 status=0x0 "
        "activated=at-reset",
    };
    EXPECT_EQ(firmwareLines(bus), expected);
    std::vector<CommandRecord> cmds = bus.commands();
    // Each round sends to nvme0 and then to nvme1, so index 5 is the third piece for nvme1, and
    // index 7 is the second commit.
    EXPECT_EQ(formatCommand(cmds[5]),
              "nvme1 #3 opc=0xc3 nsid=0x4 cdw10=0x1ff cdw11=0x800 cdw12=0x0 cdw14=0x11 data_len=2048 bay=0 -> "
              "status=0x0");
    EXPECT_EQ(formatCommand(cmds[7]),
              "nvme1 #4 opc=0xc3 nsid=0x4 cdw10=0x8 cdw11=0x0 cdw12=0x0 cdw14=0x10 data_len=0 bay=0 -> status=0x0");
}

// The payload is set after the download and still changes the result, so the comparison happens
// when the end state is asked for. Before that the bus can only say unknown.
TEST(NvmeSimFirmware, ADifferentImageAndAMissingPayloadAreTold) {
    Bus bus = busOf(kServer);
    std::string image = patternBytes(4096);
    EXPECT_EQ(sendPiece(bus, "nvme0", image, 0, 4096), 0);
    EXPECT_EQ(firmwareLines(bus), std::vector<std::string>{
        "firmware nvme0 image=4096 pieces=1 payload=unknown commits=0 activated=no"});
    // One flipped bit in the reference is enough to make the images differ.
    image[100] ^= 1;
    bus.setPayload(image);
    EXPECT_EQ(firmwareLines(bus), std::vector<std::string>{
        "firmware nvme0 image=4096 pieces=1 payload=differs commits=0 activated=no"});
}

// The gap and overlap cases first send a good piece, so their violation is numbered #2, and only
// the status of the last send is compared. A direct commit must be 0x18, while a tunnelled one may
// also be 0x8.
TEST(NvmeSimFirmware, BadPiecesAndCommitsAreFaults) {
    const std::string image = patternBytes(16384);
    struct Case {
        const char* what;
        std::function<int(Bus&)> send;
        int status;
        const char* violation;
    } cases[] = {
        {"gap", [&](Bus& b) { sendPiece(b, "nvme0", image, 0, 4096); return sendPiece(b, "nvme0", image, 8192, 4096); },
         kStatusInvalidField, "nvme0 #2: piece at offset 0x2000 leaves a gap after the 0x1000 bytes received"},
        {"overlap", [&](Bus& b) { sendPiece(b, "nvme0", image, 0, 8); return sendPiece(b, "nvme0", image, 4, 8); },
         kStatusOverlappingRange, "nvme0 #2: piece at offset 0x4 overlaps the 0x8 bytes received"},
        {"too large", [&](Bus& b) { return sendPiece(b, "nvme0", image, 0, 8192); }, kStatusInvalidField,
         "nvme0 #1: piece of 8192 bytes, more than 4096"},
        {"commit without image", [&](Bus& b) { return sendCommit(b, "nvme0", 0x18); }, kStatusInvalidFirmwareImage,
         "nvme0 #1: commit without a downloaded image"},
        {"direct commit at reset", [&](Bus& b) { return sendCommit(b, "nvme0", 0x8); }, kStatusInvalidField,
         "nvme0 #1: cdw10=0x8, must be 0x18"},
        {"tunnelled commit to slot 1", [&](Bus& b) { return sendCommit(b, "nvme1", 0x19, 4); }, kStatusInvalidField,
         "nvme1 #1: cdw10=0x19, must be 0x8 or 0x18"},
    };
    for (const Case& c : cases) {
        Bus bus = busOf(kServer);
        EXPECT_EQ(c.send(bus), c.status) << c.what;
        EXPECT_EQ(bus.violations(), std::vector<std::string>{c.violation}) << c.what;
    }

    // data_len must match cdw10, and the commit carries no data.
    Bus bus = busOf(kServer);
    std::string piece = image.substr(0, 64);
    nvme_passthru_cmd c;
    std::memset(&c, 0, sizeof c);
    c.opcode = 0x11;
    c.addr = reinterpret_cast<uintptr_t>(piece.data());
    c.data_len = 64;
    // Announces (0x3FF + 1) * 4 = 4096 bytes, while data_len says 64.
    c.cdw10 = 0x3FF;
    int err = 0;
    EXPECT_EQ(bus.ioctl("nvme0", NVME_IOCTL_ADMIN_CMD, &c, reinterpret_cast<uint8_t*>(&piece[0]), 64, err),
              kStatusInvalidField);
    // The struct is reused on purpose: data_len and addr are still set from the download, and a
    // commit must have neither, so this one command leaves two violations.
    c.opcode = 0x10;
    c.cdw10 = 0x18;
    EXPECT_EQ(bus.ioctl("nvme0", NVME_IOCTL_ADMIN_CMD, &c, reinterpret_cast<uint8_t*>(&piece[0]), 64, err),
              kStatusInvalidField);
    std::vector<std::string> got = bus.violations();
    // Stops here on a wrong count, because the lines below index the list.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "nvme0 #1: data_len=0x40, must be 0x1000");
    EXPECT_EQ(got[1], "nvme0 #2: data_len=0x40, must be 0x0");
    // The rest of this message is a buffer address that changes from run to run, so only its start
    // is compared.
    EXPECT_EQ(got[2].substr(0, 16), "nvme0 #2: addr=0");
}

TEST(NvmeSimFirmware, ScriptedStatusesAreAnsweredAndNoted) {
    Bus bus = busOf(R"(
drive nvme0
  status opcode=0x11 call=2 status=0x4002
end
drive nvme1
  status opcode=0x10 status=0x410b
end
drive nvme3
  status opcode=0x10 errno=EIO
end
drive nvme4
  status opcode=0x10 status=0x210
end
vorl nvme5
  bay 1 slot=2
    status opcode=0x10 status=0x4113
end
)");
    const std::string image = patternBytes(8192);
    bus.setPayload(image);
    EXPECT_EQ(sendPiece(bus, "nvme0", image, 0, 4096), 0);
    // A piece answered with an error is not added to the image: nvme0 ends with 4096 bytes in one
    // piece, which differs from the 8192-byte payload.
    EXPECT_EQ(sendPiece(bus, "nvme0", image, 4096, 4096), 0x4002);
    for (const char* node : {"nvme1", "nvme3", "nvme4"}) {
        EXPECT_EQ(sendPiece(bus, node, image, 0, 4096), 0);
        EXPECT_EQ(sendPiece(bus, node, image, 4096, 4096), 0);
    }
    // The scripted status also decides what the commit is noted as: 0x410b is recorded as active
    // at reset, 0x210 and 0x4113 as not active, and a commit that fails with an errno does not
    // count as a commit.
    EXPECT_EQ(sendCommit(bus, "nvme1", 0x18), 0x410b);
    int err = 0;
    EXPECT_EQ(sendCommit(bus, "nvme3", 0x18, -1, &err), -1);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(sendCommit(bus, "nvme4", 0x18), 0x210);
    // Only the first half of the image is sent, so this drive's payload is reported as different.
    EXPECT_EQ(sendPiece(bus, "nvme5", image, 0, 8192 - 4096, 2), 0);
    EXPECT_EQ(sendCommit(bus, "nvme5", 0x18, 2), 0x4113);
    EXPECT_TRUE(bus.violations().empty()) << bus.endState();
    std::vector<std::string> expected = {
        "firmware nvme0 image=4096 pieces=1 payload=differs commits=0 activated=no",
        "firmware nvme1 image=8192 pieces=2 payload=equal commits=1 action=3 fwslot=0 status=0x410b "
        "activated=at-reset",
        "firmware nvme3 image=8192 pieces=2 payload=equal commits=0 activated=no",
        "firmware nvme4 image=8192 pieces=2 payload=equal commits=1 action=3 fwslot=0 status=0x210 activated=no",
        "firmware nvme5 bay=1 image=4096 pieces=1 payload=differs commits=1 action=3 fwslot=0 status=0x4113 "
        "activated=no",
    };
    EXPECT_EQ(firmwareLines(bus), expected);
}
