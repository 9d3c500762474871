// Detach, the drop-box removal and the clean-ups after a detach on VMware
// hosts: request bytes, unmount commands, error codes.
#include <cerrno>
#include <fstream>
#include <string>

#include "OSTypes.h"
#include "QuarnIPMI.h"
#include "QuarnConvention.h"
#include "QuarnPartInfo.h"
#include "QuarnDiskFixture.h"

using namespace quarntest;

namespace {

class Detach : public QuarnDiskFixture {
protected:
    void SetUp() override {
        QuarnDiskFixture::SetUp();
        quarn = storeWithSession();
    }
};

TEST_F(Detach, DetachAllNamesEverySlotAndUnmountsRowOneAndTheDropBox) {
    store.setStaticSlot(0, "QRN001", true);
    store.setDynamicSlot(1, "SECUPD", 10, true);
    quarn->m_sessionHandle.statBitMap = 0x0105;
    quarnPartInfo[1].partMountDir = "/tmp/QRN001/";
    quarn->m_mountedDevice = "/dev/secqrnupd-QRN001";
    mountDisk("/tmp/QRN001", "QRN001");
    mountDisk("/tmp/SECUPD", "SECUPD");
    quarn->DetachAll();
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x06, 0x34, 0x12, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF,
                                              0x00, 0x00}}));
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"umount /tmp/QRN001 > /dev/null 2>&1",
                                                        "rm -rf /tmp/QRN001 > /dev/null 2>&1",
                                                        "rm -f /dev/secqrnupd-* > /dev/null 2>&1",
                                                        "rm -rf /tmp/SECUPD > /dev/null 2>&1",
                                                        "rm -f /dev/secqrnupd-* > /dev/null 2>&1"}));
    EXPECT_EQ(fileSystem.umounts, std::vector<std::string>{"/tmp/SECUPD"});
    EXPECT_TRUE(fileSystem.mounted.empty());
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_EQ(store.attachedDynamic(), 0);
    // The record keeps natural order: the eight static slots are bits 0 to 7.
    EXPECT_EQ(quarn->m_sessionHandle.statBitMap, 0x0100);
    EXPECT_EQ(quarnPartInfo[1].partMountDir, "");
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

TEST_F(Detach, OneStaticPartition) {
    store.setStaticSlot(2, "QRN022", true);
    quarn->m_sessionHandle.statBitMap = 0x0005;
    quarnPartInfo[22].partMountDir = "/tmp/QRN022/";
    mountDisk("/tmp/QRN022", "QRN022");
    startLog();
    EXPECT_TRUE(quarn->DetachPartition(0x0400, 0, 22, false));
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x06, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00}}));
    EXPECT_EQ(shell.commands[0], "umount /tmp/QRN022 > /dev/null 2>&1");
    EXPECT_TRUE(fileSystem.umounts.empty());
    EXPECT_EQ(quarn->m_sessionHandle.statBitMap, 0x0001);
    EXPECT_EQ(quarnPartInfo[22].partMountDir, "");
    EXPECT_EQ(store.attachedStatic(), 0);
    EXPECT_TRUE(logged("DetachPartitions IPMI Request succeeded"));
    EXPECT_TRUE(logged("DetachPartition succeeded"));
    EXPECT_EQ(logTexts().back(), "done");
}

