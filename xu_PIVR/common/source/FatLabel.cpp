#include "FatLabel.h"

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "OsServices.h"

namespace {

constexpr unsigned kEntrySize = 32;
constexpr unsigned kAttributeAt = 11;
constexpr unsigned char kVolumeLabel = 0x08;
constexpr unsigned kLabelLength = 11;
/// Clusters of a FAT32 root directory that are searched.
constexpr unsigned kMaxRootClusters = 99;
// The upper four bits of a FAT32 table entry are reserved and not part of the cluster number.
constexpr uint32_t kClusterMask = 0x0FFFFFFF;
constexpr uint32_t kEndOfChain = 0x0FFFFFF8;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, as a top byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Compares just the length of text, so "MSWIN" also accepts a longer field such as "MSWIN4.1".
bool at(const unsigned char* boot, size_t offset, const char* text) {
    return std::memcmp(boot + offset, text, std::strlen(text)) == 0;
}

bool inHead(unsigned long long offset, unsigned int length) {
    // Subtracting after the first test avoids the sum of offset and length, which could wrap.
    return offset <= kFatHeadSize && length <= kFatHeadSize - offset;
}

/// How many bytes of a get_buffer answer for (offset, length) are valid.
unsigned int validBytes(unsigned long long offset, unsigned int length) {
    return inHead(offset, length) || length <= kFatBlockSize ? length : kFatBlockSize;
}

unsigned char* allocate(unsigned char*& buffer, unsigned int size) {
    if (buffer == nullptr) buffer = new (std::nothrow) unsigned char[size];
    return buffer;
}

bool acceptedSectorSize(unsigned bytes) { return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096; }

}  // namespace

device::~device() {
    delete[] headBuffer;
    delete[] blockBuffer;
}

