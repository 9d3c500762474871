#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "DirectServer.h"
#include "NVMEVORLLinuxAdapter.h"

using directtest::DirectServer;
using directtest::hasLine;

namespace {

// Mixes a node that is no controller, a root-port drive with padded texts and an upper-case device
// id, a VORL controller with two bays, and a drive absent from kPackage. Bay 0 has slot 3 and bay
// 1 slot 1, so taking the bay number for the slot, or sorting by slot, would show up.
const char* const kServer = R"(
node nvme0n1
drive nvme0
  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01
  attr device "0x0A54\n"
  model "  Sim U.2   1.6TB  "
  serial "  AB 12 CD  "
  firmware " 2.0.0 "
  cntlid 0x41
end
vorl nvme1
  ids vendor=0x1d79 device=0x2241 subvendor=0x1f3a subdevice=0x2b20
  adapter version=1.0.0.1055
  model "VORL"
  bay 0 slot=3
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Bay Zero"
    serial "BAY0"
    firmware "3.1.0"
    cntlid 0x101
  bay 1 slot=1
    ids vendor=0x1d79 device=0x51c1 subvendor=0x1f3a subdevice=0x2b11
    model "Bay One"
    serial "BAY1"
    firmware "3.1.1"
    cntlid 0x102
end
drive nvme2
  ids vendor=0x8086 device=0x0b60 subvendor=0x8086 subdevice=0x0001
  model "Unlisted"
  serial "U1"
  firmware "1"
end
)";

// The tests fill this by position, so the order of the fields matters, and a new field must also
// join operator== or a difference in it would pass unnoticed.
struct Record {
    std::string ids, enumId, name, display, version, componentType;
    uint32_t type;
    std::string path;
    uint16_t slot;
    bool operator==(const Record& o) const {
        return ids == o.ids && enumId == o.enumId && name == o.name && display == o.display &&
               version == o.version && componentType == o.componentType && type == o.type && path == o.path &&
               slot == o.slot;
    }
};

// GoogleTest uses this operator to print readable fields when a comparison of records fails.
std::ostream& operator<<(std::ostream& out, const Record& r) {
    return out << "{" << r.ids << " | " << r.enumId << " | " << r.name << " | " << r.display << " | " << r.version
               << " | " << r.componentType << " | type " << r.type << " " << r.path << " slot " << r.slot << "}";
}

// What a record carries, in one comparable value; also checks the fields
// every discovered record has.
std::vector<Record> records(const std::vector<CDeviceInfo*>& devices) {
    std::vector<Record> out;
    for (const CDeviceInfo* d : devices) {
        SPCIInfo pci = d->getPCIInfo();
        auto* h = static_cast<const deviceDescriptor*>(d->getDeviceHandle());
        EXPECT_NE(h, nullptr);
        EXPECT_EQ(d->getStatus(), DEVICE_STATUS_SUCCESS);
        EXPECT_EQ(d->getDeviceType(), CDeviceInfo::PCI_DEVICE);
        // The ids are joined as the record holds them, so the expected texts have lower-case hex
        // without prefix or leading zeros: 0x0A54 appears as a54 and 0x0001 as 1.
        out.push_back({pci.strVendorID + ":" + pci.strDeviceID + ":" + pci.strSubVendorID + ":" + pci.strSubDeviceID,
                       d->getEnumId(), d->getDeviceName(), d->getDisplay(), d->getVersion(), d->getComponentType(),
                       h->type, h->pathRecord->devicePath, h->pathRecord->slotId});
    }
    return out;
}

class DirectDiscoveryTest : public directtest::DirectTest {
protected:
    // The adapter is gone when this returns, so the records must stand without it. serve() empties
    // m_devices first, which lets a loop call this once per case and count from zero.
    void discover(const std::string& scenario, const std::string& package = directtest::kPackage) {
        serve(scenario, package);
        NVMEVORLLinuxAdapter adapter;
        adapter.DiscoverVorlCtrlDevices(m_devices);
    }
};

}  // namespace