// The exchange answers 0x04, so the row keeps its mount directory. The last argument decides
// whether the "DetachPartition failed" line is logged; the error code is stored without it too.
TEST_F(Detach, RefusedDetach) {
    startLog();
    scriptExchangeCodes({0x04});
    quarnPartInfo[22].partMountDir = "/tmp/QRN022/";
    EXPECT_FALSE(quarn->DetachPartition(0x0400, 0, 22, false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DETACHFAILED);
    EXPECT_EQ(quarnPartInfo[22].partMountDir, "/tmp/QRN022/");
    EXPECT_FALSE(logged("DetachPartition failed"));
    scriptExchangeCodes({0x04});
    EXPECT_FALSE(quarn->DetachPartition(0x0400, 0, 22, true));
    EXPECT_TRUE(logged("DetachPartitions IPMI Request failed"));
    EXPECT_TRUE(logged("DetachPartition failed"));
}

// The row number is checked first, so a bad one causes neither a request nor an unmount.
TEST_F(Detach, RowBeyondTheTableIsRefusedBeforeAnything) {
    EXPECT_FALSE(quarn->DetachPartition(0x0100, 0, 257, false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_TRUE(shell.commands.empty());
}

TEST_F(Detach, WithoutSession) {
    quarn->EndQuarnSession();
    // Clears the records, so that the check for no exchanges concerns the two refused calls and
    // not the end of the session.
    forget();
    EXPECT_FALSE(quarn->DetachPartition(0, 0x0100, 0, false));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_FALSE(quarn->DeleteDropBox(0));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(exchanges.empty());
}

TEST_F(Detach, DropBoxStillBusyIsGivenUp) {
    startLog();
    mountDisk("/tmp/SECUPD", "SECUPD");
    fileSystem.umountErrnos = std::deque<int>(60, EBUSY);
    EXPECT_TRUE(quarn->DetachPartition(0, 0x0100, 0, false));
    EXPECT_EQ(fileSystem.umounts.size(), 60u);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(60, "s:1"));
    EXPECT_TRUE(logged("umountDynPartition failed."));
    EXPECT_EQ(exchanges.size(), 1u);  // the detach is sent all the same
}

// Argument 0 takes the mask from row 0, here 0x0400. Another value is a slot bit in natural order:
// 4 is slot 2 and is sent as 0x0400, so both calls give the same bytes.
TEST_F(Detach, DeleteDropBoxByRowZeroOrBySlotBit) {
    store.setDynamicSlot(2, "SECUPD", 10);
    quarnPartInfo[0].partBitMap = 0x0400;
    startLog();
    EXPECT_TRUE(quarn->DeleteDropBox(0));
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(logged("DeleteDropBox 0 == iBitMap "));
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0x0400);  // row 0 stays as it was
    // The first delete removed the slot from the store, so it is set up again for the second way.
    store.setDynamicSlot(2, "SECUPD", 10);
    EXPECT_TRUE(quarn->DeleteDropBox(4));
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(logged("DeleteDropBox 0 != iBitMap "));
    EXPECT_TRUE(logged("DeleteDropBox succeeded"));
    EXPECT_EQ(store.dynamicSlots(), 0);
}

// The general failure code must not overwrite a stored USB policy code, which tells the caller the
// more exact reason.
TEST_F(Detach, RefusedDeleteKeepsAStoredUsbPolicyCode) {
    quarnPartInfo[0].partBitMap = 0x0400;  // the store has no such partition
    EXPECT_FALSE(quarn->DeleteDropBox(0));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DELETEDROPBOXFAILED);
    quarn->storeErrorInfo(PIVR_USBPOLICYBLOCKED);
    EXPECT_FALSE(quarn->DeleteDropBox(0));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_USBPOLICYBLOCKED);
}

// The "source:line" a flash-store log line shows for text.
std::string siteOf(const std::string& log, const std::string& text) {
    const size_t end = log.find(": " + text + "\n");
    if (end == std::string::npos) return "";
    const size_t start = log.rfind("] : ", end);
    return start == std::string::npos ? "" : log.substr(start + 4, end - start - 4);
}

// The number of the first line of a flash-store source holding needle.
unsigned sourceLineWith(const std::string& file, const std::string& needle) {
    std::ifstream in(std::string(NVME_SOURCE_DIR) + "/xu_PIVR/common/source/" + file);
    unsigned n = 1;
    for (std::string text; std::getline(in, text); ++n)
        if (text.find(needle) != std::string::npos) return n;
    return 0;
}

