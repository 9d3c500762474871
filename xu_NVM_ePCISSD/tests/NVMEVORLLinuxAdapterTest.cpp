#include "NVMEVORLLinuxAdapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Logger.h"
#include "Scenario.h"
#include "SimDeviceIo.h"

namespace {

// The values are chosen so that mix-ups show. Texts on nvme0 have blanks around them, the bay
// drive's slot id 4 differs from its bay number 0, and the controller's adapter version differs
// from its identify firmware "9.9".
const char* const kServer = R"(
drive nvme0
  ids vendor=0x144d device=0xa824 subvendor=0x1028 subdevice=0x2003
  model "  Sim Ent NVMe Drive A 1.6TB        "
  serial "  SN 0001  "
  firmware " 2.1.0 "
  cntlid 0x21
end
vorl nvme1
  ids vendor=0x1b4b device=0x2241 subvendor=0x1028 subdevice=0x2151
  adapter serial="VORLSERIAL0001" version=1.2.3.1055
  model "VORL Boot Controller"
  firmware "9.9"
  cntlid 0x7
  bay 0 slot=4
    ids vendor=0x1344 device=0x51c0 subvendor=0x1028 subdevice=0x2154
    model "Bay Drive M.2 480GB"
    serial "BAYSERIAL0000000000X"
    firmware "B1"
    cntlid 0x0123
end
)";

// The adapter against a simulated server, with the debug log in a scratch file.
class AdapterTest : public ::testing::Test {
protected:
    // Every test starts with kServer. Those that need something else call load() again, which
    // replaces it completely.
    void SetUp() override { load(kServer); }

    void load(const std::string& scenario) {
        simscenario::Scenario s;
        std::string error;
        ASSERT_TRUE(simscenario::parseScenario(scenario, s, error)) << error;
        os::setDeviceIo(nullptr);
        m_io.reset();
        m_bus = std::make_unique<nvmesim::Bus>(s.controllers);
        m_io = std::make_unique<nvmesim::SimDeviceIo>(*m_bus);
        os::setDeviceIo(m_io.get());
        CLogger::GetInstance()->CloseHandle();
        ASSERT_TRUE(CLogger::GetInstance()->Initialize(m_logName));
    }

    void TearDown() override {
        // Runs after every test, so an operation that returns early without closing its node is
        // caught wherever it happens.
        EXPECT_EQ(m_io->openDescriptors(), 0u) << "every command closes its node";
        EXPECT_EQ(m_bus->violations(), std::vector<std::string>{});
        // The global pointer must be cleared before m_io is destroyed with the fixture.
        os::setDeviceIo(nullptr);
        CLogger::GetInstance()->CloseHandle();
        ::unlink(m_logName.c_str());
    }

