// Attach with its retries and pauses, the drop box's creation with its size
// and slot checks, against the simulated store whose partitions become disks.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "FatLabel.h"
#include "LinuxImpl.h"
#include <filesystem>

#include "OSTypes.h"
#include "QuarnDiskFixture.h"
#include "QuarnIPMI.h"

using namespace quarntest;

namespace {

const char* const kStaticMount = "mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022 > /dev/null 2>&1";
const char* const kDynMount = "mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD";

// The masks travel low byte first. Slot 2 is bit 2 of the second byte, so s1 is 0x00 and s0 is
// 0x04, and the same slot is 0x0400 when handed to AttachPartition as a number. The first pair
// holds the static partitions, the second the dynamic ones.
Bytes attachRequest(int s1, int s0, int d1, int d0) {
    return Bytes{0x30, 0xA2, 0x05, 0x34, 0x12, static_cast<uint8_t>(s1), static_cast<uint8_t>(s0), 0x00, 0x00,
                 static_cast<uint8_t>(d1), static_cast<uint8_t>(d0), 0x00, 0x00};
}

class Attach : public QuarnDiskFixture {
protected:
    void SetUp() override {
        QuarnDiskFixture::SetUp();
        quarn = storeWithSession();
        // Row 1 sits in slot 0 and row 22 in slot 2, which gives the mask bytes 0x01 and 0x04 that
        // the tests expect. Other rows, such as 23, stay absent.
        knowSlot(1, 0);
        knowSlot(22, 2);
    }
    /// The exchanges of one sub-command.
    std::vector<Bytes> sent(uint8_t sub) const {
        std::vector<Bytes> found;
        // Byte 2 tells the sub-commands apart: 0x05 attaches, 0x06 detaches, 0x07 creates and 0x08
        // deletes. The size test keeps shorter exchanges from being read past their end.
        for (const Bytes& b : exchanges)
            if (b.size() > 2 && b[1] == 0xA2 && b[2] == sub) found.push_back(b);
        return found;
    }
    // With the defaults the fault hits the first attach of QRN022 and no later one, so a retry
    // meets a working disk.
    void fault(usbdisksim::DiskFault::Kind kind, unsigned attach = 1, unsigned count = 1, unsigned passes = 0,
               const std::string& label = "") {
        usbdisksim::DiskFault f;
        f.name = "QRN022";
        f.kind = kind;
        f.attach = attach;
        f.count = count;
        f.passes = passes;
        f.label = label;
        storeDisks->addFault(f);
    }
    /// A drop box of that size, created through the store.
    unsigned createDropBox(unsigned bytes) {
        // Starts at a value no grant can have, since grants are multiples of 32768, so an
        // untouched output would show.
        unsigned granted = 7;
        EXPECT_TRUE(quarn->CreateDropBox("ignored", bytes, &granted)) << int(quarn->getPIVRError());
        return granted;
    }
};

TEST_F(Attach, StaticPartitionShowsAsItsDiskAndIsMountedReadOnly) {
    const std::string image = staticImage("QRN022", {{"/qrn022/28897/current/package.xml", "<package/>\n"}});
    startLog();
    EXPECT_TRUE(quarn->AttachQuarnPartition("QRN022"));
    // Slot 2 of the static mask and nothing in the dynamic one.
    EXPECT_EQ(exchanges, std::vector<Bytes>{attachRequest(0x00, 0x04, 0x00, 0x00)});
    EXPECT_EQ(diskNodes(), std::vector<std::string>{"sda QRN022"});
    // The order matters: the disk must be found before its link can point at it, and both
    // directory and link must exist before the mount.
    EXPECT_EQ(std::vector<std::string>(shell.commands.end() - 4, shell.commands.end()),
              (std::vector<std::string>{kRescanCommand, "mkdir -p /tmp/QRN022",
                                        "ln -sf /dev/sda /dev/secqrnupd-QRN022", kStaticMount}));
    // A search pass, a mount try, the pause after the attach.
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:5", "s:1", "s:10"}));
    EXPECT_EQ(quarnPartInfo[22].partMountDir, "/tmp/QRN022/");
    EXPECT_EQ(quarn->m_sessionHandle.statBitMap & 0x0004, 0x0004);
    EXPECT_EQ(quarn->m_mountedDevice, "/dev/secqrnupd-QRN022");
    EXPECT_EQ(store.attachedStatic(), 0x0004);
    std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 2),
              (std::vector<std::string>{"PIVR info : PartName = [QRN022]", "USB not blocklisted so continue LORP update"}));
    EXPECT_TRUE(logged("AttachPartitions IPMI Request succeeded"));
    EXPECT_TRUE(logged("Mount Point: "));
    EXPECT_TRUE(logged("/tmp/QRN022/"));
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"AttachPartition succeeded", "AttachPartition succeeded",
                                        "AttachQuarnPartition successful"}));

    EXPECT_TRUE(quarn->DetachQuarnPartition("QRN022"));
    EXPECT_TRUE(diskNodes().empty());
    // The detach pulls the disk node but leaves the image, which is why the file can still be read
    // from it below.
    EXPECT_EQ(storeDisks->events(),
              (std::vector<std::string>{"attach static slot=2 name=QRN022 -> sda image=QRN022.img",
                                        "detach static slot=2 name=QRN022 -> pulled sda"}));
    std::string content, error;
    EXPECT_TRUE(storeDisks->readFile("QRN022", "/qrn022/28897/current/package.xml", content, error)) << error;
    EXPECT_EQ(content, "<package/>\n");
    EXPECT_EQ(storeDisks->imageOf("QRN022"), image);
}