TEST_F(Detach, HelpersLogUnderTheLineThatCalledThem) {
    startLog();
    EXPECT_FALSE(quarn->DetachQuarnPartition(static_cast<unsigned short>(300)));
    const std::string log = dir.read("PIVR_DBG.log");
    EXPECT_EQ(siteOf(log, "Invalid Quarn partition specfied"),
              "DetachQuarnPartition:" +
                  std::to_string(sourceLineWith("DetachQuarnPartition.cpp", "presentQuarnRow(row, QUARN_SITE)")));
    const unsigned line = __LINE__ + 1;
    EXPECT_THROW(passOnUsbPolicy(PIVR_USBPOLICYBLOCKED, CLogSite("caller")), PIVRErrorCode);
    EXPECT_EQ(siteOf(dir.read("PIVR_DBG.log"), "BitLocker Policy Detected for USB"), "caller:" + std::to_string(line));
}

TEST_F(Detach, DetachQuarnPartitionChecksTheRow) {
    EXPECT_FALSE(quarn->DetachQuarnPartition(static_cast<unsigned short>(300)));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_FALSE(quarn->DetachQuarnPartition("QRN022"));  // not present
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_TRUE(exchanges.empty());

    // The name is accepted once row 22 is marked present; the request mask then comes from the
    // row's partBitMap, low byte first.
    quarnPartInfo[22].partPresent = 1;
    quarnPartInfo[22].partBitMap = 0x0400;
    EXPECT_TRUE(quarn->DetachQuarnPartition("QRN022"));
    EXPECT_EQ(exchanges.back()[5], 0x00);
    EXPECT_EQ(exchanges.back()[6], 0x04);
    scriptExchangeCodes({0x04});
    EXPECT_FALSE(quarn->DetachQuarnPartition(22));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DETACHFAILED);
}

TEST_F(Detach, MountDirectories) {
    std::string dir;
    char out[1024];
    EXPECT_TRUE(quarn->getPartDrive("QRN022", &dir));
    EXPECT_EQ(dir, "/tmp/QRN022/");
    EXPECT_TRUE(quarn->getDynPartDrive("SECUPD", out));
    EXPECT_STREQ(out, "/tmp/SECUPD/");
    // The host type is read at each call, so the same object changes from /tmp to /vmfs/volumes.
    quarn->m_osType = ESXi;
    EXPECT_TRUE(quarn->getPartDrive("QRN022", &dir));
    EXPECT_EQ(dir, "/vmfs/volumes/QRN022/");
    EXPECT_TRUE(quarn->getDynPartDrive("SECUPD", out));
    EXPECT_STREQ(out, "/vmfs/volumes/SECUPD/");
}

// sed keeps each line in its hold space and, at a line with QRN022, prints the one before it. In
// /proc/scsi/scsi that is the "Host:" line with the device's address.
const char* const kLookup = "/bin/cat /proc/scsi/scsi | /bin/sed -n '/QRN022/{g;1!p;};h'";

struct EsxCase {
    const char* name;
    const char* lookupOutput;
    const char* removal;  // null: none
};

// Lets gtest print a failing case by its name; without it the raw bytes of the struct would be
// shown.
std::ostream& operator<<(std::ostream& out, const EsxCase& c) { return out << c.name; }

class EsxRemoval : public Detach, public testing::WithParamInterface<EsxCase> {};

// The address fields become part of a shell command, so one field that is not a number means that
// no removal command is run at all. The lookup itself runs in each case.
TEST_P(EsxRemoval, TakesTheAddressOnlyAsNumbers) {
    quarn->m_osType = ESX;
    shell.scriptOutput(kLookup, GetParam().lookupOutput);
    quarn->ESX_RemoveEntries(0x0400, 0, 22);
    std::vector<std::string> expected{kLookup};
    if (GetParam().removal != nullptr) expected.push_back(GetParam().removal);
    EXPECT_EQ(shell.commands, expected);
}

