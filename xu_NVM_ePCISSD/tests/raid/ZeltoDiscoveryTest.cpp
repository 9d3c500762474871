// Discovery of the NVMe drives behind ZELTO controllers, through the loader
// and the stand-in storelib.

#include "ZeltoTestSupport.h"

using namespace zeltotest;
using ZELTO_ATTACHED::NVMEZELTOAdapter;
using ZELTO_ATTACHED::ZeltoDeviceHandle;

namespace {

// Each test describes controllers and drives in a scenario, runs DiscoverZeltoRAIDNVMeDevices once
// per scenario and checks the records it appended, the calls the library logged and the debug
// lines. Discovery is expected to return true even when the library is absent or a command fails,
// so failures show up as missing records and debug lines. The adapter lives in an inner block and
// is gone before the checks, so records and their handles have to outlive it.
class ZeltoDiscoveryTest : public ZeltoTest {};

}  // namespace

TEST_F(ZeltoDiscoveryTest, ListsTheNVMeDrivesOfEveryController) {
    // Two NVMe drives sit among a SAS and a SATA drive, on controllers whose ids are not
    // consecutive. The padding is deliberate: the zero bytes after "1.2" and the blanks around
    // "Other NVMe 960GB" must not reach the records, while the inner blanks of "RS 00 17" must.
    writeScenario(std::string("controller 0\n") +
                  "drive 0x0105 " + kListed + " model=\"SIMRAI\" serial=\"RS 00 17\" fw=\"1.2\\x00\\x00\\x00\\x00\\x00\"\n"
                  "drive 9 kind=sas vendor=0x1000 device=0x97\n"
                  "controller 3\n"
                  "drive 2 kind=sata\n"
                  "drive 0x0203 kind=0x5F vendor=0x144d device=0xa80a subvendor=0x1028 subdevice=0x1f95 "
                  "model=\"  Other NVMe 960GB \" serial=\"S9ZZ00000000000000XY\" fw=\"GDC7102Q\"\n");
    Records records;
    {
        NVMEZELTOAdapter adapter;
        EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
    }
    ASSERT_EQ(records.size(), 2u);

    CDeviceInfo& listed = records[0];
    // Ids are lower-case hex without leading zeros, so 0x0a54 reads "a54". The package writes
    // "0A54", and the display name checked below shows that the two still match.
    EXPECT_EQ(listed.getPCIInfo().strDeviceID, "a54");
    EXPECT_EQ(listed.getPCIInfo().strSubDeviceID, "2b01");
    EXPECT_EQ(listed.getPCIInfo().strVendorID, "1d79");
    EXPECT_EQ(listed.getPCIInfo().strSubVendorID, "1f3a");
    EXPECT_EQ(listed.getDeviceName(), "SIMRAI");
    EXPECT_EQ(listed.getEnumId(), "Serial Number: RS 00 17");
    EXPECT_EQ(listed.getVersion(), "1.2");
    EXPECT_EQ(listed.getDisplay(), "Sim RAID NVMe 3.2TB");
    EXPECT_EQ(listed.getComponentType(), "FRMW");
    EXPECT_EQ(listed.getDeviceType(), CDeviceInfo::PCI_DEVICE);
    EXPECT_EQ(listed.getStatus(), DEVICE_STATUS_SUCCESS);
    const ZeltoDeviceHandle* handle = static_cast<const ZeltoDeviceHandle*>(listed.getDeviceHandle());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->ctrlId, 0u);
    // Above 255 on purpose: cut to one byte, 0x0105 would become 5.
    EXPECT_EQ(handle->deviceId, 0x0105);

    // Not in the package: still reported, under its model number.
    CDeviceInfo& other = records[1];
    EXPECT_EQ(other.getDeviceName(), "Other NVMe 960GB");
    EXPECT_EQ(other.getDisplay(), "Other NVMe 960GB");
    EXPECT_EQ(other.getEnumId(), "Serial Number: S9ZZ00000000000000XY");
    EXPECT_EQ(other.getVersion(), "GDC7102Q");
    EXPECT_EQ(other.getPCIInfo().strDeviceID, "a80a");
    handle = static_cast<const ZeltoDeviceHandle*>(other.getDeviceHandle());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->ctrlId, 3u);
    EXPECT_EQ(handle->deviceId, 0x0203);

    // Pins the order: controller by controller, with Identify right after the information of an
    // NVMe drive and none for drives 9 and 2. The log shows device ids in decimal, so 0x0105 is
    // d261 and 0x0203 is d515.
    EXPECT_EQ(callNames(), (std::vector<std::string>{
                               "init", "pd-list c0", "pd-info c0 d261", "identify c0", "pd-info c0 d9",
                               "pd-list c3", "pd-info c3 d2", "pd-info c3 d515", "identify c3", "exit"}));
    EXPECT_TRUE(malformed().empty()) << ::testing::PrintToString(malformed());
    EXPECT_TRUE(hasDebugLine("enumerateNVMePhysicalDevices: controller count = 1"));
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: modelNumber = SIMRAI"));
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: serialNumber = RS 00 17"));
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: fwRevision = 1.2"));
}