TEST_F(Attach, APartitionWithoutAnImageOfItsOwnGetsAnEmptyOneThatStays) {
    // No staticImage call comes first, so the store has to make the image during this attach.
    EXPECT_TRUE(quarn->AttachQuarnPartition(1));
    EXPECT_EQ(exchanges, std::vector<Bytes>{attachRequest(0x00, 0x01, 0x00, 0x00)});
    EXPECT_EQ(diskNodes(), std::vector<std::string>{"sda QRN001"});
    std::string error;
    EXPECT_TRUE(storeDisks->writeFile("QRN001", "/marker.txt", "kept", error)) << error;
    EXPECT_TRUE(quarn->DetachQuarnPartition(1));
    EXPECT_TRUE(quarn->AttachQuarnPartition(1));
    std::string content;
    EXPECT_TRUE(storeDisks->readFile("QRN001", "/marker.txt", content, error)) << error;
    // The marker outlives a detach and a second attach, so the image was reused and not made
    // afresh.
    EXPECT_EQ(content, "kept");
    EXPECT_EQ(storeDisks->imageOf("QRN001"), dir.file("usb/QRN001.img"));
}

// Under fusefat the label is a file, and removing every file of the mount
// removes it; a partition's disk keeps its label all the same.
TEST_F(Attach, ALabelLostThroughAMountIsBackAtTheNextAttach) {
    const std::string image = staticImage("QRN022");
    EXPECT_TRUE(quarn->AttachQuarnPartition(22));
    EXPECT_TRUE(quarn->DetachQuarnPartition(22));
    std::string output;
    // Clears the label straight in the image, standing in for a mount that removed it.
    ASSERT_EQ(usbdisksim::runTool({"mlabel", "-c", "-i", image, "::"}, output), 0) << output;
    EXPECT_TRUE(quarn->AttachQuarnPartition(22));
    // A FAT label fills eleven characters, so the six of the name are followed by five blanks.
    EXPECT_EQ(getLabel(std::string("/dev/sda")), "QRN022     ");
}

// Zero masks leave nothing to mount, yet the request is still sent and the ten-second pause still
// kept.
TEST_F(Attach, BothMasksZeroStillAsksAndPauses) {
    EXPECT_TRUE(quarn->AttachPartition(0, 0, 0));
    EXPECT_EQ(exchanges, std::vector<Bytes>{attachRequest(0, 0, 0, 0)});
    EXPECT_TRUE(commandsStarting("mount").empty());
    EXPECT_EQ(secondSleeps(), std::vector<std::string>{"s:10"});
}

// Row 257 lies outside the table. It is turned down after the USB check but before a request or a
// pause.
TEST_F(Attach, RowBeyondTheTableFailsAfterTheUsbCheck) {
    EXPECT_FALSE(quarn->AttachPartition(0x0400, 0, 257));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_FALSE(shell.commands.empty());  // the USB storage check ran first
    EXPECT_TRUE(secondSleeps().empty());
}

