/*
 * Plugs simulated disks into UsbDisks, opens their nodes through UsbDiskDeviceIo and checks what a
 * host would read, get from ioctls and find in the sysfs tree in a scratch folder. UsbDisks holds
 * the nodes, the scripted faults, the recorded calls and the violations; UsbDiskDeviceIo hands out
 * descriptors that refer back to it, so pulling a disk changes what a descriptor opened earlier
 * answers. The FatImageTest cases stand apart: they build FAT images as plain files and check them
 * with mdir and fsck.fat, which must be installed. Each test has its own scratch folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "FatImage.h"
#include "TestSupport.h"
#include "UsbDiskDeviceIo.h"
#include "UsbDisks.h"

using namespace usbdisksim;

namespace {

// False for a missing path as well as for one that is no folder.
bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class UsbDisksTest : public testing::Test {
protected:
    std::string image(const std::string& name, const std::string& content) {
        dir.write(name, content);
        return dir.file(name);
    }
    // The image file is named after the label, so a second setup with the same label rewrites the
    // first one's image. Disk and SG names stay empty, which lets addDisk pick them.
    DiskSetup setup(const std::string& label, const std::string& content = std::string(4096, 'x')) {
        DiskSetup s;
        s.label = label;
        s.image = image(label + ".img", content);
        return s;
    }

    // The order matters: disks takes its sysfs root from dir and io refers to disks, so each is
    // built after what it uses and destroyed before it.
    testsupport::ScratchDir dir;
    UsbDisks disks{dir.file("sys")};
    UsbDiskDeviceIo io{disks};
};

// Trace: QRN001 gets sda and sg0, QRN022 gets sdb and sg1. With sda pulled, SECUPD takes sda and
// sg0 again, but as the third disk plugged in it has host 3.
TEST_F(UsbDisksTest, DisksTakeTheLowestFreeNamesAndHostsOfTheirOwn) {
    EXPECT_EQ(disks.addDisk(setup("QRN001")), "/dev/sda");
    EXPECT_EQ(disks.addDisk(setup("QRN022")), "/dev/sdb");
    EXPECT_TRUE(isDir(dir.file("sys/class/scsi_generic/sg0")));
    EXPECT_TRUE(isDir(dir.file("sys/class/scsi_generic/sg1")));

    EXPECT_TRUE(disks.removeDisk("/dev/sda"));
    EXPECT_FALSE(isDir(dir.file("sys/class/scsi_generic/sg0")));
    EXPECT_FALSE(disks.removeDisk("/dev/sda"));
    // The kernel hands out the lowest free names again; hosts are never reused.
    EXPECT_EQ(disks.addDisk(setup("SECUPD")), "/dev/sda");
    std::vector<NodeInfo> nodes = disks.nodes();
    // Fatal on a wrong count, since the lines below index the list. SG nodes come before disk
    // nodes, each group in name order and not in the order of plugging in.
    ASSERT_EQ(nodes.size(), 4u);
    EXPECT_EQ(nodes[0].name, "sg0");
    EXPECT_EQ(nodes[0].label, "SECUPD");
    EXPECT_EQ(nodes[0].address.host, 3);
    EXPECT_EQ(nodes[1].name, "sg1");
    EXPECT_EQ(nodes[2].name, "sda");
    EXPECT_EQ(nodes[3].name, "sdb");
    EXPECT_EQ(disks.diskLabelled("QRN022"), "/dev/sdb");
    EXPECT_EQ(disks.removeLabelled("QRN022"), 1u);
    EXPECT_EQ(disks.diskLabelled("QRN022"), "");
}

// One field of the same setup is changed at a time, so that each refusal has a single reason and
// its message can be compared whole.
TEST_F(UsbDisksTest, RefusesTakenNamesAndMissingImages) {
    DiskSetup s = setup("QRN022");
    s.diskName = "sdc";
    s.sgName = "sg4";
    EXPECT_EQ(disks.addDisk(s), "/dev/sdc");
    std::string error;
    EXPECT_EQ(disks.addDisk(s, &error), "");
    EXPECT_EQ(error, "sdc exists already");
    s.diskName = "sdd";
    EXPECT_EQ(disks.addDisk(s, &error), "");
    EXPECT_EQ(error, "sg4 exists already");
    // An empty SG name asks for a free one. The disk name is still sdd and the complaint is now
    // about the image, which shows that the refused call before did not leave an sdd behind.
    s.sgName.clear();
    s.image = dir.file("missing.img");
    EXPECT_EQ(disks.addDisk(s, &error), "");
    EXPECT_EQ(error, "image " + s.image + " does not exist");
    // The image is good again, so only the disk name hda is left to be refused.
    s.image = dir.file("QRN022.img");
    s.diskName = "hda";
    EXPECT_EQ(disks.addDisk(s, &error), "");
    EXPECT_EQ(disks.addSgNode({}, true, "sg4"), "");
}

// The four parts of the address all differ, so a swapped pair would show in each answer below.
TEST_F(UsbDisksTest, NodesAnswerTheirAddress) {
    DiskSetup s = setup("QRN022");
    s.hasAddress = true;
    s.address = {7, 1, 2, 3};
    disks.addDisk(s);
    disks.addSgNode({9, 0, 0, 0}, false);

    int fd = io.open("/dev/sg0", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    int emulated = 0;
    ASSERT_EQ(io.ioctl(fd, SG_EMULATED_HOST, &emulated), 0);
    EXPECT_EQ(emulated, 1);
    struct sg_scsi_id id;
    // Filled with a pattern first, so a field the ioctl leaves alone cannot pass as a plausible
    // value.
    std::memset(&id, 0xEE, sizeof id);
    ASSERT_EQ(io.ioctl(fd, SG_GET_SCSI_ID, &id), 0);
    EXPECT_EQ(id.host_no, 7);
    EXPECT_EQ(id.channel, 1);
    EXPECT_EQ(id.scsi_id, 2);
    EXPECT_EQ(id.lun, 3);
    EXPECT_EQ(id.scsi_type, TYPE_DISK);
    // The SG node refuses the ioctl that the disk node answers further down; the two kinds of node
    // serve different sets.
    EXPECT_EQ(io.ioctl(fd, SCSI_IOCTL_GET_IDLUN, &id), -1);
    EXPECT_EQ(errno, ENOTTY);
    io.close(fd);

    fd = io.open("/dev/sg1", O_RDONLY);
    ASSERT_EQ(io.ioctl(fd, SG_EMULATED_HOST, &emulated), 0);
    EXPECT_EQ(emulated, 0);
    io.close(fd);

    fd = io.open("/dev/sda", O_RDONLY | O_NONBLOCK);
    uint32_t idlun[2] = {};
    int host = 0;
    ASSERT_EQ(io.ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun), 0);
    // 7 << 24 | 1 << 16 | 3 << 8 | 2 gives 0x07010302.
    EXPECT_EQ(idlun[0], 0x07010302u);  // host 24-31, channel 16-23, lun 8-15, id 0-7
    ASSERT_EQ(io.ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host), 0);
    EXPECT_EQ(host, 7);
    // A null argument is answered with EFAULT, as the kernel would, instead of being written
    // through.
    EXPECT_EQ(io.ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    io.close(fd);
    EXPECT_EQ(io.openDescriptors(), 0u);
    EXPECT_TRUE(disks.violations().empty());

    // Calls are numbered per node, failed ones included, and the image is given by its file name
    // only, so the text does not depend on where the scratch folder lies.
    EXPECT_EQ(disks.endState(),
              "usb plug sda sg=sg0 host=7 channel=1 id=2 lun=3 label=QRN022 image=QRN022.img\n"
              "usb sg sg1 host=9 channel=0 id=0 lun=0 not-emulated\n"
              "scsi sg0 #1 SG_EMULATED_HOST -> 1\n"
              "scsi sg0 #2 SG_GET_SCSI_ID -> host=7 channel=1 id=2 lun=3 type=0\n"
              "scsi sg0 #3 SCSI_IOCTL_GET_IDLUN -> errno=ENOTTY\n"
              "scsi sg1 #1 SG_EMULATED_HOST -> 0\n"
              "scsi sda #1 SCSI_IOCTL_GET_IDLUN -> 0x07010302\n"
              "scsi sda #2 SCSI_IOCTL_GET_BUS_NUMBER -> 7\n"
              "scsi sda #3 SCSI_IOCTL_GET_BUS_NUMBER -> errno=EFAULT\n"
              "scsi violations=0\n");
}

// Faults are set by node path and hit the host's calls, while the disk itself stays plugged in.
TEST_F(UsbDisksTest, ScriptedFaultsAndPulledDisks) {
    disks.addDisk(setup("QRN022"));
    disks.failIoctl("/dev/sg0", SG_GET_SCSI_ID, EIO);
    disks.failOpen("/dev/sda", EBUSY);
    EXPECT_EQ(io.open("/dev/sda", O_RDONLY), -1);
    EXPECT_EQ(errno, EBUSY);
    // No sdb was ever plugged in. This open counts as missing, the one refused with EBUSY above
    // does not.
    EXPECT_EQ(io.open("/dev/sdb", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(disks.missingOpens(), 1u);

    int fd = io.open("/dev/sg0", O_RDONLY);
    struct sg_scsi_id id;
    EXPECT_EQ(io.ioctl(fd, SG_GET_SCSI_ID, &id), -1);
    EXPECT_EQ(errno, EIO);
    // Pulling sda takes its sg0 along. The descriptor stays open and answers ENODEV until it is
    // closed, and that first close still succeeds.
    disks.removeDisk("/dev/sda");
    int emulated = 0;
    EXPECT_EQ(io.ioctl(fd, SG_EMULATED_HOST, &emulated), -1);
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(io.close(fd), 0);
    EXPECT_EQ(io.close(fd), -1);
    // 5000 is the number fd was given. The failed opens and the ioctl on the pulled disk are not
    // violations; only the second close is.
    EXPECT_EQ(disks.violations(), std::vector<std::string>{"close of descriptor 5000 that is not open"});
}

// Opening for writing is recorded but still yields a descriptor, so the write that follows is
// reported under the node's name too.
TEST_F(UsbDisksTest, OpeningForWritingOrWritingIsAViolation) {
    disks.addDisk(setup("QRN022"));
    int fd = io.open("/dev/sda", O_RDWR);
    EXPECT_EQ(io.write(fd, "x", 1), -1);
    io.close(fd);
    EXPECT_EQ(disks.violations(), (std::vector<std::string>{"/dev/sda: opened for writing", "/dev/sda: written to"}));
}

TEST_F(UsbDisksTest, ReadsFollowThePosition) {
    std::string content(10000, '\0');
    // Multiples of 7 modulo 256 repeat only after 256 bytes, so a read from a wrong offset shows
    // unless it is off by a multiple of 256.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    disks.addDisk(setup("QRN022", content));
    int fd = io.open("/dev/sda", O_RDONLY);
    char buf[600];
    EXPECT_EQ(io.lseek(fd, 9800, SEEK_SET), 9800);
    EXPECT_EQ(io.read(fd, buf, sizeof buf), 200);  // short at the end
    EXPECT_EQ(std::string(buf, 200), content.substr(9800));
    EXPECT_EQ(io.read(fd, buf, sizeof buf), 0);
    // 10000 - 100 = 9900, and the relative seek after it adds 10. Seeking 20000 back would end
    // before the start and is refused.
    EXPECT_EQ(io.lseek(fd, -100, SEEK_END), 9900);
    EXPECT_EQ(io.lseek(fd, 10, SEEK_CUR), 9910);
    EXPECT_EQ(io.lseek(fd, -20000, SEEK_CUR), -1);
    EXPECT_EQ(errno, EINVAL);
    io.lseek(fd, 0, SEEK_SET);
    EXPECT_EQ(io.read(fd, buf, 512), 512);
    EXPECT_EQ(std::string(buf, 512), content.substr(0, 512));
    io.close(fd);

    std::vector<Call> calls = disks.calls();
    // One open, five seeks, three reads and one close. The refused seek is recorded as well, and
    // so is the read that returned 0.
    ASSERT_EQ(calls.size(), 10u);
    EXPECT_EQ(calls[0].op, "open");
    EXPECT_EQ(calls[2].op, "read");
    EXPECT_EQ(calls[2].offset, 9800);
    EXPECT_EQ(calls[2].result, 200);
    EXPECT_EQ(calls[9].op, "close");
}

// The disk node shows a partition table, a gap up to 1 MiB and then the image, while sda1 shows
// the image alone.
TEST_F(UsbDisksTest, APartitionedDiskStartsWithItsTable) {
    DiskSetup s = setup("QRN022", std::string(5000, 'p'));
    s.partitioned = true;
    s.sectorSize = 4096;
    disks.addDisk(s);

    int fd = io.open("/dev/sda", O_RDONLY);
    std::string head(512, '\0');
    ASSERT_EQ(io.read(fd, &head[0], 512), 512);
    // The table lies in the first 512 bytes whatever the sector size: the signature at 510, the
    // first entry at 446 with its type at byte 4, its start at 8 and its sector count at 12, both
    // little-endian and in the disk's own sectors.
    EXPECT_EQ(static_cast<unsigned char>(head[510]), 0x55);
    EXPECT_EQ(static_cast<unsigned char>(head[511]), 0xAA);
    EXPECT_EQ(head[446 + 4], 0x0C);
    EXPECT_EQ(head.substr(446 + 8, 4), std::string("\x00\x01\x00\x00", 4));  // LBA 256 of 4096 bytes: 1 MiB
    EXPECT_EQ(head.substr(446 + 12, 4), std::string("\x02\x00\x00\x00", 4));  // 5000 bytes: 2 sectors
    // Reads across the border: two zero bytes of the gap, then the first two of the image. The
    // strings are given a length because they hold zero bytes.
    EXPECT_EQ(io.lseek(fd, (1 << 20) - 2, SEEK_SET), (1 << 20) - 2);
    char buf[4];
    ASSERT_EQ(io.read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("\0\0pp", 4));
    // The disk ends with the image's last byte; it is not padded to the 2 sectors the table names.
    EXPECT_EQ(io.lseek(fd, 0, SEEK_END), (1 << 20) + 5000);
    io.close(fd);

    fd = io.open("/dev/sda1", O_RDONLY);
    ASSERT_EQ(io.read(fd, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "pppp");
    uint32_t idlun[2];
    EXPECT_EQ(io.ioctl(fd, SCSI_IOCTL_GET_IDLUN, idlun), 0);
    io.close(fd);
    EXPECT_EQ(disks.nodes().back().name, "sda1");
}

// Nodes are reported in the same order when they come and when they go: SG node, disk, partition.
// The lone sg1 has no disk and stays when sda is pulled.
TEST_F(UsbDisksTest, TheObserverSeesEveryNodeInOrder) {
    struct Seen : Observer {
        void nodeAdded(const NodeInfo& n) override { log += "+" + n.name + " "; }
        void nodeRemoved(const NodeInfo& n) override { log += "-" + n.name + " "; }
        std::string log;
    } seen;
    disks.setObserver(&seen);
    DiskSetup s = setup("QRN022");
    s.partitioned = true;
    disks.addDisk(s);
    disks.addSgNode({5, 0, 0, 0}, true);
    disks.removeDisk("/dev/sda");
    // The observer is a local and disks outlives it, so it must be taken out before the test ends.
    // The disk added next leaves no trace in the log.
    disks.setObserver(nullptr);
    disks.addDisk(setup("SECUPD"));
    EXPECT_EQ(seen.log, "+sg0 +sda +sda1 +sg1 -sg0 -sda -sda1 ");
}

// One thread plugs and pulls sdb while this one reads. sda stays throughout, so every pass has at
// least one read that can succeed.
TEST_F(UsbDisksTest, DisksComeAndGoWhileTheHostReads) {
    const std::string content(8192, 'd');
    disks.addDisk(setup("QRN022", content));
    // The setup is made before the thread starts, so the image file is complete and is not
    // rewritten while it is being read.
    const DiskSetup other = setup("SECUPD", content);
    std::atomic<bool> stop{false};
    std::thread plugger([&] {
        for (int i = 0; i < 200; ++i) {
            disks.addDisk(other);
            disks.removeLabelled("SECUPD");
        }
        stop = true;
    });
    unsigned reads = 0;
    do {  // at least one pass, however fast the other thread is
        for (const char* node : {"/dev/sda", "/dev/sdb"}) {
            int fd = io.open(node, O_RDONLY);
            // sdb is often missing at this moment; that is part of the test and no failure.
            if (fd < 0) continue;
            char buf[512];
            ssize_t got = io.read(fd, buf, sizeof buf);
            // A disk pulled between open and read is gone (ENODEV).
            EXPECT_TRUE(got == 512 || (got == -1 && errno == ENODEV));
            io.close(fd);
            ++reads;
        }
    } while (!stop);
    plugger.join();
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(io.openDescriptors(), 0u);
    // What remains is sg0 and sda; each sdb and its SG node are gone again.
    EXPECT_EQ(disks.nodes().size(), 2u);
}

// The images are read back both with the functions under test and with mdir, so a mistake shared
// by writing and reading would still show.
TEST(FatImageTest, MakesImagesAndReadsTheirFilesBack) {
    testsupport::ScratchDir dir;
    const std::string image = dir.file("QRN022.img");
    std::string error;
    ASSERT_TRUE(makeFatImage(image, "QRN022", fatFormat(16, 1024), error)) << error;
    std::string listing;
    ASSERT_EQ(runTool({"mdir", "-i", image, "::/"}, listing), 0);
    EXPECT_NE(listing.find("Volume in drive : is QRN022"), std::string::npos) << listing;

    // Six bytes with CR LF and a zero byte; the length is given because the literal alone would
    // end at the zero.
    const std::string bytes("a\r\nb\0c", 6);
    ASSERT_TRUE(putImageFile(image, "/qrn022/28897/current/package.xml", bytes, error)) << error;
    // A second put to the same path replaces the file. The folders above it were made by the
    // first.
    ASSERT_TRUE(putImageFile(image, "/qrn022/28897/current/package.xml", "again", error)) << error;
    std::string back;
    ASSERT_TRUE(readImageFile(image, "/qrn022/28897/current/package.xml", back, error)) << error;
    EXPECT_EQ(back, "again");
    std::vector<std::string> entries;
    ASSERT_TRUE(listImage(image, "/qrn022/28897/current", entries, error)) << error;
    EXPECT_EQ(entries, std::vector<std::string>{"::/qrn022/28897/current/package.xml"});
    EXPECT_FALSE(readImageFile(image, "/missing", back, error));
    // The message names the mtools command that failed.
    EXPECT_NE(error.find("mtype"), std::string::npos);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"QRN022.img"});  // nothing staged is left

    // The same call makes the same bytes.
    const std::string again = dir.file("again.img");
    ASSERT_TRUE(makeFatImage(again, "QRN022", fatFormat(16, 1024), error)) << error;
    // The image is made over one that already holds files. Equal bytes afterwards show that
    // nothing of them is left.
    ASSERT_TRUE(makeFatImage(image, "QRN022", fatFormat(16, 1024), error)) << error;
    EXPECT_EQ(dir.read("again.img"), dir.read("QRN022.img"));
    EXPECT_FALSE(makeFatImage(dir.file("bad.img"), "QRN022", FatFormat{16, 4096, 0, 16384}, error));
}

// A kernel vfat mount shows a name written in lower case as written, fusefat
// only its long name: every such name the image writes gets one (a short
// alias beside it), and the file system stays sound.
TEST(FatImageTest, NamesWrittenInLowerCaseKeepTheirCase) {
    testsupport::ScratchDir dir;
    const std::string image = dir.file("QRN022.img");
    std::string error, listing;
    ASSERT_TRUE(makeFatImage(image, "QRN022", FatFormat(), error)) << error;
    ASSERT_TRUE(putImageFile(image, "/12345/current/package.xml", "one", error)) << error;
    // The second put must find the file by its long name and replace it, not add a second entry
    // beside it.
    ASSERT_TRUE(putImageFile(image, "/12345/current/package.xml", "two", error)) << error;
    ASSERT_TRUE(makeImageDirs(image, "/12345/UPPER/Mixed", error)) << error;
    ASSERT_TRUE(moveImagePath(image, "/12345/current", "/12345/previous", error)) << error;
    std::vector<std::string> entries;
    ASSERT_TRUE(listImage(image, "/12345", entries, error)) << error;
    // The listing goes one level deep and marks folders with a trailing slash, so neither
    // package.xml nor Mixed appears.
    EXPECT_EQ(entries, (std::vector<std::string>{"::/12345/previous/", "::/12345/UPPER/"}));
    ASSERT_EQ(runTool({"mdir", "-i", image, "::/12345"}, listing), 0);
    EXPECT_NE(listing.find("previous"), std::string::npos) << listing;
    EXPECT_NE(listing.find("~1"), std::string::npos) << listing;  // the short alias of the long name
    ASSERT_EQ(runTool({"mdir", "-i", image, "::/12345/previous"}, listing), 0);
    EXPECT_NE(listing.find(" package.xml"), std::string::npos) << listing;
    std::string back;
    ASSERT_TRUE(readImageFile(image, "/12345/previous/package.xml", back, error)) << error;
    EXPECT_EQ(back, "two");
    // With -n fsck.fat only checks and writes nothing; it exits with 0 when it finds no errors.
    EXPECT_EQ(runTool({"fsck.fat", "-n", image}, listing), 0) << listing;
}

// Appends go on the end of the file where it lies, on every FAT variant:
// from empty, within the last cluster and across clusters, past another
// file's clusters; the file system stays sound, and an append with no room
// changes nothing.
TEST(FatImageTest, AppendsInPlace) {
    struct Case {
        unsigned fatBits, sectorSize;
    };
    for (const Case& c : {Case{12, 512}, Case{16, 1024}, Case{32, 512}}) {
        SCOPED_TRACE("FAT" + std::to_string(c.fatBits) + " at " + std::to_string(c.sectorSize));
        testsupport::ScratchDir dir;
        const std::string image = dir.file("QRN022.img");
        std::string error, listing;
        ASSERT_TRUE(makeFatImage(image, "QRN022", fatFormat(c.fatBits, c.sectorSize), error)) << error;
        // An empty file has no cluster yet, so the first append has to give it one and enter it in
        // the directory.
        ASSERT_TRUE(putImageFile(image, "/12345/current/fw.bin", "", error)) << error;
        std::string whole;
        unsigned round = 0;
        // At 512 bytes a sector the pieces are 10, 5, 512 and 1543 bytes, 2070 in all: start, stay
        // within, cross one border, cross several.
        for (size_t bytes : {size_t(10), size_t(5), size_t(c.sectorSize), size_t(3 * c.sectorSize + 7)}) {
            std::string piece;
            // The round shifts the alphabet, so the pieces start with a, b, c and d and a piece
            // put in the wrong place is noticed.
            for (size_t i = 0; i < bytes; ++i) piece += static_cast<char>('a' + (i + round) % 26);
            dir.write("piece", piece);
            ASSERT_TRUE(appendImageHostFile(image, dir.file("piece"), "/12345/current/fw.bin", error)) << error;
            whole += piece;
            // Another file takes the clusters behind, so the next ones lie apart.
            ASSERT_TRUE(putImageFile(image, "/other" + std::to_string(round++), "x", error)) << error;
        }
        std::string back;
        ASSERT_TRUE(readImageFile(image, "/12345/current/fw.bin", back, error)) << error;
        EXPECT_EQ(back, whole);
        EXPECT_EQ(runTool({"fsck.fat", "-n", image}, listing), 0) << listing;

        const std::string before = dir.read("QRN022.img");
        // As many bytes as the whole image, which cannot fit beside its own tables and files.
        dir.write("piece", std::string(before.size(), 'z'));  // more than the free space
        EXPECT_FALSE(appendImageHostFile(image, dir.file("piece"), "/12345/current/fw.bin", error));
        EXPECT_NE(error.find("no room"), std::string::npos) << error;
        // Appending does not create a file, and a folder is no target either.
        EXPECT_FALSE(appendImageHostFile(image, dir.file("piece"), "/12345/current/missing", error));
        EXPECT_FALSE(appendImageHostFile(image, dir.file("piece"), "/12345/current", error));
        // Compared with == so that a mismatch prints one line and not two whole images.
        EXPECT_TRUE(dir.read("QRN022.img") == before) << "the image changed";
    }
}

}  // namespace