TEST_F(ZeltoDiscoveryTest, IdentifyTextsLoseTheirNulsWhereverTheyStand) {
    // NULs leading, inside and at the end of the blank-padded fields.
    writeScenario(std::string("controller 0\n") + "drive 1 " + kListed +
                  " model=\"\\x00\\x00SIM\\x00RAID 3.2TB\" serial=\"RS\\x0005 17\\x00\" fw=\"\\x001.2\\x00\"\n");
    Records records;
    {
        NVMEZELTOAdapter adapter;
        EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].getDeviceName(), "SIMRAID 3.2TB");
    EXPECT_EQ(records[0].getEnumId(), "Serial Number: RS05 17");
    EXPECT_EQ(records[0].getVersion(), "1.2");
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: modelNumber = SIMRAID 3.2TB"));
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: serialNumber = RS05 17"));
    EXPECT_TRUE(hasDebugLine("sendFirmwareControllerIdentifyCmd: fwRevision = 1.2"));
    EXPECT_TRUE(malformed().empty());
}

TEST_F(ZeltoDiscoveryTest, DrivesThatCannotBeReadAreLeftOut) {
    // The type and cmd of a fail line select the command to fail, as in callName(): 6/4 is
    // identify, 2/0 pd-info, 1/4 pd-list, 0/0 init. With dev=5 just drive B is lost and one record
    // stays; without dev the whole list or the start fails and none does. Debug lines print the
    // codes in decimal, so 0x800C appears as 32780.
    struct Case {
        const char* name;
        const char* extra;  // scenario lines after the drives
        const char* line;   // debug line that tells why
        size_t records;
    } cases[] = {
        {"identify refused by storelib", "fail type=6 cmd=4 dev=5 rc=0x800C\n",
         "sendFirmwareControllerIdentifyCmd: SL_NVME_ENCAP_PASSTHRU failed, storlib decimal error = 32780", 1},
        {"identify with an NVMe error status", "", "sendFirmwareControllerIdentifyCmd: Identify controller NVMe status = 0x4002", 1},
        {"drive information failing", "fail type=2 cmd=0 dev=5 rc=0x8010\n",
         "getMRPDInfo: SL_GET_PD_INFO storlib error = 32784", 1},
        {"controller unknown to the library", "fail type=2 cmd=0 dev=5 rc=0x800A\n",
         "getMRPDInfo: SL_GET_PD_INFO returned SL_ERR_INVALID_CTRL", 1},
        {"drive list failing", "fail type=1 cmd=4 rc=0x8011\n", "enumerateNVMePhysicalDevices: storlib error = 32785",
         0},
        {"initialisation failing", "fail type=0 cmd=0 rc=0x8012\n", "enumerateControllers: Storelib init other error",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_dir / fakestorelib::kCallLogFile);
        // The case name controls the scenario here: this fault belongs to the drive line, not to a
        // fail line. Rewording "NVMe error" in the table would switch it off.
        const bool nvmeError = std::string(c.name).find("NVMe error") != std::string::npos;
        writeScenario(std::string("controller 0\n") + "drive 4 " + kListed + " model=\"A\"\n" + "drive 5 " + kListed +
                      " model=\"B\"" + (nvmeError ? " nvme-status=0x4002" : "") + "\n" + c.extra);
        Records records;
        {
            NVMEZELTOAdapter adapter;
            EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
        }
        // ASSERT, because records[0] below is not bounds-checked.
        ASSERT_EQ(records.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(records[0].getDeviceName(), "A");
            // The "information" and "unknown" cases fail at pd-info, before any Identify is sent,
            // so they are excused from this line.
            EXPECT_TRUE(hasDebugLine("enumerateNVMePhysicalDevices: Identify controller command failed") ||
                        std::string(c.name).find("information") != std::string::npos ||
                        std::string(c.name).find("unknown") != std::string::npos);
        }
        EXPECT_TRUE(hasDebugLine(c.line));
        EXPECT_TRUE(malformed().empty());
    }
}