// nvme2 is expected before the drives behind nvme1, since VORL drives follow the root-port drives.
// Outer blanks are trimmed, but inner ones go only from the serial: "AB 12 CD" becomes AB12CD
// while the model keeps its gaps. The display text comes from the package where the ids are
// listed, else it is the model.
TEST_F(DirectDiscoveryTest, RootPortDrivesThenVorlDrivesWithTheirTexts) {
    discover(kServer);
    std::vector<Record> expected = {
        {"1d79:a54:1f3a:2b01", "Serial Number: AB12CD", "Sim U.2   1.6TB", "Listed U.2 Drive", "2.0.0", "FRMW",
         DESC_ROOT_PORT_DRIVE, "/dev/nvme0", 0},
        {"8086:b60:8086:1", "Serial Number: U1", "Unlisted", "Unlisted", "1", "FRMW", DESC_ROOT_PORT_DRIVE,
         "/dev/nvme2", 0},
        {"1d79:51c0:1f3a:2b10", "Serial Number: BAY0", "Bay Zero", "Listed Boot Drive", "3.1.0", "FRMW", DESC_VORL_DRIVE,
         "/dev/nvme1", 3},
        {"1d79:51c1:1f3a:2b11", "Serial Number: BAY1", "Bay One", "Bay One", "3.1.1", "FRMW", DESC_VORL_DRIVE,
         "/dev/nvme1", 1},
    };
    EXPECT_EQ(records(m_devices), expected);
    // Two commands per controller, then per VORL slot the drive page, the
    // tunnelled Identify and the NVMe-MI read.
    std::vector<std::string> expectedSummary = {
        "device nvme0 root-port-drive commands=2", "device nvme1 vorl-controller commands=8",
        "device nvme1 bay=0 slot=3 commands=2",    "device nvme1 bay=1 slot=1 commands=2",
        "device nvme2 root-port-drive commands=2",
    };
    // For nvme1 the count is 2 + 2 slots x 3 = 8, while each bay line counts only the 2 commands
    // tunnelled to that drive.
    EXPECT_EQ(m_server->summaryLines(), expectedSummary);
    EXPECT_EQ(m_server->shell().commands,
              std::vector<std::string>{"ls -a /dev | grep -i -e 'nvme[0-9]$' -e 'nvme[1-9][0-9]$' 2>&1"});
    const std::string log = m_server->log();
    EXPECT_TRUE(hasLine(log, "getNVMEMountedDevices: Adding device to list nvme0"));
    EXPECT_TRUE(hasLine(log, "NVMEVORLLinuxAdapter::setRootPortAttachedDeviceInfo() Found a VORL device !!!"));
    EXPECT_TRUE(hasLine(log, "setDeviceInfo: serialNumber = AB12CD"));
    EXPECT_TRUE(hasLine(log, "NVMEVORLLinuxAdapter::DiscoverVorlCtrlDevices() Exiting"));
}

// The scenario names the controllers as 10, 1, 0, yet ls sorts them, so the records come as 0, 1,
// 10. The program's pattern takes one digit, or two without a leading zero, at the end of the
// name, which drops nvme100 as well as namespace and partition nodes.
TEST_F(DirectDiscoveryTest, ListingTakesControllerNodesOnlyInListingOrder) {
    discover(R"(
node nvme0n1
node nvme100
node nvme1n1p2
drive nvme10
  model "ten"
end
drive nvme1
  model "one"
end
drive nvme0
  model "zero"
end
)");
    std::vector<std::string> models;
    for (const CDeviceInfo* d : m_devices) models.push_back(d->getDeviceName());
    EXPECT_EQ(models, (std::vector<std::string>{"zero", "one", "ten"}));
    EXPECT_FALSE(hasLine(m_server->log(), "getNVMEMountedDevices: Adding device to list nvme0n1"));
    EXPECT_FALSE(hasLine(m_server->log(), "getNVMEMountedDevices: Adding device to list nvme100"));
}

TEST_F(DirectDiscoveryTest, NoControllerOrNoListingLeavesTheListAlone) {
    for (bool listingStarts : {true, false}) {
        SCOPED_TRACE(listingStarts);
        DirectServer& server = serve(listingStarts ? "node nvme0n1\n" : "drive nvme0\nend\n");
        if (!listingStarts) server.failListingStart();
        CDeviceInfo* kept = new CDeviceInfo();
        m_devices.push_back(kept);
        NVMEVORLLinuxAdapter adapter;
        adapter.DiscoverVorlCtrlDevices(m_devices);
        EXPECT_EQ(m_devices, std::vector<CDeviceInfo*>{kept});
        const std::string log = m_server->log();
        EXPECT_TRUE(hasLine(log, "getStorageControllersDevicePathList: No mounted nvme devices found"));
        EXPECT_EQ(log.find("getNVMEMountedDevices: error on popen ") != std::string::npos, !listingStarts);
        EXPECT_TRUE(m_server->bus().commands().empty());
    }
}