TEST_F(Attach, WithoutSession) {
    quarn->EndQuarnSession();
    // Drops what was recorded while the session was opened and ended, so that the check for no
    // exchanges covers only the calls below.
    forget();
    EXPECT_FALSE(quarn->AttachPartition(0x0400, 0, 22));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    unsigned granted = 5;
    EXPECT_FALSE(quarn->CreateDropBox("SECUPD", 1 << 20, &granted));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    // The output is set to 0 even though the call fails before it asks for anything.
    EXPECT_EQ(granted, 0u);
    EXPECT_TRUE(exchanges.empty());
}

TEST_F(Attach, UnusableUsbStorageIsThrownOnBeforeAnyRequest) {
    CLinuxImpl platform;  // a fresh check, not the one earlier tests remembered
    testsupport::PlatformSeam seam(&platform);
    // Commands that mention usb exit with 1 and the others with 0, so only the USB storage check
    // fails.
    shell.statusOf = [](const std::string& command) { return command.find("usb") != std::string::npos ? 1 : 0; };
    startLog();
    // Turns the thrown code into a number. A call that returns normally gives -1, so a missing
    // exception fails the comparison.
    auto thrown = [](const std::function<void()>& call) {
        try {
            call();
        } catch (PIVRErrorCode code) {
            return static_cast<int>(code);
        }
        return -1;
    };
    EXPECT_EQ(thrown([&] { quarn->AttachPartition(0x0400, 0, 22); }), PIVR_USBBLOCKLISTED);
    EXPECT_EQ(thrown([&] { quarn->AttachQuarnPartition(22); }), PIVR_USBBLOCKLISTED);
    EXPECT_EQ(thrown([&] { quarn->AttachQuarnPartition("QRN022"); }), PIVR_USBBLOCKLISTED);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_USBBLOCKLISTED);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_TRUE(logged("USB is blocklisted so stop the LORP update"));
    EXPECT_TRUE(logged("USB Blocklisted. Update failure"));
    EXPECT_TRUE(logged("Throwing USBBlocklisted Error from attachquarn(PartId) partition"));
}

TEST_F(Attach, AMountThatAlwaysFailsGivesFiveAttachesAndSixDetaches) {
    staticImage("QRN022");
    // Status 32 answers each try of this mount command, so no attempt gets through.
    shell.script(kStaticMount, {32});
    startLog();
    EXPECT_FALSE(quarn->AttachQuarnPartition(22));
    EXPECT_EQ(sent(0x05), std::vector<Bytes>(5, attachRequest(0x00, 0x04, 0x00, 0x00)));
    // One detach after each of the five failed mounts, and a closing one after the last attempt.
    EXPECT_EQ(sent(0x06).size(), 6u);
    // AttachQuarnPartition reports any failed attach as 37.
    EXPECT_EQ(quarn->getPIVRError(), PIVR_ATTACHFAILED);
    const std::vector<std::string> sleeps = secondSleeps();
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "s:10"), 0);
    // Five attaches with sixty mount tries each, one second apart: 5 * 60 = 300. The ten-second
    // pause belongs to a successful attach and so never appears.
    EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), "s:1"), 300);
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "mountStatPartition did not succeed. Detaching partition and Retrying"),
              5);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "DetachPartition succeeded"), 5 + 6);  // its own and ours
    EXPECT_TRUE(logged("AttachPartition failed"));
    EXPECT_TRUE(logged("AttachQuarnPartition failed"));
    EXPECT_TRUE(diskNodes().empty());
    EXPECT_EQ(store.attachedStatic(), 0);
    // Called directly, AttachPartition leaves the mount error in place, where AttachQuarnPartition
    // replaced it above.
    EXPECT_TRUE(quarn->AttachPartition(0x0400, 0, 22) == false);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
}

TEST_F(Attach, AfterMountFailureTheLastDetachsErrorIsKept) {
    staticImage("QRN022");
    shell.script(kStaticMount, {32});
    // The sixth detach is the closing one. The five before it succeed, so all attempts run and
    // only the final error changes from mount failure to detach failure.
    store.addFault(codeFault(0xA2, 0x06, 0x04, 6));
    EXPECT_FALSE(quarn->AttachPartition(0x0400, 0, 22));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DETACHFAILED);
}