unsigned char* get_buffer(device* dev, unsigned long long offset, unsigned int length) {
    if (dev == nullptr) return nullptr;
    os::IDeviceIo& io = os::deviceIo();
    if (inHead(offset, length)) {
        if (allocate(dev->headBuffer, kFatHeadSize) == nullptr) return nullptr;
        const unsigned int needed = static_cast<unsigned int>(offset) + length;
        // The head is read from byte 0 up to the end of the request, and again from 0 when a later
        // request reaches further. After a short read headLength keeps the real count, so smaller
        // requests can still be served.
        if (dev->headLength < needed) {
            if (io.lseek(dev->fd, 0, SEEK_SET) != 0) return nullptr;
            const ssize_t got = io.read(dev->fd, dev->headBuffer, needed);
            dev->headLength = got > 0 ? static_cast<unsigned int>(got) : 0;
            if (dev->headLength < needed) return nullptr;
        }
        return dev->headBuffer + offset;
    }
    if (length > kFatBlockSize) length = kFatBlockSize;
    if (allocate(dev->blockBuffer, kFatBlockSize) == nullptr) return nullptr;
    // Serves the request from the last block when it lies wholly inside. The first two tests keep
    // the unsigned subtractions from wrapping.
    if (offset >= dev->blockOffset && offset - dev->blockOffset <= dev->blockLength &&
        length <= dev->blockLength - (offset - dev->blockOffset))
        return dev->blockBuffer + (offset - dev->blockOffset);
    if (offset > static_cast<unsigned long long>(std::numeric_limits<off_t>::max())) return nullptr;
    if (io.lseek(dev->fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return nullptr;
    const ssize_t got = io.read(dev->fd, dev->blockBuffer, length);
    // Recorded even for a short read, so that the offset and length describe what the buffer now
    // holds.
    dev->blockOffset = offset;
    dev->blockLength = got > 0 ? static_cast<unsigned int>(got) : 0;
    if (dev->blockLength < length) return nullptr;
    return dev->blockBuffer;
}

int getLabel(device* dev, unsigned long long offset, unsigned char** label) {
    const unsigned char* boot = get_buffer(dev, offset, 512);
    if (boot == nullptr) return -1;
    // The type text sits at offset 82 in a FAT32 boot sector and at 54 in FAT12 and FAT16. Other
    // contents are no error: the result is 0 and the label stays unset.
    if (!at(boot, 82, "MSWIN") && !at(boot, 82, "FAT32   ") && !at(boot, 54, "FAT16   ") && !at(boot, 54, "MSDOS") &&
        !at(boot, 54, "FAT12   "))
        return 0;
    const unsigned bytesPerSector = le16(boot + 11);
    if (!acceptedSectorSize(bytesPerSector)) return -1;
    const unsigned sectorsPerCluster = boot[13];
    const unsigned reserved = le16(boot + 14);
    const unsigned fats = boot[16];
    const unsigned rootEntries = le16(boot + 17);
    // A zero in the 16-bit field means that the count is in the 32-bit one; the FAT size below
    // works the same way.
    const uint32_t totalSectors = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    const uint32_t sectorsPerFat = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    const uint32_t rootCluster = le32(boot + 44);
    // Guards the division that yields the cluster count.
    if (sectorsPerCluster == 0) return 0;

    // The variant follows from the cluster count, in 32-bit arithmetic as the
    // format's own description computes it.
    const uint32_t rootDirSectors = (rootEntries * kEntrySize + bytesPerSector - 1) / bytesPerSector;
    const uint32_t fatArea = fats * sectorsPerFat;
    const uint32_t clusters = (totalSectors - rootDirSectors - (reserved + fatArea)) / sectorsPerCluster;
    const char* variant = clusters <= 4084 ? "FAT12" : clusters <= 65524 ? "FAT16" : "FAT32";
    dev->fsType = "vfat";
    std::strcpy(dev->fatVariant, variant);

    // Positions are taken in 64 bits: a crafted count must not wrap into
    // the boot sector.
    const unsigned long long dataStart =
        (static_cast<unsigned long long>(reserved) + static_cast<unsigned long long>(fats) * sectorsPerFat) *
        bytesPerSector;
    // FAT12 and FAT16 keep the root directory in a fixed area right after the FATs, so no chain
    // has to be followed.
    if (clusters <= 65524) {
        const unsigned long long start = offset + dataStart;
        const unsigned int length = rootEntries * kEntrySize;
        unsigned char* dir = get_buffer(dev, start, length);
        if (dir == nullptr) return 0;
        const unsigned int valid = validBytes(start, length);
        for (unsigned int e = 0; e + kEntrySize <= valid; e += kEntrySize) {
            const unsigned char attribute = dir[e + kAttributeAt];
            if (attribute == 0) break;
            // The scan goes on after a hit, so the last label entry it meets counts; the FAT32
            // branch stops at the first. The exact comparison passes over long-name entries, whose
            // attribute 0x0F includes the label bit.
            if (attribute == kVolumeLabel) *label = dir + e;
        }
        return 0;
    }

    const unsigned int clusterSize = sectorsPerCluster * bytesPerSector;
    const unsigned long long fatStart = offset + static_cast<unsigned long long>(reserved) * bytesPerSector;
    uint32_t cluster = rootCluster;
    // The bound also ends a chain that loops back on itself.
    for (unsigned n = 0; n < kMaxRootClusters; ++n) {
        // Clusters 0 and 1 do not exist: no data lies before cluster 2.
        if (cluster < 2) return 0;
        const unsigned long long start =
            offset + dataStart + static_cast<unsigned long long>(cluster - 2) * clusterSize;
        unsigned char* dir = get_buffer(dev, start, clusterSize);
        if (dir == nullptr) return 0;
        const unsigned int valid = validBytes(start, clusterSize);
        for (unsigned int e = 0; e + kEntrySize <= valid; e += kEntrySize) {
            const unsigned char attribute = dir[e + kAttributeAt];
            if (attribute == 0) return 0;
            if (attribute == kVolumeLabel) {
                *label = dir + e;
                return 0;
            }
        }
        // Comes after the directory scan because this read can replace the block dir points into.
        // Table entries take four bytes, so the one for cluster 5 lies 20 bytes into the FAT.
        const unsigned char* entry = get_buffer(dev, fatStart + static_cast<unsigned long long>(cluster) * 4, clusterSize);
        if (entry == nullptr) return 0;
        cluster = le32(entry) & kClusterMask;
        if (cluster == 0 || cluster >= kEndOfChain) return 0;
    }
    return 0;
}

device* open_dev(const char* path) {
    const int fd = os::deviceIo().open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return nullptr;
    device* dev = new (std::nothrow) device();
    if (dev == nullptr) {
        // No record exists to carry the descriptor to the caller, so it is closed here.
        os::deviceIo().close(fd);
        return nullptr;
    }
    dev->fd = fd;
    return dev;
}

bool labelMatches(std::string label, const std::string& wanted) {
    label.erase(label.find_last_not_of(std::string(" \0", 2)) + 1);
    return label == wanted;
}

std::string getLabel(const std::string& path) {
    device* dev = open_dev(path.c_str());
    if (dev == nullptr) return std::string();
    unsigned char* label = nullptr;
    getLabel(dev, 0, &label);
    // The name has no terminating zero, so its length is given. The copy must be made before the
    // delete below, which frees the buffer label points into.
    std::string text = label != nullptr ? std::string(reinterpret_cast<const char*>(label), kLabelLength) : std::string();
    os::deviceIo().close(dev->fd);
    delete dev;
    return text;
}