TEST_F(ZeltoDiscoveryTest, NoLibraryGives8002AndNoRecord) {
    // Takes away the library that SetUp installed; the resulting error 0x8002 is logged as 32770.
    fs::remove(m_dir / "libstorelib.so");
    Records records;
    {
        NVMEZELTOAdapter adapter;
        EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
    }
    EXPECT_EQ(records.size(), 0u);
    EXPECT_TRUE(hasDebugLine("enumerateControllers: Storelib init failed, storlib errorCode = 32770"));
    EXPECT_TRUE(hasDebugLine("LORPStoreLibTalker::ProcessLibCommand: Unable to Load Library: libstorelib.so.4"));
}

TEST_F(ZeltoDiscoveryTest, NoControllerGivesNoRecord) {
    writeScenario("");
    Records records;
    {
        NVMEZELTOAdapter adapter;
        EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
    }
    EXPECT_EQ(records.size(), 0u);
    // Even with no controllers the library is opened and closed again, with no list request in
    // between.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"init", "exit"}));
}

TEST_F(ZeltoDiscoveryTest, GarbageFromTheLibraryCannotCrashDiscovery) {
    // Counts over the limits, drive entries without drives behind them,
    // Identify texts filling their fields with no end.
    writeScenario(std::string("controllers count=900\n") + "controller 5 drives=100000\n" + "drive 1 " + kListed +
                  " model=\"MMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMMM\" serial=\"SSSSSSSSSSSSSSSSSSSS\" fw=\"FFFFFFFF\"\n" +
                  "drive 0xFFFF kind=0xFF\n");
    Records records;
    {
        NVMEZELTOAdapter adapter;
        EXPECT_TRUE(adapter.DiscoverZeltoRAIDNVMeDevices(records.list));
    }
    // 64 controller ids are read: 5, then 63 zeros the library does not
    // know, which are asked for once.
    EXPECT_EQ(count("pd-list c5"), 1);
    // Repeated controller ids are merged, whereas the repeated device ids checked next are each
    // queried.
    EXPECT_EQ(count("pd-list c0"), 1);
    // 256 drive entries: drive 1, drive 0xFFFF, then 254 entries of device id 0.
    EXPECT_EQ(count("pd-info c5 d0"), 254);
    EXPECT_EQ(count("identify c5"), 1);
    ASSERT_EQ(records.size(), 1u);
    // The texts fill their Identify fields completely: 40 characters of model, 20 of serial, 8 of
    // firmware. Those fields lie next to each other, serial before model before firmware, and each
    // has its own letter, so reading past the end of the serial would show an M.
    EXPECT_EQ(records[0].getDeviceName(), std::string(40, 'M'));
    EXPECT_EQ(records[0].getEnumId(), "Serial Number: " + std::string(20, 'S'));
    EXPECT_EQ(records[0].getVersion(), "FFFFFFFF");
    EXPECT_TRUE(malformed().empty());
}