TEST_F(Attach, AMountThatFailsOnceIsRetriedWithANewAttach) {
    staticImage("QRN022");
    fault(usbdisksim::DiskFault::Kind::NoDisk);
    startLog();
    EXPECT_TRUE(quarn->AttachQuarnPartition(22));
    EXPECT_EQ(sent(0x05).size(), 2u);
    EXPECT_EQ(sent(0x06).size(), 1u);
    // The first attach shows no disk and uses up all sixty search passes; the second finds it in
    // its first pass, so 60 + 1 = 61.
    EXPECT_EQ(commandsStarting("/sbin/blockdev").size(), 61u);
    EXPECT_TRUE(logged("Correct Volume Label not found.  Partition Not Mounted"));
    EXPECT_EQ(storeDisks->events(),
              (std::vector<std::string>{"attach static slot=2 name=QRN022: no disk",
                                        "detach static slot=2 name=QRN022: no disk to pull",
                                        "attach static slot=2 name=QRN022 -> sda image=QRN022.img"}));
    // The pause comes last, after the attach that worked.
    EXPECT_EQ(secondSleeps().back(), "s:10");
}

TEST_F(Attach, ADiskOfAnotherLabelIsNotTaken) {
    staticImage("QRN022");
    // The first attach shows a disk labelled QRN023. It comes from a separate image, so the
    // partition's own image is intact for the second attach.
    fault(usbdisksim::DiskFault::Kind::WrongLabel, 1, 1, 0, "QRN023");
    EXPECT_TRUE(quarn->AttachQuarnPartition(22));
    EXPECT_EQ(sent(0x05).size(), 2u);
    EXPECT_EQ(storeDisks->events().front(),
              "attach static slot=2 name=QRN022 label=QRN023 -> sda image=QRN022.wrong.img");
    EXPECT_EQ(getLabel(std::string("/dev/sda")), "QRN022     ");
    // The last link made points at the disk with the right label. Both disks appear as sda, so the
    // node name alone would not tell them apart.
    EXPECT_EQ(commandsStarting("ln -sf").back(), "ln -sf /dev/sda /dev/secqrnupd-QRN022");
}

TEST_F(Attach, ALateDiskIsFoundInThePassAfterThoseThatMissedIt) {
    staticImage("QRN022");
    // Two passes miss the disk and the third finds it, all within one attach.
    fault(usbdisksim::DiskFault::Kind::Late, 1, 1, 2);
    EXPECT_TRUE(quarn->AttachQuarnPartition("QRN022"));
    EXPECT_EQ(sent(0x05).size(), 1u);
    EXPECT_EQ(commandsStarting("/sbin/blockdev").size(), 3u);
    // Three search passes of five seconds, one mount try, then the pause after the attach.
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:5", "s:5", "s:5", "s:1", "s:10"}));
    EXPECT_EQ(storeDisks->events(),
              (std::vector<std::string>{"attach static slot=2 name=QRN022: late by 2 passes",
                                        "pass 3 QRN022 -> sda image=QRN022.img"}));
}

// The longest waits of an attach as the session sees them (the store's
// clock is the program's pauses): a disk search that finds nothing leaves the
// session 300 s without a request, then the detach before the next attempt
// keeps it.
TEST_F(Attach, ADiskSearchThatFindsNothingKeepsTheSession) {
    staticImage("QRN022");
    fault(usbdisksim::DiskFault::Kind::NoDisk, 1, 0);
    EXPECT_FALSE(quarn->AttachQuarnPartition(22));
    EXPECT_EQ(sent(0x05).size(), 5u);
    EXPECT_EQ(store.longestIdle().seconds, 300);
    EXPECT_EQ(store.longestIdle().endedBy, "sub=0x06");
    EXPECT_GE(sleptSeconds(), 5 * 300);
    EXPECT_FALSE(store.sessionExpired());
}

// A pending attach polled for longer than the session's 1200 s: every poll,
// a second apart, carries the handle and keeps the session.
TEST_F(Attach, APendingAttachPolledLongerThanTheTimeOutKeepsTheSession) {
    staticImage("QRN022");
    std::vector<uint8_t> statuses(1300, 0x02);
    statuses.push_back(0x00);
    store.addFault(pendingFault(0x05, statuses));
    EXPECT_TRUE(quarn->AttachQuarnPartition(22));
    EXPECT_EQ(sent(0x0A).size(), 1301u);
    EXPECT_GT(sleptSeconds(), 1300);
    EXPECT_EQ(store.longestIdle().seconds, 1);
    EXPECT_EQ(store.longestIdle().endedBy, "sub=0x0a");
    EXPECT_FALSE(store.sessionExpired());
    EXPECT_TRUE(store.violations().empty());
}