    std::string log() const {
        std::ifstream in(m_logName);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> commandLines() const {
        std::vector<std::string> lines;
        for (const auto& c : m_bus->commands()) lines.push_back(nvmesim::formatCommand(c));
        return lines;
    }

    static deviceDescriptor blank(uint32_t type = DESC_ROOT_PORT_DRIVE) {
        deviceDescriptor d;
        // Clears padding bytes along with the fields, because same() compares the whole object as
        // raw memory.
        std::memset(&d, 0, sizeof d);
        d.type = type;
        return d;
    }

    // Every field that the operations may fill holds a recognisable old value, so that a partial
    // write by a failed call shows up.
    static deviceDescriptor filled() {
        deviceDescriptor d = blank();
        d.vendorId = d.deviceId = d.subVendorId = d.subDeviceId = 0xAAAA;
        d.controllerId = 0xBBBB;
        std::strcpy(d.modelNumber, "old model");
        std::strcpy(d.serialNumber, "old serial");
        std::strcpy(d.fwRevision, "old fw");
        return d;
    }

    static bool same(const deviceDescriptor& a, const deviceDescriptor& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    // The process id keeps test processes that run at the same time in one directory from sharing
    // a log.
    std::string m_logName = "adapter-test-" + std::to_string(::getpid()) + ".log";
    std::unique_ptr<nvmesim::Bus> m_bus;
    // Declared after m_bus and therefore destroyed before it, as it holds a reference to the bus.
    std::unique_ptr<nvmesim::SimDeviceIo> m_io;
    NVMEVORLLinuxAdapter m_adapter;
};

// The return value tells whether the command was delivered, not whether the drive accepted it.
// Status 0x4002 therefore comes with true, and only the failed ioctl gives false with -1.
TEST_F(AdapterTest, ExecuteIoctlPassesTheStatusOn) {
    load(R"(
drive nvme0
  status opcode=0x06 call=2 status=0x4002
  status opcode=0x06 call=3 errno=EIO
end
)");
    struct Case {
        bool delivered;
        int32_t status;
    } cases[] = {{true, 0}, {true, 0x4002}, {false, -1}};
    // The cases depend on their order: the bus counts identify calls across the loop, and the
    // script addresses the second and third.
    for (const Case& c : cases) {
        nvme_passthru_cmd cmd;
        std::memset(&cmd, 0, sizeof cmd);
        uint8_t buf[4096];
        cmd.opcode = 0x06;
        cmd.cdw10 = 1;
        cmd.addr = reinterpret_cast<uintptr_t>(buf);
        cmd.data_len = sizeof buf;
        // A value that no case expects, so a status left unset would be noticed.
        int32_t status = 99;
        EXPECT_EQ(m_adapter.executeIOCTL("/dev/nvme0", cmd, status), c.delivered);
        EXPECT_EQ(status, c.status);
    }
    EXPECT_NE(log().find("executeIOCTL: ioctl return value = 16386\n"), std::string::npos);
    EXPECT_NE(log().find("executeIOCTL: error on ioctl 5\n"), std::string::npos);
    // One open per command, the failed one included. The node is not kept open between calls.
    EXPECT_EQ(m_io->opens(), 3u);
}

// Each operation has to fail at open, before anything is sent. The starting values show which
// outputs are touched on failure.
TEST_F(AdapterTest, MissingNodeFailsEveryOperationBeforeAnyIoctl) {
    deviceDescriptor d = filled(), before = d;
    uint16_t slot = 1;
    uint32_t pageStatus = 7, status = 7;
    nvme_passthru_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    const std::string path = "/dev/nvme9";
    EXPECT_FALSE(m_adapter.getCtrlAdapaterInfo(path, &d));
    EXPECT_FALSE(m_adapter.getPhysicalDeviceInfoCmd(path, 0, slot, pageStatus));
    EXPECT_FALSE(m_adapter.sendRootPortCtrlIdentifyCmd(path, &d));
    EXPECT_FALSE(m_adapter.sendVorlPdCtrlIdentifyCmd(path, 4, &d));
    EXPECT_FALSE(m_adapter.sendPDNvmeReadDataStrutureCmd(path, 4, &d));
    EXPECT_FALSE(m_adapter.firmwareActivate(path, cmd, status));
    EXPECT_TRUE(same(d, before));
    // The slot is the exception among the outputs: it is set to 0xFFFF on failure, while
    // pageStatus and status keep their 7.
    EXPECT_EQ(slot, 0xFFFF);
    EXPECT_EQ(pageStatus, 7u);
    EXPECT_EQ(status, 7u);
    EXPECT_TRUE(m_bus->commands().empty());
    std::string text = log();
    size_t lines = 0;
    // Moves one character past each hit, so every occurrence is counted once. Six operations were
    // called, and each must have logged its failed open, error 2 being ENOENT.
    for (size_t at = 0; (at = text.find("executeIOCTL: error on open 2\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 6u);
}

// The controller's own ids and version come from a vendor command, not from identify. Here cdw10
// is the plain dword count, 4096 / 4 = 0x400, without the minus one of a firmware download.
TEST_F(AdapterTest, AdapterPageOfAVorlController) {
    deviceDescriptor d = blank();
    ASSERT_TRUE(m_adapter.getCtrlAdapaterInfo("/dev/nvme1", &d));
    EXPECT_EQ(d.vendorId, 0x1b4bu);
    EXPECT_EQ(d.deviceId, 0x2241u);
    EXPECT_EQ(d.subVendorId, 0x1028u);
    EXPECT_EQ(d.subDeviceId, 0x2151u);
    EXPECT_STREQ(d.fwRevision, "1.2.3.1055");
    EXPECT_EQ(commandLines(), std::vector<std::string>{"nvme1 #1 opc=0xe2 nsid=0x0 cdw10=0x400 cdw11=0x0 "
                                                       "cdw12=0xe0 cdw14=0xd data_len=4096 -> status=0x0"});
    // The serial is logged with its padding: 14 characters followed by six blanks make up the 20
    // of the field.
    EXPECT_NE(log().find("getCtrlAdapaterInfo: serial number = VORLSERIAL0001      \n"), std::string::npos);
    EXPECT_NE(log().find("getCtrlAdapaterInfo: Firmware revision = 1.2.3.1055\n"), std::string::npos);
    EXPECT_NE(log().find("NVMEVORLLinuxAdapter::getCtrlAdapaterInfo() Entering\n"), std::string::npos);
    EXPECT_NE(log().find("NVMEVORLLinuxAdapter::getCtrlAdapaterInfo() Exiting\n"), std::string::npos);
}

// Only a VORL controller answers this page, so the failure shows that the device is an ordinary
// drive. Its descriptor must stay as it was.
TEST_F(AdapterTest, PlainDriveRefusesTheAdapterPage) {
    deviceDescriptor d = filled(), before = d;
    EXPECT_FALSE(m_adapter.getCtrlAdapaterInfo("/dev/nvme0", &d));
    EXPECT_TRUE(same(d, before));
}

// Asks for the page of an existing drive and then for one past the end.
TEST_F(AdapterTest, DrivePages) {
    uint16_t slot = 0;
    uint32_t pageStatus = 9;
    ASSERT_TRUE(m_adapter.getPhysicalDeviceInfoCmd("/dev/nvme1", 0, slot, pageStatus));
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(pageStatus, 0u);
    // The first message ends without a line break, so the expected text runs on into the second.
    EXPECT_NE(log().find("getPhysicalDeviceInfoCmd(): cmdHeaderStatus = 0getPhysicalDeviceInfoCmd: SlotID = 4\n"),
              std::string::npos);

    pageStatus = 9;
    // The command itself completes with status 0x0, and the refusal stands in the header of the
    // returned page. The caller gets slot 0xFFFF, while pageStatus keeps the 9 set above.
    EXPECT_FALSE(m_adapter.getPhysicalDeviceInfoCmd("/dev/nvme1", 1, slot, pageStatus));
    EXPECT_EQ(slot, 0xFFFF);
    EXPECT_EQ(pageStatus, 9u);
    EXPECT_NE(log().find("getPhysicalDeviceInfoCmd: Non-Zero command status 1\n"), std::string::npos);
    EXPECT_EQ(commandLines()[1],
              "nvme1 #2 opc=0xe2 nsid=0x0 cdw10=0x400 cdw11=0x0 cdw12=0xe1 cdw14=0x1 data_len=4096 -> status=0x0");
}

// Blanks are removed at both ends but kept inside, as "SN 0001" shows.
TEST_F(AdapterTest, RootPortIdentifyTrimsTheTexts) {
    deviceDescriptor d = blank();
    ASSERT_TRUE(m_adapter.sendRootPortCtrlIdentifyCmd("/dev/nvme0", &d));
    EXPECT_STREQ(d.modelNumber, "Sim Ent NVMe Drive A 1.6TB");
    EXPECT_STREQ(d.serialNumber, "SN 0001");
    EXPECT_STREQ(d.fwRevision, "2.1.0");
    EXPECT_EQ(d.controllerId, 0x21);
    EXPECT_EQ(commandLines(), std::vector<std::string>{"nvme0 #1 opc=0x6 nsid=0x0 cdw10=0x1 cdw11=0x0 cdw12=0x0 "
                                                       "cdw14=0x0 data_len=4096 -> status=0x0"});
    EXPECT_NE(log().find("sendCtrlIdentifyCmd: firmware revision = 2.1.0\n"), std::string::npos);
    EXPECT_NE(log().find("sendCtrlIdentifyCmd: modelNumber = Sim Ent NVMe Drive A 1.6TB\n"), std::string::npos);
    EXPECT_NE(log().find("sendCtrlIdentifyCmd: serialNumber = SN 0001\n"), std::string::npos);
}

// The texts fill their identify fields of 40, 20 and 8 characters completely, leaving no NUL in
// the data. The descriptor needs one more character for each to end the string.
TEST_F(AdapterTest, IdentifyTextsKeepTheirFullWidth) {
    load(R"(
drive nvme0
  model "M123456789012345678901234567890123456789"
  serial "S1234567890123456789"
  firmware "F1234567"
  cntlid 0xFFFF
end
)");
    deviceDescriptor d = blank();
    ASSERT_TRUE(m_adapter.sendRootPortCtrlIdentifyCmd("/dev/nvme0", &d));
    EXPECT_STREQ(d.modelNumber, "M123456789012345678901234567890123456789");
    EXPECT_STREQ(d.serialNumber, "S1234567890123456789");
    EXPECT_STREQ(d.fwRevision, "F1234567");
    EXPECT_EQ(d.controllerId, 0xFFFF);
}

TEST_F(AdapterTest, HostileIdentifyTextsStayInsideTheirFields) {
    load(R"(
drive nvme0
  model "<m>&\"'\xff\x01\xc3\xa9ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"
  serial "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8a\x8b\x8c\x8d\x8e\x8f\x90\x91\x92\x93"
  firmware "\t\t\t\t\t\t\t\t"
end
)");
    deviceDescriptor d = blank();
    ASSERT_TRUE(m_adapter.sendRootPortCtrlIdentifyCmd("/dev/nvme0", &d));
    // The fields are ASCII: other bytes are shown as '?', so they cannot reach
    // a result document.
    EXPECT_EQ(std::string(d.modelNumber), "<m>&\"'?" "???ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ");
    EXPECT_EQ(std::string(d.serialNumber), std::string(20, '?'));
    EXPECT_STREQ(d.fwRevision, "");
}

TEST_F(AdapterTest, FailedIdentifyLeavesTheDescriptorAlone) {
    load(R"(
drive nvme0
  model "NEW"
  status opcode=0x06 call=1 status=0x4002
  status opcode=0x06 call=2 status=0x7fff
  status opcode=0x06 call=3 errno=ETIMEDOUT
end
)");
    // Each pass meets the next scripted failure. Unlike executeIOCTL, identify returns false for a
    // delivered command with an error status as well as for a failed ioctl.
    for (int i = 0; i < 3; ++i) {
        deviceDescriptor d = filled(), before = d;
        EXPECT_FALSE(m_adapter.sendRootPortCtrlIdentifyCmd("/dev/nvme0", &d));
        EXPECT_TRUE(same(d, before));
    }
}

// The descriptor's type decides whether identify may write fwRevision. For a VORL controller the
// version from the adapter page stays and the identify value "9.9" is ignored.
TEST_F(AdapterTest, VorlControllerKeepsItsAdapterVersion) {
    deviceDescriptor d = blank(DESC_VORL_CONTROLLER);
    // Has to run before identify, since it supplies the version that identify must then leave
    // alone.
    ASSERT_TRUE(m_adapter.getCtrlAdapaterInfo("/dev/nvme1", &d));
    ASSERT_TRUE(m_adapter.sendRootPortCtrlIdentifyCmd("/dev/nvme1", &d));
    EXPECT_STREQ(d.fwRevision, "1.2.3.1055");
    EXPECT_STREQ(d.modelNumber, "VORL Boot Controller");
    EXPECT_EQ(d.controllerId, 7);
    EXPECT_EQ(log().find("sendCtrlIdentifyCmd: firmware revision"), std::string::npos);
}

// Commands for a bay drive travel through the controller, with the slot id 4 in nsid and the
// drive's own opcode in cdw14.
TEST_F(AdapterTest, TunnelledIdentifyAndPciIdsOfABayDrive) {
    deviceDescriptor d = blank(DESC_VORL_DRIVE);
    ASSERT_TRUE(m_adapter.sendVorlPdCtrlIdentifyCmd("/dev/nvme1", 4, &d));
    EXPECT_STREQ(d.modelNumber, "Bay Drive M.2 480GB");
    EXPECT_STREQ(d.serialNumber, "BAYSERIAL0000000000X");
    EXPECT_STREQ(d.fwRevision, "B1");
    EXPECT_EQ(d.controllerId, 0x123);
    // Relies on the identify call before it. The controller id 0x123 read there is sent back in
    // the low 16 bits of cdw12, giving 0x3000123.
    ASSERT_TRUE(m_adapter.sendPDNvmeReadDataStrutureCmd("/dev/nvme1", 4, &d));
    EXPECT_EQ(d.vendorId, 0x1344u);
    EXPECT_EQ(d.deviceId, 0x51c0u);
    EXPECT_EQ(d.subVendorId, 0x1028u);
    EXPECT_EQ(d.subDeviceId, 0x2154u);
    std::vector<std::string> expected = {
        "nvme1 #1 opc=0xc2 nsid=0x4 cdw10=0x1 cdw11=0x0 cdw12=0x0 cdw14=0x6 data_len=4096 bay=0 -> status=0x0",
        "nvme1 #2 opc=0xc2 nsid=0x4 cdw10=0x804 cdw11=0x0 cdw12=0x3000123 cdw14=0x1e data_len=4096 bay=0 "
        "-> status=0x0"};
    EXPECT_EQ(commandLines(), expected);
}

TEST_F(AdapterTest, FailedPciIdReadLeavesTheIds) {
    // The script names opcode 0x1e, the one carried in cdw14. A rule in a bay's block is matched
    // against the tunnelled command and not against the 0xc2 around it.
    load(R"(
vorl nvme1
  bay 0 slot=2
    cntlid 5
    status opcode=0x1e status=0x4002
end
)");
    deviceDescriptor d = filled();
    // Set to the drive's cntlid so that the request itself is valid and the scripted status is
    // what makes it fail. The copy is taken afterwards, as it has to include this value.
    d.controllerId = 5;
    deviceDescriptor before = d;
    EXPECT_FALSE(m_adapter.sendPDNvmeReadDataStrutureCmd("/dev/nvme1", 2, &d));
    EXPECT_TRUE(same(d, before));
}

// A status reported by the drive is handed to the caller for interpretation and counts as a
// completed call. An ioctl failure returns false and leaves status unchanged.
TEST_F(AdapterTest, FirmwareActivatePassesTheStatus) {
    load(R"(
drive nvme0
  status opcode=0x10 call=1 status=0x4113
  status opcode=0x10 call=2 errno=EIO
end
)");
    nvme_passthru_cmd commit;
    std::memset(&commit, 0, sizeof commit);
    commit.opcode = 0x10;
    // Action 3 in bits 3 to 5 and slot 0 in the low three bits: 3 * 8 = 0x18.
    commit.cdw10 = 0x18;
    uint32_t status = 1;
    ASSERT_TRUE(m_adapter.firmwareActivate("/dev/nvme0", commit, status));
    EXPECT_EQ(status, 0x4113u);
    // Reset so that the value left by the first call cannot be taken for a result of the second.
    status = 1;
    EXPECT_FALSE(m_adapter.firmwareActivate("/dev/nvme0", commit, status));
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(commandLines()[0],
              "nvme0 #1 opc=0x10 nsid=0x0 cdw10=0x18 cdw11=0x0 cdw12=0x0 cdw14=0x0 data_len=0 -> status=0x4113");
}

}  // namespace
