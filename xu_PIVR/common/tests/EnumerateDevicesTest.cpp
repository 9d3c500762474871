#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "EnumerateDevices.h"
#include "QuarnTestSupport.h"
#include "UsbDiskFixture.h"

namespace {

using usbdisksim::DiskSetup;

class EnumerateDevicesTest : public UsbDiskTest {
protected:
    /// A disk whose image mkfs.vfat labelled; its node.
    std::string disk(const std::string& label, const std::function<void(DiskSetup&)>& tune = nullptr) {
        return plug(fatImage(label + std::to_string(++m_images) + ".img", label), label, tune);
    }
    /// One search in a fresh enumerator, as the disk search runs it.
    bool search(bool sdOnly, const std::string& label, std::string& found) {
        CLinuxEnumerateDevices enumerator(sdOnly);
        return enumerator.GetDeviceWithLabel(label, found);
    }
    std::string found(bool sdOnly, const std::string& label) {
        std::string device = "unchanged";
        EXPECT_TRUE(search(sdOnly, label, device));
        return device;
    }
    /// Opens made of names that start so.
    size_t opensOf(const std::string& prefix) const {
        size_t n = 0;
        for (const usbdisksim::Call& c : disks.calls())
            if (c.op == "open" && c.node.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    unsigned m_images = 0;
    quarntest::QuarnLogScope log;
};

TEST_F(EnumerateDevicesTest, FindsTheDiskOfTheLabelInBothModes) {
    disk("QRN022");
    disk("SECUPD");
    for (const bool sdOnly : {false, true}) {
        SCOPED_TRACE(sdOnly);
        EXPECT_EQ(found(sdOnly, "SECUPD"), "/dev/sdb");
        EXPECT_EQ(found(sdOnly, "QRN022"), "/dev/sda");
    }
    EXPECT_EQ(io.openDescriptors(), 0u);
    EXPECT_TRUE(disks.violations().empty());
    for (const usbdisksim::Call& c : disks.calls()) {
        if (c.op != "open") continue;
        // For an open, request holds the flags. Each node has to be opened read-only and without
        // blocking.
        EXPECT_EQ(c.request, static_cast<unsigned long>(O_RDONLY | O_NONBLOCK)) << c.node;
    }
}

TEST_F(EnumerateDevicesTest, LogsEachStepOfASearch) {
    disk("QRN022", [](DiskSetup& s) { s.partitioned = true; });
    disk("SECUPD");
    std::string device;
    {
        CLinuxEnumerateDevices enumerator(false);
        ASSERT_TRUE(enumerator.GetDeviceWithLabel("SECUPD", device));
    }
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                                     "CEnumerateDevices::CLinuxEnumerateDevices",
                                     "CEnumerateDevices::GetDeviceWithLabel Start",
                                     "CEnumerateDevices::GetAllSGDevices Start",
                                     "CEnumerateDevices::GetAllSGDevices sysfs_sg_dir exists",
                                     "CEnumerateDevices::GetAllSGDevices Start",
                                     "/dev/sda",
                                     "QRN022     ",
                                     "/dev/sdb",
                                     "SECUPD     ",
                                     "CEnumerateDevices::GetDeviceWithLabel -> found a device",
                                     "/dev/sdb",
                                     "CEnumerateDevices::GetDeviceWithLabel :End",
                                     "CEnumerateDevices::~CLinuxEnumerateDevices",
                                 }));
    // The silent constructor nothing uses.
    log.clear();
    { CLinuxEnumerateDevices quiet; }
    EXPECT_EQ(log.texts(), std::vector<std::string>{"CEnumerateDevices::~CLinuxEnumerateDevices"});
}

TEST_F(EnumerateDevicesTest, OnlyTheExactLabelMatches) {
    disk("SECUPDATE");  // a disk of the host whose label merely begins with the drop box's
    disk("QRN022");
    for (const bool sdOnly : {false, true}) {
        SCOPED_TRACE(sdOnly);
        EXPECT_EQ(found(sdOnly, "SECUPD"), "unchanged");
        // A shortened label must fail as well: "QRN02" is a prefix of the stored "QRN022     ",
        // and what follows it is not just padding.
        EXPECT_EQ(found(sdOnly, "QRN02"), "unchanged");
        EXPECT_EQ(found(sdOnly, "QRN022"), "/dev/sdb");  // trailing blanks do not count
        EXPECT_EQ(found(sdOnly, "SECUPDATE"), "/dev/sda");
    }
}