// A refused request attached nothing, so there is nothing to detach, no mount to wait for and no
// second try.
TEST_F(Attach, ARefusedAttachIsNotRetried) {
    store.addFault(codeFault(0xA2, 0x05, 0x04));
    startLog();
    EXPECT_FALSE(quarn->AttachPartition(0x0400, 0, 22));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_ATTACHFAILED);
    EXPECT_EQ(sent(0x05).size(), 1u);
    EXPECT_TRUE(sent(0x06).empty());
    EXPECT_TRUE(logged("AttachPartitions IPMI Request failed"));
    EXPECT_TRUE(secondSleeps().empty());
}

TEST_F(Attach, ByRowAndByNameCheckTheTable) {
    // The cast picks the overload that takes a row; the next call takes a name. Both end in the
    // same error without a request.
    EXPECT_FALSE(quarn->AttachQuarnPartition(static_cast<unsigned short>(257)));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_FALSE(quarn->AttachQuarnPartition("QRN023"));  // not present
    EXPECT_EQ(quarn->getPIVRError(), PIVR_INVALIDPARTITION);
    EXPECT_TRUE(exchanges.empty());
}

TEST_F(Attach, DropBoxIsCreatedAttachedReadWriteAndKeptAfterItsDeletion) {
    startLog();
    EXPECT_EQ(createDropBox(1 << 20), 1u << 20);
    // 1 << 20 bytes are 32 blocks of 32768, sent as 0x20 0x00, low byte first. The name in the
    // request is SECUPD although the helper passes "ignored", so the argument does not choose it.
    EXPECT_EQ(sent(0x07), (std::vector<Bytes>{{0x30, 0xA2, 0x07, 0x34, 0x12, 0x20, 0x00, 'S', 'E', 'C', 'U', 'P', 'D',
                                               0x40}}));
    // Slot 0 is bit 0 of the second mask byte, hence 0x0100 as a number.
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0x0100);
    EXPECT_EQ(quarn->m_mountedDevice, "SECUPD");
    const std::string image = dir.file("usb/SECUPD.img");
    struct stat st;
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1 << 20);

    // The drop box goes in the second mask and the static one stays 0. Its row is 0, the one
    // CreateDropBox filled.
    EXPECT_TRUE(quarn->AttachPartition(0, quarnPartInfo[0].partBitMap, 0));
    EXPECT_EQ(sent(0x05).back(), attachRequest(0, 0, 0x00, 0x01));
    EXPECT_EQ(commandsStarting("mount").back(), kDynMount);
    EXPECT_EQ(diskNodes(), std::vector<std::string>{"sda SECUPD"});
    std::string error;
    EXPECT_TRUE(storeDisks->writeFile("SECUPD", "/input_secupd.xml", "<QUARN_Update/>", error)) << error;
    // Detaching has to come before deleting, as the events below show.
    EXPECT_TRUE(quarn->DetachPartition(0, quarnPartInfo[0].partBitMap, 0, false));
    EXPECT_TRUE(quarn->DeleteDropBox(0));
    EXPECT_EQ(store.dynamicSlots(), 0);
    std::string content;
    // Deleting frees the slot but keeps the image, so what was written can still be read.
    EXPECT_TRUE(storeDisks->readFile("SECUPD", "/input_secupd.xml", content, error)) << error;
    EXPECT_EQ(content, "<QUARN_Update/>");
    EXPECT_EQ(storeDisks->events(),
              (std::vector<std::string>{"create dynamic slot=0 name=SECUPD bytes=1048576 image=SECUPD.img",
                                        "attach dynamic slot=0 name=SECUPD -> sda image=SECUPD.img",
                                        "detach dynamic slot=0 name=SECUPD -> pulled sda",
                                        "delete dynamic slot=0 name=SECUPD image=SECUPD.img kept"}));
    EXPECT_TRUE(logged("CreateDynamicPartition succeeded"));
    EXPECT_TRUE(logged("getDynPartIndexInfo BitMap != 0. Partition is Valid"));
    EXPECT_TRUE(logged("CreateDropBox succeeded"));

    // The next drop box has an image of its own.
    EXPECT_EQ(createDropBox(3 * 32768), 3u * 32768);
    // The first image was kept, so the second drop box gets a numbered name instead of overwriting
    // it.
    EXPECT_EQ(storeDisks->imageOf("SECUPD"), dir.file("usb/SECUPD.2.img"));
}

