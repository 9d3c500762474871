#include "NvmeSim.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "Scenario.h"

using namespace nvmesim;

namespace {

Bus busOf(const std::string& scenarioText) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(parseScenario(scenarioText, s, error)) << error;
    return Bus(s.controllers);
}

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

struct Cmd {
    nvme_passthru_cmd c;
    uint8_t data[4096];
    Cmd(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw12, uint32_t cdw14) {
        std::memset(&c, 0, sizeof c);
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
    EXPECT_EQ(id.text(24, 40), std::string("Sim Drive A") + std::string(29, ' '));
    EXPECT_EQ(id.text(64, 8), "FW1     ");
    EXPECT_EQ(id.u16(78), 0x21);
    EXPECT_TRUE(bus.violations().empty());
}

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
    EXPECT_EQ(adapter.u16(24), 0x1b4b);
    EXPECT_EQ(adapter.u16(26), 0x1028);
    EXPECT_EQ(adapter.u16(28), 0x2241);
    EXPECT_EQ(adapter.u16(30), 0x2151);
    EXPECT_EQ(adapter.text(64, 20), "ADAPTER1            ");
    EXPECT_EQ(adapter.u16(168), 1);
    EXPECT_EQ(adapter.u16(174), 4);

    Cmd bay0(0xE2, 0, 0x400, 0xE1, 0);
    ASSERT_EQ(bay0.send(bus, "nvme1", err), 0);
    EXPECT_EQ(bay0.data[4], 0);
    EXPECT_EQ(bay0.u16(104), 4);
    Cmd bay1(0xE2, 0, 0x400, 0xE1, 1);
    ASSERT_EQ(bay1.send(bus, "nvme1", err), 0);
    EXPECT_NE(bay1.data[4], 0);

    Cmd id(0xC2, 4, 1, 0, 0x06);
    ASSERT_EQ(id.send(bus, "nvme1", err), 0);
    EXPECT_EQ(id.text(24, 9), "Bay Drive");
    EXPECT_EQ(id.u16(78), 0x123);
    Cmd mi(0xC2, 4, 0x804, 0x03000123, 0x1E);
    ASSERT_EQ(mi.send(bus, "nvme1", err), 0);
    EXPECT_EQ(mi.u16(8), 0x1344);
    EXPECT_EQ(mi.u16(10), 0x51c0);
    EXPECT_EQ(mi.u16(12), 0x1028);
    EXPECT_EQ(mi.u16(14), 0x2154);
    EXPECT_TRUE(bus.violations().empty());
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

TEST(NvmeSimBus, MalformedCommandsAreRefusedAndRecorded) {
    struct Case {
        const char* node;
        Cmd cmd;
        int status;
        const char* violation;
    } cases[] = {
        {"nvme0", Cmd(0x06, 0, 0, 0, 0), kStatusInvalidField, "nvme0 #1: cdw10=0x0, must be 0x1"},
        {"nvme0", Cmd(0x06, 1, 1, 0, 0), kStatusInvalidField, "nvme0 #1: nsid=0x1, must be 0x0"},
        {"nvme0", Cmd(0x11, 0, 0, 0, 0), kStatusInvalidOpcode, "nvme0 #1: opcode 0x11 is not expected by this drive"},
        {"nvme1", Cmd(0xE2, 0, 0x400, 0xE3, 0), kStatusInvalidField, "nvme1 #1: cdw12=0xe3 cdw14=0x0 names no page"},
        {"nvme1", Cmd(0xC2, 7, 1, 0, 6), kStatusInvalidNamespace, "nvme1 #1: no drive in slot 7"},
        {"nvme1", Cmd(0xC2, 4, 0x804, 0x03000023, 0x1E), kStatusInvalidField,
         "nvme1 #1: cdw12=0x3000023, must be 0x3000123"},
        {"nvme1", Cmd(0xC3, 4, 1, 0, 6), kStatusInvalidField, "nvme1 #1: cdw14=0x6 cannot be carried by opcode 0xc3"},
        {"nvme1", Cmd(0xC2, 4, 1, 0, 0xE2), kStatusInvalidOpcode,
         "nvme1 #1: opcode 0xe2 is not expected by this drive"},
    };
    for (Case& c : cases) {
        Bus bus = busOf(kServer);
        int err = 0;
        EXPECT_EQ(c.cmd.send(bus, c.node, err), c.status) << c.violation;
        EXPECT_EQ(bus.violations(), std::vector<std::string>{c.violation});
    }
}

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
    EXPECT_EQ(second.text(24, 4), "ZZZZ");
    EXPECT_EQ(third.send(bus, "nvme0", err), -1);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(fourth.send(bus, "nvme0", err), 0);
    Cmd tunnelled(0xC2, 0, 1, 0, 0x06);
    EXPECT_EQ(tunnelled.send(bus, "nvme1", err), 0x7fff);
    EXPECT_EQ(formatCommand(bus.commands()[2]),
              "nvme0 #3 opc=0x6 nsid=0x0 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=4096 -> errno=EIO");
    EXPECT_TRUE(bus.violations().empty());
}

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