// A formatter that pads the 11-byte label field with zero bytes instead of
// blanks: the label is still the partition's name, and still no prefix.
TEST_F(EnumerateDevicesTest, ALabelPaddedWithZeroBytesMatchesExactly) {
    auto zeroPadded = [&](const std::string& label, const std::string& field) {
        std::ifstream in(fatImage(label + ".mkfs.img", label), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string blankPadded = (label + std::string(11, ' ')).substr(0, 11);
        size_t entries = 0;
        // The label entry of the root directory (the boot sector's copy is not read).
        for (size_t at = 0; at + 32 <= bytes.size(); at += 32) {
            if (bytes.compare(at, 11, blankPadded) != 0 || bytes[at + 11] != 0x08) continue;
            bytes.replace(at, 11, field);
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
        return plug(imageOf(label + ".img", bytes), label);
    };
    zeroPadded("SECUPD", std::string("SECUPD\0\0\0\0\0", 11));
    zeroPadded("QRN022", std::string("QRN022 \0\0 \0", 11));
    for (const bool sdOnly : {false, true}) {
        SCOPED_TRACE(sdOnly);
        EXPECT_EQ(found(sdOnly, "SECUPD"), "/dev/sda");
        EXPECT_EQ(found(sdOnly, "QRN022"), "/dev/sdb");
        EXPECT_EQ(found(sdOnly, "QRN02"), "unchanged");
    }
}

TEST_F(EnumerateDevicesTest, ADiskWithoutFatFallsBackToItsFirstPartition) {
    disk("QRN021");
    disk("QRN022", [](DiskSetup& s) {
        s.partitioned = true;
        s.sectorSize = 4096;
    });
    for (const bool sdOnly : {false, true}) EXPECT_EQ(found(sdOnly, "QRN022"), "/dev/sdb1");
    // A disk that carries the label itself is taken as the disk.
    EXPECT_EQ(found(false, "QRN021"), "/dev/sda");
    EXPECT_EQ(opensOf("/dev/sda1"), 0u);
}

TEST_F(EnumerateDevicesTest, SgNodesOfOneAddressAllGetTheDiskAndSortByteWise) {
    // sg10 sorts before sg2: its disk is tried first.
    disk("QRN022", [](DiskSetup& s) {
        s.sgName = "sg2";
        s.hasAddress = true;
        s.address = {4, 0, 0, 0};
    });
    disk("QRN022", [](DiskSetup& s) {
        s.sgName = "sg10";
        s.hasAddress = true;
        s.address = {5, 0, 1, 0};
    });
    disks.addSgNode({4, 0, 0, 0}, true, "sg3");  // the same address as sg2
    EXPECT_EQ(found(false, "QRN022"), "/dev/sdb");

    log.clear();
    EXPECT_EQ(found(false, "NOTHERE"), "unchanged");
    std::vector<std::string> names;
    for (const std::string& line : log.texts())
        if (line.compare(0, 7, "/dev/sd") == 0) names.push_back(line);
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/sdb", "/dev/sda", "/dev/sda"}));  // sg10, sg2, sg3
}

TEST_F(EnumerateDevicesTest, AnSgNodeWithoutADiskYieldsNoLabel) {
    disks.addSgNode({9, 0, 0, 0}, true);
    disk("QRN022");
    EXPECT_EQ(found(false, "QRN022"), "/dev/sda");
    // A partition's name is the disk's name plus "1". For an SG node without a disk that name
    // would be just "1", so no such open may appear.
    for (const usbdisksim::Call& c : disks.calls()) EXPECT_NE(c.node, "1");
    // There are 26 + 676 + 17576 = 18278 names from sda to sdzzz. With sda present, 18277 opens
    // must miss, and one stray open of an empty name would raise the count.
    EXPECT_EQ(disks.missingOpens() - 18277, 0u);  // every disk name but sda, nothing else
}

TEST_F(EnumerateDevicesTest, TriesEveryDiskNameFromSdaToSdzzz) {
    disk("QRN022", [](DiskSetup& s) { s.diskName = "sdzzz"; });
    EXPECT_EQ(found(true, "QRN022"), "/dev/sdzzz");
    EXPECT_EQ(disks.missingOpens(), 18277u);
}

TEST_F(EnumerateDevicesTest, WithoutTheSysfsClassTheFallbackNamesAreTried) {
    files.redirect("/sys/class/scsi_generic", dir.file("absent"));
    disk("QRN022", [](DiskSetup& s) { s.sgName = "sgfan"; });
    disk("SECUPD", [](DiskSetup& s) { s.sgName = "sg0"; });  // no fallback name
    EXPECT_EQ(found(false, "QRN022"), "/dev/sda");
    EXPECT_EQ(found(false, "SECUPD"), "unchanged");
    EXPECT_EQ(disks.missingOpens(), 2 * (4095u + 18276u));
}

TEST_F(EnumerateDevicesTest, SearchesThatCannotRunReturnFalse) {
    using usbdisksim::UsbDisks;
    const std::string image = fatImage("secupd.img", "SECUPD");
    auto plain = [&](UsbDisks& d, DiskSetup s = DiskSetup()) {
        s.label = "SECUPD";
        s.image = image;
        d.addDisk(s);
    };
    DiskSetup noSg, notEmulated;
    noSg.sgNode = false;
    notEmulated.emulatedHost = false;
    const struct {
        const char* name;
        bool sdOnly, sysfs;
        const char* failure;
        std::function<void(UsbDisks&)> setUp;
    } cases[] = {
        {"no SG node", false, true, "CEnumerateDevices::GetEumlatedSGDevices failed", [&](UsbDisks& d) { plain(d, noSg); }},
        {"no fallback SG node", false, false, "CEnumerateDevices::GetEumlatedSGDevices failed",
         [&](UsbDisks& d) { plain(d); }},
        {"no emulated host", false, true, "CEnumerateDevices::GetEumlatedSGDevices failed",
         [&](UsbDisks& d) { plain(d, notEmulated); }},
        {"SG id fails", false, true, "CEnumerateDevices::GetEumlatedSGDevices failed",
         [&](UsbDisks& d) {
             plain(d);
             d.failIoctl("/dev/sg0", SG_GET_SCSI_ID, EIO);
         }},
        {"emulated-host query fails", false, true, "CEnumerateDevices::GetEumlatedSGDevices failed",
         [&](UsbDisks& d) {
             plain(d);
             d.failIoctl("/dev/sg0", SG_EMULATED_HOST, EINVAL);
         }},
        {"SG node does not open", false, true, "CEnumerateDevices::GetEumlatedSGDevices failed",
         [&](UsbDisks& d) {
             plain(d);
             d.failOpen("/dev/sg0", EACCES);
         }},
        {"no disk", false, true, "CEnumerateDevices::GetSDDevices failed",
         [&](UsbDisks& d) { d.addSgNode({1, 0, 0, 0}, true); }},
        {"no disk, SD only", true, true, "CEnumerateDevices::GetSDDevices failed", [&](UsbDisks&) {}},
        {"disk id fails", true, true, "CEnumerateDevices::GetSDDevices failed",
         [&](UsbDisks& d) {
             plain(d);
             d.failIoctl("/dev/sda", SCSI_IOCTL_GET_IDLUN, EIO);
         }},
        {"bus number fails", false, true, "CEnumerateDevices::GetSDDevices failed",
         [&](UsbDisks& d) {
             plain(d);
             d.failIoctl("/dev/sda", SCSI_IOCTL_GET_BUS_NUMBER, ENOTTY);
         }},
    };
    unsigned n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sys = dir.file("sys" + std::to_string(++n));
        UsbDisks local(sys);
        usbdisksim::UsbDiskDeviceIo localIo(local);
        os::setDeviceIo(&localIo);
        files.redirect("/sys/class/scsi_generic", c.sysfs ? sys + "/class/scsi_generic" : dir.file("absent"));
        c.setUp(local);
        log.clear();
        std::string device = "unchanged";
        EXPECT_FALSE(search(c.sdOnly, "SECUPD", device));
        EXPECT_EQ(device, "unchanged");
        const std::vector<std::string> lines = log.texts();
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.failure), lines.end());
        EXPECT_EQ(localIo.openDescriptors(), 0u);
        os::setDeviceIo(&io);
    }
}