// ESXi mounts the controller's volumes itself: the drop box is only looked
// for under /vmfs/volumes, and after its detach the volume is waited for.
TEST_F(Attach, OnEsxiTheDropBoxIsFoundAsAVolumeAndWaitedForAfterItsDetach) {
    // Set directly, so the platform is not worked out from the machine that runs the test.
    quarn->m_osType = ESXi;
    createDropBox(1 << 20);
    forget();
    // The volume is still listed at the first look after the detach and gone at the second. The
    // search during the attach redirects its output differently, so this script does not touch it.
    shell.script("ls /vmfs/volumes/ | grep SECUPD > /dev/null 2>&1", {0, 1});
    EXPECT_TRUE(quarn->AttachPartition(0, quarnPartInfo[0].partBitMap, 0));
    char dir[1024];
    quarn->getDynPartDrive("SECUPD", dir);
    EXPECT_STREQ(dir, "/vmfs/volumes/SECUPD/");
    EXPECT_TRUE(quarn->DetachPartition(0, quarnPartInfo[0].partBitMap, 0, false));
    const std::vector<std::string> esxi{
        "esxcli storage filesystem rescan", "lsusb | grep -i 0624:0250 > /dev/null",
        "esxcli storage filesystem automount", "esxcli storage filesystem rescan",
        "ls /vmfs/volumes/ | grep SECUPD > /dev/null",
        // After the detach: two rescans until the volume is gone.
        "esxcli storage filesystem rescan", "ls /vmfs/volumes/ | grep SECUPD > /dev/null 2>&1",
        "esxcli storage filesystem rescan", "ls /vmfs/volumes/ | grep SECUPD > /dev/null 2>&1"};
    std::vector<std::string> run;
    // Keeps only the ESXi commands and the listings, so that the order can be compared without the
    // USB check's commands.
    for (const std::string& c : shell.commands)
        if (c.compare(0, 6, "esxcli") == 0 || c.compare(0, 5, "lsusb") == 0 || c.compare(0, 3, "ls ") == 0)
            run.push_back(c);
    EXPECT_EQ(run, esxi);
    EXPECT_TRUE(commandsStarting("mount").empty());
    EXPECT_TRUE(commandsStarting("/sbin/blockdev").empty());
    // No unmount is asked for, since unmountDynPartition only clears its state on ESXi.
    EXPECT_TRUE(fileSystem.umounts.empty());
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:2", "s:10", "s:2"}));
}

// One requested size and the block count the create request must carry for it.
struct SizeCase {
    const char* name;
    unsigned bytes;
    int blocks;  // -1: refused
};

std::ostream& operator<<(std::ostream& out, const SizeCase& c) { return out << c.name; }

class DropBoxSize : public Attach, public testing::WithParamInterface<SizeCase> {};

// Sizes are rounded up to blocks of 32768 bytes: 32769 bytes need 2 blocks, so 65536 are granted.
// The count must fit two bytes, and a refused size sends no create request.
TEST_P(DropBoxSize, IsAskedForInWholeBlocksThatFitTheirField) {
    const SizeCase& c = GetParam();
    startLog();
    unsigned granted = 7;
    const bool created = quarn->CreateDropBox("SECUPD", c.bytes, &granted);
    EXPECT_EQ(created, c.blocks >= 0);
    if (c.blocks < 0) {
        EXPECT_EQ(quarn->getPIVRError(), PIVR_DROPBOXTOOLARGE);
        EXPECT_EQ(granted, 0u);
        EXPECT_EQ(exchanges.size(), 1u);  // the index query only
        EXPECT_TRUE(sent(0x07).empty());
        // The message appears only above 2 GiB. Exactly 2 GiB is refused as well, but without it.
        EXPECT_EQ(logged("PIVR size greater than 2GB"), c.bytes > 0x80000000u);
        return;
    }
    ASSERT_EQ(sent(0x07).size(), 1u);
    const Bytes request = sent(0x07)[0];
    // Puts the count together from its two bytes, low byte first.
    EXPECT_EQ(request[5] | request[6] << 8, c.blocks);
    EXPECT_EQ(granted, static_cast<unsigned>(c.blocks) * 32768u);
}