// Only nvme0 gets the altered attribute; nvme1 must be found each time. A missing id file skips
// the controller, but a readable device file without a number does not: an empty one and "none"
// both give id 0. Of two address lines only the first counts.
TEST_F(DirectDiscoveryTest, BrokenSysfsSkipsOnlyThatController) {
    struct Case {
        const char* attr;
        const char* expectedIds;  // nullptr: the controller is skipped
        const char* line;
    } cases[] = {
        {"attr address absent", nullptr, "getStorageControllersDevicePathList(): Faild to read contents of "
                                         "/sys/class/nvme/nvme0/address"},
        {"attr address \"\"", nullptr, "getStorageControllersDevicePathList(): Faild to read PCI details from "
                                       "/sys/bus/pci/devices/"},
        {"attr address \"0000:01:00.0\\n0000:02:00.0\\n\"", "1d79:a54:1f3a:2b01", nullptr},
        {"attr vendor absent", nullptr, "getStorageControllersDevicePathList(): Faild to read PCI details from "
                                        "/sys/bus/pci/devices/0000:01:00.0"},
        {"attr subsystem_device absent", nullptr, "getStorageControllersDevicePathList(): Faild to read PCI "
                                                  "details from /sys/bus/pci/devices/0000:01:00.0"},
        {"attr device \"0x0A54\\n\"", "1d79:a54:1f3a:2b01", nullptr},
        {"attr device \"A54\"", "1d79:a54:1f3a:2b01", nullptr},
        {"attr device \"\"", "1d79:0:1f3a:2b01", nullptr},
        {"attr device \"none\\n\"", "1d79:0:1f3a:2b01", nullptr},
        // 49 characters fit the 50-byte buffer, 50 do not.
        {"attr device \"0x0a54                                           \"", "1d79:a54:1f3a:2b01", nullptr},
        {"attr device \"0x0a54                                            \"", nullptr,
         "getStorageControllersDevicePathList(): Faild to read PCI details from /sys/bus/pci/devices/0000:01:00.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        discover(std::string("drive nvme0\n  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n  ") +
                 c.attr + "\nend\ndrive nvme1\n  model \"second\"\nend\n");
        ASSERT_EQ(m_devices.size(), c.expectedIds != nullptr ? 2u : 1u);
        EXPECT_EQ(m_devices.back()->getDeviceName(), "second");
        if (c.expectedIds != nullptr) {
            EXPECT_EQ(records(m_devices)[0].ids, c.expectedIds);
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(hasLine(m_server->log(), c.line)) << m_server->log();
        }
    }
}

// 99 and 100 characters sit on either side of the limit, and the two log lines tell the refusals
// apart: the first address gets as far as the PCI lookup, the second fails while being read.
TEST_F(DirectDiscoveryTest, OversizedAddressIsRefused) {
    discover("drive nvme0\n  attr address \"" + std::string(99, '0') + "\"\nend\ndrive nvme1\n  attr address \"" +
             std::string(100, '0') + "\"\nend\n");
    // The first fits the buffer but names no PCI directory; the second does not fit.
    const std::string log = m_server->log();
    EXPECT_TRUE(m_devices.empty());
    EXPECT_TRUE(hasLine(log, "getStorageControllersDevicePathList(): Faild to read PCI details from "
                             "/sys/bus/pci/devices/" + std::string(99, '0')));
    EXPECT_TRUE(hasLine(log, "getStorageControllersDevicePathList(): Faild to read contents of "
                             "/sys/class/nvme/nvme1/address"));
}