TEST_F(EnumerateDevicesTest, ADiskThatIsNoFatAndHasNoPartitionIsPassedOver) {
    // 8192 zero bytes hold neither a boot sector signature nor a partition, so both the disk and
    // its partition fallback come to nothing and the search must move on.
    plug(imageOf("blank.img", std::string(8192, '\0')), "blank");
    disk("SECUPD");
    EXPECT_EQ(found(false, "SECUPD"), "/dev/sdb");
    EXPECT_EQ(opensOf("/dev/sda"), 2u);  // the disk scan, the label
    EXPECT_EQ(disks.missingOpens(), 18276u + 1u);  // sdc to sdzzz, and the partition sda1 that is not there
}

TEST_F(EnumerateDevicesTest, MakesDiskStyleAndNumberedNames) {
    // Letters count like spreadsheet columns, without a zero digit: 0 to 25 give one letter, 26 to
    // 701 two, 702 to 18277 three. So 701 is "zz" and 702 "aaa". An index outside that range gives
    // "xxxx", a null prefix stands for "/dev/sg", and a nonzero numeric appends the plain decimal
    // index.
    const struct {
        const char* prefix;
        int index, numeric;
        const char* name;
    } cases[] = {
        {nullptr, 0, 0, "/dev/sga"},     {nullptr, 25, 0, "/dev/sgz"},       {nullptr, 26, 0, "/dev/sgaa"},
        {nullptr, 701, 0, "/dev/sgzz"},  {nullptr, 702, 0, "/dev/sgaaa"},    {nullptr, 4095, 0, "/dev/sgfan"},
        {"/dev/sd", 18277, 0, "/dev/sdzzz"}, {"/dev/sd", 18278, 0, "/dev/sdxxxx"}, {"/dev/sd", -1, 0, "/dev/sdxxxx"},
        {nullptr, 3, 1, "/dev/sg3"},     {"/dev/sd", 4095, 7, "/dev/sd4095"},
    };
    CLinuxEnumerateDevices enumerator;
    for (const auto& c : cases) {
        char out[32];
        // With no zero byte left in the buffer, the comparison holds only if MakeDeviceName writes
        // the terminator itself.
        std::memset(out, 'Z', sizeof out);
        enumerator.MakeDeviceName(out, c.prefix, c.index, c.numeric);
        EXPECT_STREQ(out, c.name);
    }
}

TEST_F(EnumerateDevicesTest, PairsOnlyTheSgNodesOfTheSameAddress) {
    CLinuxEnumerateDevices enumerator(false);
    disk("QRN022", [](DiskSetup& s) {
        s.hasAddress = true;
        s.address = {3, 1, 2, 4};
    });
    ASSERT_EQ(enumerator.GetAllSGDevices(), 1);
    ASSERT_TRUE(enumerator.GetEumlatedSGDevices());
    const struct {
        uint32_t packed;
        int host;
        bool matches;
    } cases[] = {
        {0x00010402, 3, true},   // channel 1, lun 4, id 2; host from the bus number
        {0x03010402, 3, true},   // the host bits of the word are not compared
        {0x00010402, 2, false},  {0x00010403, 3, false}, {0x00010502, 3, false}, {0x00020402, 3, false},
    };
    for (const auto& c : cases) {
        CLinuxEnumerateDevices::scsi_idlun idlun = {c.packed, 0};
        EXPECT_EQ(enumerator.SearchSGDevice("/dev/sdq", idlun, c.host), c.matches) << std::hex << c.packed;
    }
}

}  // namespace