// The largest size is 65535 * 32768 = 0x7FFF8000. One byte more needs 65536 blocks, which two
// bytes cannot hold. Zero bytes are refused with the same error as sizes that are too large.
INSTANTIATE_TEST_SUITE_P(Table, DropBoxSize,
                         testing::Values(SizeCase{"OneByte", 1, 1}, SizeCase{"OneBlock", 32768, 1},
                                         SizeCase{"OneBlockAndAByte", 32769, 2},
                                         SizeCase{"LargestBlockCount", 0x7FFF8000u, 0xFFFF},
                                         SizeCase{"BlockCountBeyondItsField", 0x7FFF8001u, -1},
                                         SizeCase{"TwoGiB", 0x80000000u, -1}, SizeCase{"AboveTwoGiB", 0x80000001u, -1},
                                         SizeCase{"Nothing", 0, -1}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST_F(Attach, ACreateThatMakesNoSlotIsCleanedUpFromAClearedRequest) {
    usbdisksim::StoreFault nothing = codeFault(0xA2, 0x07, 0);
    nothing.kind = usbdisksim::StoreFault::Kind::NoEffect;
    store.addFault(nothing);
    quarnPartInfo[0].partBitMap = 0x0200;
    startLog();
    unsigned granted = 7;
    EXPECT_FALSE(quarn->CreateDropBox("SECUPD", 1 << 20, &granted));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DROPBOXINVALID);
    EXPECT_EQ(granted, 0u);
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0);
    EXPECT_EQ(sent(0x08), (std::vector<Bytes>{{0x30, 0xA2, 0x08, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(logged("getDynPartIndexInfo BitMap = 0. Partition Invalid"));
    EXPECT_TRUE(logged("Deleting created partition"));
    // The store names no partition in a mask of 0.
    EXPECT_TRUE(logged("DeleteDynamicPartition failed"));
    EXPECT_TRUE(store.violations().empty());
}

// The create made slot 2, whose partition information the store refuses:
// no drop box, and the clean-up deletes that slot, not the others.
TEST_F(Attach, ANewSlotTheStoreDoesNotConfirmIsNoDropBoxAndIsDeleted) {
    store.setDynamicSlot(0, "OTHER", 10);
    store.setDynamicSlot(1, "OTHER2", 10);
    quarnPartInfo[0].partBitMap = 0x0200;  // an earlier drop box's slot
    store.addFault(codeFault(0xA2, 0x04, 0x04));
    startLog();
    unsigned granted = 7;
    EXPECT_FALSE(quarn->CreateDropBox("SECUPD", 1 << 20, &granted));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_DROPBOXINVALID);
    EXPECT_EQ(granted, 0u);
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0);
    EXPECT_TRUE(logged("DynPartInfo bitmap = 0"));
    EXPECT_EQ(sent(0x08), (std::vector<Bytes>{{0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x04, 0, 0, 0, 0, 0, 0, 0}}));
    EXPECT_TRUE(loggedInOrder({"CreateDropBox failed", "Deleting created partition"}));
    EXPECT_FALSE(logged("DeleteDynamicPartition failed"));
    EXPECT_EQ(store.dynamicSlots(), 0x0003);
    EXPECT_TRUE(store.violations().empty());
}

TEST_F(Attach, ARefusedCreate) {
    store.addFault(codeFault(0xA2, 0x07, 0x04));
    startLog();
    unsigned granted = 7;
    EXPECT_FALSE(quarn->CreateDropBox("SECUPD", 1 << 20, &granted));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_CREATEDROPBOXFAILED);
    EXPECT_EQ(granted, 0u);
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "CreateDropBox failed"), 2);
    // Nothing was created, so no deletion follows, unlike in the two tests before.
    EXPECT_TRUE(sent(0x08).empty());
}

TEST_F(Attach, DropBoxInAHigherSlotIsDeletedByItsRowOrItsBit) {
    // With slots 0 and 1 taken the drop box lands in slot 2: 1 << 2 = 0x04 in the second mask
    // byte, or 0x0400 as a number.
    store.setDynamicSlot(0, "OTHER", 10);
    store.setDynamicSlot(1, "OTHER2", 10);
    createDropBox(1 << 20);
    EXPECT_EQ(quarnPartInfo[0].partBitMap, 0x0400);
    EXPECT_TRUE(quarn->DeleteDropBox(0));
    const Bytes deletion = sent(0x08).back();
    // Bytes 5 and 6 are the mask, and it names slot 2 although the call was given row 0.
    EXPECT_EQ(Bytes(deletion.begin() + 5, deletion.begin() + 7), (Bytes{0x00, 0x04}));
    // The other two slots are untouched: 0x01 | 0x02 = 0x03.
    EXPECT_EQ(store.dynamicSlots(), 0x0003);
}