// The ids come from sysfs and the display text from the package, so neither needs the Identify;
// only model, serial and firmware stay empty. Two scripts fail by NVMe status and two by errno,
// with the same outcome, and records() still expects a success status.
TEST_F(DirectDiscoveryTest, FailedIdentifyStillGivesARecordWithEmptyTexts) {
    const char* scripts[] = {"status opcode=0x06 status=0x4002", "status opcode=0x06 status=0x7fff",
                             "status opcode=0x06 errno=EIO", "status opcode=0x06 errno=ETIMEDOUT"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        discover(std::string("drive nvme0\n  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01\n"
                             "  model \"M\"\n  serial \"S\"\n  firmware \"F\"\n  ") +
                 script + "\nend\n");
        std::vector<Record> expected = {{"1d79:a54:1f3a:2b01", "Serial Number: ", "", "Listed U.2 Drive", "", "FRMW",
                                         DESC_ROOT_PORT_DRIVE, "/dev/nvme0", 0}};
        EXPECT_EQ(records(m_devices), expected);
        EXPECT_TRUE(hasLine(m_server->log(),
                            "NVMEVORLLinuxAdapter::setRootPortAttachedDeviceInfo() ctrl identify command failed !!!"));
    }
}

TEST_F(DirectDiscoveryTest, HostileIdentifyTextsStayPrintableAndBounded) {
    // Full-width fields with no NUL and no blank, control and non-ASCII bytes,
    // XML characters, and a NUL that ends a text early.
    discover(R"(
drive nvme0
  model "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"
  serial "S1\x01\xff<&>\"' Z 9876543"
  firmware "FW\x7f\x80a\0bc"
end
)");
    std::vector<Record> got = records(m_devices);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd");
    EXPECT_EQ(got[0].enumId, "Serial Number: S1?" "?<&>\"'Z9876543");
    EXPECT_EQ(got[0].version, "FW??a");
}

// A drive reached directly ends each text at its first NUL, on a root port
// and behind the VORL controller alike: leading, inside and at the end.
TEST_F(DirectDiscoveryTest, IdentifyTextsEndAtTheirFirstNul) {
    discover(R"(
drive nvme0
  ids vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01
  model "\0Hidden Model"
  serial "AB 12\0CD"
  firmware "2.0\0"
end
vorl nvme1
  ids vendor=0x1d79 device=0x2241 subvendor=0x1f3a subdevice=0x2b20
  bay 0 slot=3
    ids vendor=0x1d79 device=0x51c0 subvendor=0x1f3a subdevice=0x2b10
    model "Bay\0 Zero"
    serial "\0BAY0"
    firmware "3.1\0.0"
    cntlid 0x101
end
)");
    std::vector<Record> expected = {
        {"1d79:a54:1f3a:2b01", "Serial Number: AB12", "", "Listed U.2 Drive", "2.0", "FRMW", DESC_ROOT_PORT_DRIVE,
         "/dev/nvme0", 0},
        {"1d79:51c0:1f3a:2b10", "Serial Number: ", "Bay", "Listed Boot Drive", "3.1", "FRMW", DESC_VORL_DRIVE,
         "/dev/nvme1", 3},
    };
    EXPECT_EQ(records(m_devices), expected);
}

// Unlike a root-port drive, a slot whose Identify fails gets no record. Losing one slot does not
// end the walk: on nvme2 the first bay is lost and the second is still recorded.
TEST_F(DirectDiscoveryTest, VorlDrivesThatDoNotAnswerGetNoRecord) {
    discover(R"(
vorl nvme0
  bay 0 slot=0
    model "only zero"
end
vorl nvme1
  bay 0 slot=5
    model "identify fails"
    # The ids are still read, with CNTLID 0: the Identify gave none.
    cntlid 0x0105
    status opcode=0x06 status=0x4002
  bay 1 slot=6
    model "ids fail"
    status opcode=0x1e errno=EIO
end
vorl nvme2
  status opcode=0xe2 call=2 status=0x4002
  bay 0 slot=0
    model "page fails"
  bay 1 slot=1
    model "second controller"
end
)");
    std::vector<std::string> models;
    for (const CDeviceInfo* d : m_devices) models.push_back(d->getDeviceName());
    EXPECT_EQ(models, (std::vector<std::string>{"only zero", "second controller"}));
    EXPECT_EQ(directtest::count(m_server->log(), "addVORLPDToDeviceDescList(): getPhysicalDeviceInfoCmd returned false"),
              2u);
    // Both tunnelled commands are sent even when the first fails.
    std::vector<std::string> summary = m_server->summaryLines();
    // The indexes follow the order of the lines: nvme0 and its one bay take 0 and 1, nvme1 takes
    // 2, so its bays are 3 and 4.
    EXPECT_EQ(summary[3], "device nvme1 bay=0 slot=5 commands=2");
    EXPECT_EQ(summary[4], "device nvme1 bay=1 slot=6 commands=2");
}