// A one-digit host leaves two blanks behind it in the command, a two-digit host only one. Empty
// output means that the device is not listed, and a label without a value counts as no address.
INSTANTIATE_TEST_SUITE_P(
    Table, EsxRemoval,
    testing::Values(
        EsxCase{"KernelFormat", "Host: scsi2 Channel: 00 Id: 00 Lun: 00\n",
                "echo \"scsi remove-single-entry 2  00 00 00\" > /proc/scsi/scsi"},
        EsxCase{"TwoDigitHost", "Host: scsi12 Channel: 01 Id: 03 Lun: 07\n",
                "echo \"scsi remove-single-entry 12 01 03 07\" > /proc/scsi/scsi"},
        EsxCase{"Nothing", "", nullptr},
        EsxCase{"NoLabels", "garbage\n", nullptr},
        EsxCase{"ShellInTheFields", "Host: scsi$( Channel: ;r Id: `x Lun: 00\n", nullptr},
        EsxCase{"QuoteInAField", "Host: scsi2 Channel: \"; Id: 00 Lun: 00\n", nullptr},
        EsxCase{"LabelsWithoutValues", "Host: scsi2 Channel: 00 Id: 00 Lun: ", nullptr}),
    [](const testing::TestParamInfo<EsxCase>& info) { return std::string(info.param.name); });

// No address is looked up here: the loop takes the first column of the adapter list and rescans
// each entry, whatever mask and row were passed.
TEST_F(Detach, EsxFourRescansEveryAdapter) {
    quarn->m_osType = ESX4;
    quarn->ESX_RemoveEntries(0x0400, 0, 22);
    EXPECT_EQ(shell.commands,
              std::vector<std::string>{"for i in `/usr/sbin/esxcfg-scsidevs -A | /bin/awk '{print $1}' | uniq` ; "
                                       "do /usr/sbin/esxcfg-rescan $i > /dev/null 2>&1 ; done"});
}

// With a dynamic mask the search text is SECUPD instead of a name made from the row. No output is
// scripted, so no removal follows.
TEST_F(Detach, EsxDetachOfTheDropBoxLooksForItsName) {
    quarn->m_osType = ESX;
    quarn->ESX_RemoveEntries(0, 0x0100, 0);
    EXPECT_EQ(shell.commands,
              std::vector<std::string>{"/bin/cat /proc/scsi/scsi | /bin/sed -n '/SECUPD/{g;1!p;};h'"});
}

struct RescanCase {
    const char* name;
    std::deque<int> rescan;  // statuses of the rescan, per try
    std::deque<int> listing;  // statuses of the listing, per try it runs
    size_t tries;
    unsigned pauses;
};

std::ostream& operator<<(std::ostream& out, const RescanCase& c) { return out << c.name; }

class EsxiRescan : public Detach, public testing::WithParamInterface<RescanCase> {};

TEST_P(EsxiRescan, WaitsUntilTheDropBoxVolumeIsGone) {
    const RescanCase& c = GetParam();
    quarn->m_osType = ESXi;
    shell.script("esxcli storage filesystem rescan", c.rescan);
    // The pipeline's status is that of grep: 0 means the volume is still listed, 1 means it is
    // gone.
    shell.script("ls /vmfs/volumes/ | grep SECUPD > /dev/null 2>&1", c.listing);
    quarn->CleanMountedPartition();
    size_t rescans = 0;
    for (const std::string& command : shell.commands) rescans += command == "esxcli storage filesystem rescan";
    EXPECT_EQ(rescans, c.tries);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(c.pauses, "s:2"));
}

// A pause of two seconds follows each try that did not succeed, so success at the third try gives
// 2 pauses and giving up after five gives 5. In RescanFails the listing would report the volume
// gone, but a failed rescan still counts as a failed try.
INSTANTIATE_TEST_SUITE_P(Table, EsxiRescan,
                         testing::Values(RescanCase{"GoneAtOnce", {0}, {1}, 1, 0},
                                         RescanCase{"GoneAtTheThird", {0}, {0, 0, 1}, 3, 2},
                                         RescanCase{"NeverGone", {0}, {0}, 5, 5},
                                         RescanCase{"RescanFails", {1}, {1}, 5, 5}),
                         [](const testing::TestParamInfo<RescanCase>& info) { return std::string(info.param.name); });

// The host type stays as the fixture set it, and for that type both calls return without running a
// command.
TEST_F(Detach, NoCleanUpOnOtherHosts) {
    quarn->CleanMountedPartition();
    quarn->ESX_RemoveEntries(0x0400, 0, 22);
    EXPECT_TRUE(shell.commands.empty());
}

}  // namespace
