/*
 * Checks how getLabel and its helpers recognise a FAT file system and find the volume label in its
 * root directory. Images come either from mkfs or from Crafted, which writes boot sector fields,
 * directory entries and FAT links by hand to reach layouts mkfs would not make. An image is
 * plugged in as a simulated disk, probe() opens and reads it, and the tests compare the label, the
 * detected variant and the recorded device reads. Tests that plug several images remove the disk
 * in between where they count on the name /dev/sda or on a clean start.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "FatLabel.h"
#include "UsbDiskFixture.h"

namespace {

/// A FAT file system laid out by hand: the boot sector's fields, directory
/// entries and FAT32 chain links wherever a test puts them.
class Crafted {
public:
    // The defaults put the root directory at byte 1024, after one reserved sector and one FAT
    // sector. Its 16 entries of 32 bytes fill exactly one sector, which leaves 61 of the 64
    // sectors as clusters.
    struct Layout {
        unsigned bytesPerSector = 512;
        unsigned sectorsPerCluster = 1;
        unsigned reserved = 1;
        unsigned fats = 1;
        unsigned rootEntries = 16;
        uint32_t totalSectors = 64;  // few clusters: FAT12
        uint32_t sectorsPerFat = 1;
        uint32_t rootCluster = 2;
        const char* signature = "FAT12   ";
        unsigned signatureAt = 54;
    };

    // The offsets are those of the FAT boot sector, and fields not written stay zero. That
    // includes the closing bytes 510 and 511, so the accepted images here show that the probe does
    // not ask for the usual end mark.
    Crafted(const Layout& l, size_t size) : m_layout(l), m_bytes(size, '\0') {
        put16(11, l.bytesPerSector);
        m_bytes[13] = static_cast<char>(l.sectorsPerCluster);
        put16(14, l.reserved);
        m_bytes[16] = static_cast<char>(l.fats);
        put16(17, l.rootEntries);
        // A count that does not fit 16 bits goes to the 32-bit field at 32 and leaves the short
        // one zero, which is how FAT tells readers to use the long field.
        if (l.totalSectors <= 0xFFFF)
            put16(19, l.totalSectors);
        else
            put32(32, l.totalSectors);
        // No root entries means FAT32, whose FAT size belongs at 36 even when it is small: fat32()
        // uses 1 and must still leave the short field at 22 zero.
        if (l.sectorsPerFat <= 0xFFFF && l.rootEntries != 0)
            put16(22, l.sectorsPerFat);
        else
            put32(36, l.sectorsPerFat);
        put32(44, l.rootCluster);
        std::memcpy(&m_bytes[l.signatureAt], l.signature, std::strlen(l.signature));
    }

    /// Where the FAT12/16 root directory, or FAT32 cluster n, begins.
    size_t rootDir() const { return (m_layout.reserved + m_layout.fats * m_layout.sectorsPerFat) * m_layout.bytesPerSector; }
    // Cluster numbers start at 2, so n must be at least 2; a smaller one would wrap around. No
    // room is added for a fixed root directory, so the result fits layouts with rootEntries 0,
    // where cluster 2 begins at rootDir().
    size_t cluster(uint32_t n) const {
        return rootDir() + static_cast<size_t>(n - 2) * m_layout.sectorsPerCluster * m_layout.bytesPerSector;
    }
    /// A directory entry of that name and attribute at a byte position.
    void entry(size_t at, const std::string& name, unsigned char attribute) {
        // Padding first and cutting afterwards gives exactly 11 bytes for a name of any length, as
        // directory entries have no terminator.
        std::string padded = (name + std::string(11, ' ')).substr(0, 11);
        std::memcpy(&m_bytes[at], padded.data(), 11);
        m_bytes[at + 11] = static_cast<char>(attribute);
    }
    /// Makes cluster `from` continue at `to` in the FAT.
    void link(uint32_t from, uint32_t to) { put32(m_layout.reserved * m_layout.bytesPerSector + from * 4, to); }
    void put16(size_t at, unsigned v) {
        m_bytes[at] = static_cast<char>(v & 0xFF);
        m_bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    void put32(size_t at, uint32_t v) {
        // Lowest byte first, the byte order of FAT on disk, whatever the order of the host.
        for (int i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    const std::string& bytes() const { return m_bytes; }

    static Layout fat32() {
        Layout l;
        l.reserved = 2;
        l.rootEntries = 0;
        // 70000 sectors less 2 reserved and 1 FAT sector leave 69997 clusters, above the 65524
        // that FAT16 can have. The images are far shorter than that; the tests place what they
        // read near the front. The single FAT sector holds 128 links, so link() works for clusters
        // up to 127.
        l.totalSectors = 70000;  // enough clusters for FAT32
        l.sectorsPerFat = 1;
        l.signature = "FAT32   ";
        l.signatureAt = 82;
        return l;
    }

private:
    Layout m_layout;
    std::string m_bytes;
};

struct Probe {
    int result = 0;
    std::string label;  ///< empty: no label entry
    std::string fsType;
    std::string variant;
};

class FatLabelTest : public UsbDiskTest {
protected:
    Probe probe(const std::string& node) {
        Probe p;
        std::unique_ptr<device> dev(open_dev(node.c_str()));
        EXPECT_NE(dev, nullptr);
        if (!dev) return p;
        unsigned char* label = nullptr;
        // A result of 0 means the sector could be examined, not that a label was found: an unknown
        // signature also gives 0, with an empty fsType, while an unreadable or refused boot sector
        // gives -1.
        p.result = getLabel(dev.get(), 0, &label);
        // The label is 11 bytes without a terminator to rely on, so the length is given and the
        // padding blanks are kept.
        if (label != nullptr) p.label.assign(reinterpret_cast<char*>(label), 11);
        p.fsType = dev->fsType != nullptr ? dev->fsType : "";
        p.variant = dev->fatVariant;
        // The descriptor is closed by hand, while unique_ptr frees the device object. Tests that
        // count open descriptors depend on this.
        io.close(dev->fd);
        return p;
    }
    Probe probeBytes(const std::string& bytes) { return probe(plug(imageOf("crafted.img", bytes))); }
};

TEST_F(FatLabelTest, FindsTheLabelOfEveryImageMkfsMakes) {
    const struct {
        unsigned bits, sectorSize;
        const char* variant;
    } cases[] = {
        {12, 512, "FAT12"},  {12, 1024, "FAT12"}, {12, 2048, "FAT12"}, {12, 4096, "FAT12"},
        {16, 512, "FAT16"},  {16, 1024, "FAT16"}, {16, 2048, "FAT16"}, {16, 4096, "FAT16"},
        {32, 512, "FAT32"},  {32, 1024, "FAT32"}, {32, 2048, "FAT32"}, {32, 4096, "FAT32"},
    };
    // Twelve combinations of FAT width and sector size, each read through both forms of getLabel.
    // Removing the disk at the end of a pass keeps them independent.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + std::to_string(c.sectorSize));
        const std::string image = "f" + std::to_string(c.bits) + "-" + std::to_string(c.sectorSize) + ".img";
        const std::string node = plug(fatImage(image, "QRN022", usbdisksim::fatFormat(c.bits, c.sectorSize)));
        const Probe p = probe(node);
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.label, "QRN022     ");
        EXPECT_EQ(p.fsType, "vfat");
        EXPECT_EQ(p.variant, c.variant);
        EXPECT_EQ(getLabel(node), "QRN022     ");
        disks.removeDisk(node);
    }
    EXPECT_EQ(io.openDescriptors(), 0u);
    EXPECT_TRUE(disks.violations().empty());
}

TEST_F(FatLabelTest, ARootDirectoryInTheHeadCostsOneMoreReadFromTheStart) {
    const std::string node = plug(fatImage("f16.img", "SECUPD", usbdisksim::fatFormat(16, 512)));
    ASSERT_EQ(getLabel(node), "SECUPD     ");
    // Boot sector, then the start of the device up to the root directory's end.
    const auto reads = readsOf(node);
    // Two reads are the limit: the second starts again at 0 and covers everything up to the end of
    // the root directory, so no separate read per FAT or directory sector is made.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0], std::make_pair(0LL, 512UL));
    EXPECT_EQ(reads[1].first, 0);
    EXPECT_GT(reads[1].second, 512u);
    EXPECT_LE(reads[1].second, kFatHeadSize);
}

TEST_F(FatLabelTest, OnlyAnEntryWhoseAttributeIsExactlyTheLabelBitCounts) {
    Crafted img(Crafted::Layout(), 64 * 512);
    const size_t root = img.rootDir();
    img.entry(root, "SUBDIR", 0x10);
    img.entry(root + 32, "FILE    TXT", 0x20);
    // Attributes 0x0F, 0x28 and 0x0A all contain the label bit 0x08 along with others. Testing the
    // bit with a mask would take these entries for labels; the attribute has to equal 0x08.
    img.entry(root + 64, "\x41l\0o\0n\0g\0", 0x0F);
    img.entry(root + 96, "ARCHIVED", 0x28);
    img.entry(root + 128, "HIDDENLABEL", 0x0A);
    EXPECT_EQ(probeBytes(img.bytes()).label, "");
    img.entry(root + 160, "QRN022", 0x08);
    EXPECT_EQ(probeBytes(img.bytes()).label, "QRN022     ");
}

TEST_F(FatLabelTest, TwoLabelsTheLaterWinsOnFat12And16TheFirstOnFat32) {
    // The two walks differ on purpose of this check: on FAT12/16 a hit must not stop the walk, so
    // the later entry replaces the earlier one, while on FAT32 the first hit is final.
    Crafted small(Crafted::Layout(), 64 * 512);
    small.entry(small.rootDir(), "FIRST", 0x08);
    small.entry(small.rootDir() + 32, "SECOND", 0x08);
    EXPECT_EQ(probeBytes(small.bytes()).label, "SECOND     ");

    Crafted big(Crafted::fat32(), 64 * 512);
    // 0x0FFFFFFF marks the end of a FAT32 chain, so the root directory is this one cluster.
    big.link(2, 0x0FFFFFFF);
    big.entry(big.cluster(2), "FIRST", 0x08);
    big.entry(big.cluster(2) + 32, "SECOND", 0x08);
    const Probe p = probeBytes(big.bytes());
    EXPECT_EQ(p.variant, "FAT32");
    EXPECT_EQ(p.label, "FIRST      ");
}

TEST_F(FatLabelTest, AnEntryWithoutAttributeEndsTheWalk) {
    Crafted small(Crafted::Layout(), 64 * 512);
    small.entry(small.rootDir(), "BEFORE", 0x08);
    // Offset 64 is entry 2. Entry 1 has attribute 0, so the walk stops there and AFTER cannot
    // replace BEFORE, although a later label would win otherwise.
    small.entry(small.rootDir() + 64, "AFTER", 0x08);  // entry 1 stays zero
    EXPECT_EQ(probeBytes(small.bytes()).label, "BEFORE     ");

    Crafted big(Crafted::fat32(), 64 * 512);
    big.link(2, 0x0FFFFFFF);
    // Here entry 0 is the empty one, so the walk ends before it reaches the label in entry 1.
    big.entry(big.cluster(2) + 32, "AFTER", 0x08);
    EXPECT_EQ(probeBytes(big.bytes()).label, "");
}

TEST_F(FatLabelTest, AFat32RootIsSearchedInItsFirst99Clusters) {
    // The chain starts at cluster 2, so cluster 100 is its 99th member and 101 its 100th.
    for (const uint32_t labelIn : {100u, 101u}) {  // the 99th and the 100th cluster of the chain
        SCOPED_TRACE(labelIn);
        Crafted img(Crafted::fat32(), 130 * 512);
        // Every entry is used: an empty one would end the walk.
        for (uint32_t c = 2; c < 120; ++c) {
            // The chain runs on to cluster 120, well past both label positions, so it is the limit
            // of 99 clusters that ends the search and not the end of the chain.
            img.link(c, c + 1);
            for (unsigned e = 0; e < 16; ++e) img.entry(img.cluster(c) + e * 32, "F" + std::to_string(e), 0x20);
        }
        img.entry(img.cluster(labelIn) + 32, "DEEP", 0x08);
        EXPECT_EQ(probeBytes(img.bytes()).label, labelIn == 100 ? "DEEP       " : "");
        disks.removeDisk("/dev/sda");
    }
}

TEST_F(FatLabelTest, ARootClusterBelowTwoOrAChainIntoOneGivesNoLabel) {
    for (const uint32_t root : {0u, 1u}) {
        Crafted img(Crafted::fat32(), 64 * 512);
        // The root cluster is overwritten after construction, while a valid label waits in cluster
        // 2. Finding it would mean that the bad number had been replaced by 2.
        img.put32(44, root);
        img.entry(img.cluster(2), "QRN022", 0x08);
        const std::string node = plug(imageOf("root" + std::to_string(root) + ".img", img.bytes()));
        // The read list outlives a removed disk and the node name is used again, so the reads are
        // counted from here.
        const size_t before = readsOf(node).size();
        EXPECT_EQ(probe(node).label, "");
        EXPECT_EQ(readsOf(node).size(), before + 1);  // the boot sector only
        disks.removeDisk(node);
    }
    Crafted img(Crafted::fat32(), 64 * 512);
    img.link(2, 1);
    img.entry(img.cluster(2), "FILE", 0x20);
    img.entry(img.cluster(3) - 32, "FILE2", 0x20);
    EXPECT_EQ(probeBytes(img.bytes()).label, "");
}

TEST_F(FatLabelTest, TruncatedImages) {
    fatImage("whole.img", "QRN022", usbdisksim::fatFormat(16, 512));
    const std::string bytes = dir.read("whole.img");
    // The boot sector alone: accepted, but its root directory cannot be read.
    Probe p = probeBytes(bytes.substr(0, 600));
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.fsType, "vfat");
    EXPECT_EQ(p.label, "");
    disks.removeDisk("/dev/sda");
    // Not even a boot sector.
    EXPECT_EQ(probeBytes(bytes.substr(0, 100)).result, -1);
    disks.removeDisk("/dev/sda");
    EXPECT_EQ(probeBytes(std::string()).result, -1);
    disks.removeDisk("/dev/sda");
    // A FAT32 image cut inside its root cluster.
    fatImage("f32.img", "QRN022", usbdisksim::fatFormat(32, 4096));
    const std::string f32 = dir.read("f32.img");
    // The FAT needs 4 bytes for each of 70000 clusters: 280000 bytes, rounded up to 69 sectors of
    // 4096. The root cluster then starts at sector 32 + 2 * 69 = 170, byte 696320, and the image
    // ends 100 bytes into it.
    const size_t rootAt = (32 + 2 * ((70000 * 4 + 4095) / 4096)) * 4096;  // reserved + 2 FATs, as mkfs lays it out
    EXPECT_EQ(probeBytes(f32.substr(0, rootAt + 100)).label, "");
}

TEST_F(FatLabelTest, SectorSizesOutsideTheFourAcceptedOnesAreRefused) {
    // Accepted are 512, 1024, 2048 and 4096. The values tried are the powers of two just below and
    // above that range, zero, and a number that is no power of two. Unlike an unknown signature, a
    // bad size makes getLabel return -1.
    for (const unsigned size : {256u, 8192u, 0u, 513u}) {
        SCOPED_TRACE(size);
        Crafted::Layout l;
        l.bytesPerSector = size;
        EXPECT_EQ(probeBytes(Crafted(l, 64 * 512).bytes()).result, -1);
        disks.removeDisk("/dev/sda");
    }
}

TEST_F(FatLabelTest, TheBootSectorMustCarryOneOfTheKnownSignatures) {
    // Text and position must fit together. "FAT16" without its blanks is refused because zero
    // bytes follow it, "FAT32   " counts at 82 but not at 54, and case matters. "MSWIN" and
    // "MSDOS" match on their five letters alone.
    const struct {
        const char* text;
        unsigned at;
        bool accepted;
    } cases[] = {
        {"MSWIN", 82, true},        {"FAT32   ", 82, true},  {"FAT16   ", 54, true}, {"MSDOS", 54, true},
        {"FAT12   ", 54, true},     {"FAT16", 54, false},    {"FAT32   ", 54, false}, {"mswin", 82, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Crafted::Layout l;
        l.signature = c.text;
        l.signatureAt = c.at;
        Crafted img(l, 64 * 512);
        img.entry(img.rootDir(), "QRN022", 0x08);
        const Probe p = probeBytes(img.bytes());
        EXPECT_EQ(p.result, 0);
        EXPECT_EQ(p.fsType, c.accepted ? "vfat" : "");
        EXPECT_EQ(p.label, c.accepted ? "QRN022     " : "");
        disks.removeDisk("/dev/sda");
    }
    Crafted::Layout l;
    // A known signature is not enough: with zero sectors per cluster no cluster count can be
    // worked out, and the image is not taken as vfat.
    l.sectorsPerCluster = 0;
    EXPECT_EQ(probeBytes(Crafted(l, 64 * 512).bytes()).fsType, "");
}

TEST_F(FatLabelTest, WalksBeyondTheHeadSeeOneBlockOnly) {
    // A FAT16 root directory that begins past the head region: one read of
    // 4096 bytes serves it, so only its first 128 entries are looked at.
    Crafted::Layout l;
    // With one FAT sector after the reserved area, the root directory begins at byte 72192. The
    // variant is still FAT12: 4000 - 140 - 1 - 32 leaves 3827 clusters, below the FAT16 minimum of
    // 4085.
    l.reserved = 140;  // 71680 bytes
    l.rootEntries = 512;
    l.totalSectors = 4000;
    // A block of 4096 bytes holds 4096 / 32 = 128 entries, numbers 0 to 127. So 127 is the last
    // label position that is seen and 128 the first that is missed.
    for (const unsigned index : {127u, 128u}) {
        SCOPED_TRACE(index);
        Crafted img(l, 140 * 512 + 512 * 32 + 4096);
        for (unsigned e = 0; e < index; ++e) img.entry(img.rootDir() + e * 32, "F" + std::to_string(e), 0x20);
        img.entry(img.rootDir() + index * 32, "QRN022", 0x08);
        const std::string node = plug(imageOf("far.img", img.bytes()));
        const size_t before = readsOf(node).size();
        const Probe p = probe(node);
        EXPECT_EQ(p.variant, "FAT12");
        EXPECT_EQ(p.label, index == 127 ? "QRN022     " : "");
        const auto reads = readsOf(node);
        ASSERT_EQ(reads.size(), before + 2);
        // The second read must start exactly at the root directory and take one block, not the
        // whole 16384 bytes of its 512 entries.
        EXPECT_EQ(reads.back(), std::make_pair(static_cast<long long>(img.rootDir()), 4096UL));
        disks.removeDisk(node);
    }
    // A FAT32 cluster of 32 KiB past the head: the same.
    Crafted::Layout big = Crafted::fat32();
    big.sectorsPerCluster = 64;
    big.reserved = 140;
    // 5000000 sectors at 64 per cluster make about 78000 clusters, enough for FAT32 in spite of
    // the large clusters.
    big.totalSectors = 5000000;
    // Entry 100 lies at byte 3200 of the cluster, inside the 4096-byte block; entry 200 lies at
    // 6400, beyond it but still in the same cluster.
    for (const unsigned index : {100u, 200u}) {
        SCOPED_TRACE(index);
        Crafted img(big, 140 * 512 + 512 + 2 * 32768);
        img.link(2, 0x0FFFFFFF);
        for (unsigned e = 0; e < index; ++e) img.entry(img.cluster(2) + e * 32, "F" + std::to_string(e), 0x20);
        img.entry(img.cluster(2) + index * 32, "QRN022", 0x08);
        const Probe p = probeBytes(img.bytes());
        EXPECT_EQ(p.variant, "FAT32");
        EXPECT_EQ(p.label, index == 100 ? "QRN022     " : "");
        disks.removeDisk("/dev/sda");
    }
}

TEST_F(FatLabelTest, BlockReadsAreReusedWhenTheyHoldTheRange) {
    device dev;
    dev.fd = io.open(plug(imageOf("blocks.img", std::string(200000, 'b'))).c_str(), 0);
    ASSERT_NE(get_buffer(&dev, 100000, 512), nullptr);
    // Bytes 100100 to 100355 lie within the block just read, 100000 to 100511, so this call must
    // not touch the device.
    ASSERT_NE(get_buffer(&dev, 100100, 256), nullptr);
    ASSERT_NE(get_buffer(&dev, 0, 16), nullptr);
    EXPECT_EQ(get_buffer(&dev, 199000, 2000), nullptr);  // runs past the end
    // Offset plus length overflows 64 bits here. The request has to be refused before any read, as
    // the three recorded reads below confirm.
    EXPECT_EQ(get_buffer(&dev, ~0ULL - 10, 512), nullptr);
    EXPECT_EQ(get_buffer(nullptr, 0, 16), nullptr);
    io.close(dev.fd);
    const auto reads = readsOf("/dev/sda");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], std::make_pair(100000LL, 512UL));
    EXPECT_EQ(reads[1], std::make_pair(0LL, 16UL));
    // The read past the end is recorded with the length asked for, though it came up short and
    // gave no buffer.
    EXPECT_EQ(reads[2], std::make_pair(199000LL, 2000UL));
}

TEST_F(FatLabelTest, APathThatDoesNotOpenHasNoLabel) {
    EXPECT_EQ(getLabel("/dev/sdq"), "");
    EXPECT_EQ(open_dev("/dev/sdq"), nullptr);
    // A sector of zeros opens and reads normally but names no file system, so fsType stays empty.
    EXPECT_EQ(probeBytes(std::string(4096, '\0')).fsType, "");
}

}  // namespace