// A link at the mount point is never mounted over, nor unmounted or removed
// by the detaches between the attempts, so it stays and every attempt fails.
TEST_F(Attach, ADropBoxMountPointThatStaysALinkFailsEveryAttempt) {
    createDropBox(1 << 20);
    const std::string elsewhere = dir.file("elsewhere");
    ::mkdir(elsewhere.c_str(), 0755);
    ::mkdir(files.resolve("/tmp").c_str(), 01777);
    ASSERT_EQ(::symlink(elsewhere.c_str(), files.resolve("/tmp/SECUPD").c_str()), 0);
    startLog();
    EXPECT_FALSE(quarn->AttachPartition(0, quarnPartInfo[0].partBitMap, 0));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_EQ(sent(0x05).size(), 5u);
    EXPECT_EQ(sent(0x06).size(), 6u);
    EXPECT_TRUE(commandsStarting("mkdir").empty());
    EXPECT_TRUE(commandsStarting("mount").empty());
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "mkdir failed"), 5);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "mountDynPartition did not succeed. Detaching partition and Retrying"),
              5);
    EXPECT_TRUE(fileSystem.umounts.empty());
    EXPECT_TRUE(commandsStarting("rm -rf").empty());
    EXPECT_EQ(std::filesystem::read_symlink(files.resolve("/tmp/SECUPD")), elsewhere);
}

// Under a /tmp others may write in without the sticky bit, every attempt
// fails as a failed mount does, one line telling why; nothing is made there.
TEST_F(Attach, UnderATmpOpenToOthersEveryAttemptFailsAsAFailedMount) {
    createDropBox(1 << 20);
    ASSERT_EQ(::chmod(files.resolve("/tmp").c_str(), 0777), 0);
    startLog();
    EXPECT_FALSE(quarn->AttachPartition(0, quarnPartInfo[0].partBitMap, 0));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_EQ(sent(0x05).size(), 5u);
    EXPECT_TRUE(commandsStarting("mkdir").empty());
    EXPECT_TRUE(commandsStarting("mount").empty());
    EXPECT_TRUE(commandsStarting("rm -rf").empty());
    EXPECT_TRUE(fileSystem.umounts.empty());
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "/tmp/ is open to other users (not root's, or writable by others without the sticky bit): "
                         "nothing is mounted under it"),
              5);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "mountDynPartition did not succeed. Detaching partition and Retrying"),
              5);
}

// A directory at the partition's link name: each attempt is refused before
// any mount is tried, and the attach fails as any failed mount does.
TEST_F(Attach, ADirectoryAtTheLinkNameFailsEveryAttemptAtOnce) {
    staticImage("QRN022");
    std::filesystem::create_directories(files.resolve("/dev/secqrnupd-QRN022"));
    startLog();
    EXPECT_FALSE(quarn->AttachQuarnPartition("QRN022"));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_ATTACHFAILED);  // the attach by name's own code
    EXPECT_TRUE(logged("AttachPartition failed"));
    EXPECT_EQ(sent(0x05).size(), 5u);
    EXPECT_TRUE(commandsStarting("ln ").empty());
    EXPECT_TRUE(commandsStarting("mount ").empty());
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(5, "s:5"));  // a search pass each, no mount tries
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Link creation failed"), 5);
    EXPECT_TRUE(std::filesystem::is_empty(files.resolve("/dev/secqrnupd-QRN022")));
    EXPECT_EQ(store.attachedStatic(), 0);
}

TEST_F(Attach, VolumeInfoAttachesAndDetaches) {
    staticImage("QRN022");
    // The call attaches row 22 and detaches it again by itself, so one request of each kind is
    // expected.
    quarn->LxGetVolNameInfo(22, "ignored");
    EXPECT_EQ(sent(0x05).size(), 1u);
    EXPECT_EQ(sent(0x06).size(), 1u);
    bool thrown = false;
    try {
        // Row 23 was never given a slot. The failure arrives as a thrown code, not as a return
        // value.
        quarn->LxGetVolNameInfo(23, nullptr);  // not present
    } catch (PIVRErrorCode code) {
        thrown = code == PIVR_ATTACHFAILED;
    }
    EXPECT_TRUE(thrown);
}

}  // namespace
