/*
 * Creates and edits FAT disk images kept in ordinary files, by two routes: mkfs.vfat and the
 * mtools commands run as child processes, and direct reads and writes of the boot sector, the FAT
 * and directory entries. Functions that use a tool go through run() or runTool(). A command that
 * wrote a marked name has to be followed by unmarkLongName() for the same path, and
 * keepLabelLast() comes after new entries may have landed behind the label. appendImageHostFile()
 * needs no tool: openVolume() loads the layout and the first FAT into a FatVolume, findEntry()
 * descends to the file, and the changed tables and entry go back at the end. Between calls the
 * image file itself is the only state.
 */
#include "FatImage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <utility>

// POSIX leaves this declaration to the program. runTool() copies the variables from it for its
// child.
extern char** environ;

namespace usbdisksim {
namespace {

// Arguments are joined without quoting, so the text suits an error message but is no command line
// to run again.
std::string joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) text += (text.empty() ? "" : " ") + a;
    return text;
}

/// Runs a tool; its standard output in output, false with the reason.
bool run(const std::vector<std::string>& argv, std::string& output, std::string& error) {
    // Standard error is collected apart, so that callers which parse output see standard output
    // alone. On failure both go into the message.
    std::string errors;
    const int status = runTool(argv, output, &errors);
    if (status == 0) return true;
    error = joined(argv) + ": status " + std::to_string(status) + ": " + errors + output;
    return false;
}

// Gives a usable folder for each form: "a.img" gives ".", "/a.img" gives "/", and "/x/a.img" gives
// "/x".
std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// FAT fields are little-endian and some lie at odd offsets, such as 11 and 17, so they are put
// together byte by byte and not read through a wider pointer.
unsigned le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
// Each byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted by 24
// does not fit in an int.
uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

/// Moves the volume-label entry behind the other entries of the root
/// directory (its first cluster on FAT32). fusefat looks names up in entry
/// order and takes the label entry for a file of the same name, so a folder
/// "qrn022" on a disk labelled "QRN022" must come first. The label stays a
/// valid label entry of the root directory.
bool keepLabelLast(const std::string& image, std::string& error) {
    // Close-on-exec keeps the descriptor out of a tool that another thread may start through
    // runTool() at the same moment.
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = image + ": " + std::strerror(errno);
        return false;
    }
    unsigned char boot[512];
    bool ok = ::pread(fd, boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot);
    const unsigned bytesPerSector = le16(boot + 11), sectorsPerCluster = boot[13], reserved = le16(boot + 14);
    const unsigned fats = boot[16], rootEntries = le16(boot + 17);
    // The 16-bit FAT size at 22 is zero on FAT32, where the 32-bit field at 36 holds it.
    const uint32_t sectorsPerFat = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    const unsigned long long dataStart =
        (reserved + static_cast<unsigned long long>(fats) * sectorsPerFat) * bytesPerSector;
    // FAT12/16 keep a fixed root region; FAT32 (no root entries) a cluster chain.
    const unsigned long long rootAt =
        rootEntries != 0 ? dataStart
                         : dataStart + static_cast<unsigned long long>(le32(boot + 44) - 2) * sectorsPerCluster * bytesPerSector;
    // An entry takes 32 bytes, so 512 root entries make a region of 16384 bytes.
    const size_t rootBytes = rootEntries != 0 ? rootEntries * 32u : sectorsPerCluster * bytesPerSector;
    std::string dir(rootBytes, '\0');
    ok = ok && bytesPerSector != 0 &&
         ::pread(fd, &dir[0], rootBytes, static_cast<off_t>(rootAt)) == static_cast<ssize_t>(rootBytes);
    // A label equal to rootBytes means that none was found. The test after the loop then fails,
    // and nothing is written.
    size_t label = rootBytes, end = 0;
    // A first byte of zero ends a directory, so end comes to lie just behind the last slot in use,
    // deleted ones included.
    for (size_t at = 0; ok && at + 32 <= rootBytes && dir[at] != '\0'; at += 32) {
        // 0xE5 marks a deleted entry. The attribute is compared whole, so long-name entries
        // (0x0F), which have the label bit set too, do not match.
        if (static_cast<unsigned char>(dir[at]) != 0xE5 && dir[at + 11] == 0x08) label = at;
        end = at + 32;
    }
    // With the label at 0 and two more entries, end is 96: the others slide to 0 and 32 and the
    // label goes to 64. Their order stays the same, which matters because long-name entries must
    // stand directly before their short entry. A label already last has label + 32 == end and is
    // left alone.
    if (ok && label + 32 < end) {
        const std::string entry = dir.substr(label, 32);
        dir.erase(label, 32);
        dir.insert(end - 32, entry);
        ok = ::pwrite(fd, dir.data(), end, static_cast<off_t>(rootAt)) == static_cast<ssize_t>(end);
    }
    ::close(fd);
    if (!ok) error = image + ": the root directory cannot be rearranged";
    return ok;
}

// mtools writes a name that fits 8.3 with no part in mixed case as a short
// name with case bits; fusefat ignores those bits and lists such a name in
// capitals, where a kernel vfat mount (shortname=mixed) shows it as written.
// Such a name is therefore written under a marked name, which mtools gives a
// long-name entry, and the long name is then set to the name itself, so
// that both show it as written. The short entry, and so the long name's
// checksum, stay as mtools made them.
const char kLongNameMark = '+';

// True for a name mtools would store with case bits only: each part in one case, and at least one
// part in lower case. "qrn022" and "readme.TXT" qualify; "README.TXT" has nothing to lose, and
// "Readme.txt" mixes cases within a part, so both give false.
bool hasCaseBits(const std::string& name) {
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot), ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // A name beyond 8.3 needs no mark. The split is at the first dot, so "a.b.c" has the extension
    // "b.c" and is turned down by its second dot.
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    bool lower = false;
    for (const std::string& part : {base, ext}) {
        bool partLower = false, partUpper = false;
        for (unsigned char c : part) {
            // The list includes the mark itself, so a name that already contains '+' never gets
            // another one.
            if (c >= 0x80 || std::strchr(" +,;=[]\"*/:<>?|", c) != nullptr) return false;
            partLower = partLower || std::islower(c);
            partUpper = partUpper || std::isupper(c);
        }
        if (partLower && partUpper) return false;
        lower = lower || partLower;
    }
    return lower;
}

// Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the whole path is returned.
std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

/// The path as mtools is given it to write.
std::string pathToWrite(const std::string& path) {
    // Only the last part is marked: "/docs/qrn022" becomes "/docs/qrn022+". The folders above it
    // must already exist under their own names.
    return hasCaseBits(lastPart(path)) ? path + kLongNameMark : path;
}

/// A long-name entry of one part (13 characters at most) holding text, as
/// its 26 bytes of characters.
std::string longNameChars(const std::string& text) {
    std::string chars;
    for (size_t i = 0; i < 13; ++i) {
        // Text shorter than 13 characters is closed by one zero and filled up with 0xFFFF; text of
        // exactly 13 has no terminator. "ab" gives 'a', 'b', 0 and ten times 0xFFFF, low byte
        // first. One byte per character is enough, because hasCaseBits() turns down bytes from
        // 0x80 up.
        const unsigned value = i < text.size() ? static_cast<unsigned char>(text[i]) : i == text.size() ? 0 : 0xFFFF;
        chars += static_cast<char>(value & 0xFF);
        chars += static_cast<char>(value >> 8);
    }
    return chars;
}

/// After mtools wrote the path's marked name: the long-name entries of the
/// marked name become the name's own.
bool unmarkLongName(const std::string& image, const std::string& path, std::string& error) {
    const std::string name = lastPart(path);
    // Must be the same test that pathToWrite() makes: a name that was written without a mark has
    // nothing to undo.
    if (!hasCaseBits(name)) return true;
    // The 13 characters of a long-name entry lie in three runs, around the attribute, type and
    // checksum at 11 to 13 and the cluster field at 26.
    static const size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    // The longest name that gets here has 8 + 1 + 3 = 12 characters, so with the mark it just
    // fills the 13 places of one entry. That is why a single entry is looked for and no sequence
    // of them.
    const std::string marked = longNameChars(name + kLongNameMark), wanted = longNameChars(name);
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        error = image + ": " + std::strerror(errno);
        return false;
    }
    bool found = false, ok = true;
    // The size is a multiple of 32, so with full reads no directory entry is split between two
    // blocks.
    std::string block(1 << 16, '\0');
    for (off_t offset = 0; ok;) {
        const ssize_t got = ::pread(fd, &block[0], block.size(), offset);
        if (got <= 0) break;
        for (size_t at = 0; at + 32 <= static_cast<size_t>(got); at += 32) {
            const char* entry = block.data() + at;
            // The only (so the last) part of a long name: ordinal 0x41.
            if (static_cast<unsigned char>(entry[0]) != 0x41 || entry[11] != 0x0F || entry[12] != 0) continue;
            bool same = true;
            for (size_t i = 0; same && i < 13; ++i)
                same = entry[kAt[i]] == marked[2 * i] && entry[kAt[i] + 1] == marked[2 * i + 1];
            if (!same) continue;
            std::string fixed(entry, 32);
            for (size_t i = 0; i < 13; ++i) {
                fixed[kAt[i]] = wanted[2 * i];
                fixed[kAt[i] + 1] = wanted[2 * i + 1];
            }
            ok = ::pwrite(fd, fixed.data(), 32, offset + static_cast<off_t>(at)) == 32;
            found = true;
        }
        offset += got;
    }
    ::close(fd);
    // A scan that finds no marked entry is an error as well, for the name would then stay as
    // mtools wrote it.
    if (!ok || !found) error = image + ": no long name for " + path;
    return ok && found;
}

/// The layout of a FAT image, its first FAT read whole, for changing a file
/// in place.
struct FatVolume {
    // The volume owns this descriptor and closes it in its destructor, so openVolume() can return
    // early without closing it. Pass the volume by reference, because a copy would close the
    // descriptor a second time.
    int fd = -1;
    unsigned bits = 0;  ///< 12, 16 or 32
    uint64_t clusterBytes = 0;
    unsigned fats = 0;
    uint64_t fatAt = 0;     ///< the first FAT; the others follow it
    uint64_t fatBytes = 0;  ///< one FAT
    uint64_t rootAt = 0;    ///< FAT12/16: the fixed root region
    uint64_t rootBytes = 0;
    uint32_t rootCluster = 0;  ///< FAT32
    uint64_t dataAt = 0;
    uint32_t clusters = 0;  ///< data clusters, numbered from 2
    uint64_t fsInfoAt = 0;  ///< FAT32's free-count sector; 0 none
    // A working copy: next() and set() touch only this, and the image changes when
    // appendImageHostFile() writes it to the FATs.
    std::string fat;

    ~FatVolume() {
        if (fd >= 0) ::close(fd);
    }
    // c must be 2 or more, as the subtraction is unsigned. With clusters of 512 bytes, cluster 5
    // starts 1536 bytes behind dataAt.
    uint64_t clusterAt(uint32_t c) const { return dataAt + static_cast<uint64_t>(c - 2) * clusterBytes; }
    // The value written for the last cluster of a chain. When reading, chainOf() accepts the other
    // end values too.
    uint32_t endMark() const { return bits == 12 ? 0xFFF : bits == 16 ? 0xFFFF : 0x0FFFFFFF; }
    // With 100 clusters the valid numbers are 2 to 101. A number from the image has to pass this
    // before it is used with next() or clusterAt().
    bool inData(uint32_t c) const { return c >= 2 && c < clusters + 2u; }

    uint32_t next(uint32_t c) const {
        const unsigned char* f = reinterpret_cast<const unsigned char*>(fat.data());
        // FAT12 packs two entries into three bytes. Cluster 2 reads bytes 3 and 4 and takes the
        // low 12 bits; cluster 3 reads bytes 4 and 5 and takes the high 12.
        if (bits == 12) {
            const unsigned v = le16(f + c + c / 2);
            return (c & 1) != 0 ? v >> 4 : v & 0xFFF;
        }
        // A FAT32 entry has 28 bits of cluster number; the top four are reserved and masked off.
        return bits == 16 ? le16(f + 2 * c) : le32(f + 4 * c) & 0x0FFFFFFF;
    }
    void set(uint32_t c, uint32_t value) {
        if (bits == 12) {
            // The byte shared with the neighbouring entry keeps the neighbour's half. Setting
            // cluster 3 to 0xABC puts 0xC into the high half of byte 4, leaves its low half to
            // cluster 2, and makes byte 5 0xAB.
            const size_t at = c + c / 2;
            if ((c & 1) != 0) {
                fat[at] = static_cast<char>((fat[at] & 0x0F) | ((value << 4) & 0xF0));
                fat[at + 1] = static_cast<char>(value >> 4);
            } else {
                fat[at] = static_cast<char>(value);
                fat[at + 1] = static_cast<char>((fat[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
            }
        } else if (bits == 16) {
            fat[2 * c] = static_cast<char>(value);
            fat[2 * c + 1] = static_cast<char>(value >> 8);
        } else {
            // The reserved top four bits are carried over from the old entry.
            const uint32_t kept = le32(reinterpret_cast<const unsigned char*>(fat.data()) + 4 * c) & 0xF0000000;
            const uint32_t v = kept | (value & 0x0FFFFFFF);
            for (int i = 0; i < 4; ++i) fat[4 * c + i] = static_cast<char>(v >> (8 * i));
        }
    }
};

// A short read counts as a failure, so after true the whole buffer is filled.
bool readAt(int fd, void* buf, size_t bytes, uint64_t at) {
    return ::pread(fd, buf, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
}
bool writeAt(int fd, const void* buf, size_t bytes, uint64_t at) {
    return ::pwrite(fd, buf, bytes, static_cast<off_t>(at)) == static_cast<ssize_t>(bytes);
}

bool openVolume(const std::string& image, FatVolume& v, std::string& error) {
    v.fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (v.fd < 0) {
        error = image + ": " + std::strerror(errno);
        return false;
    }
    unsigned char boot[512];
    if (!readAt(v.fd, boot, sizeof boot, 0) || boot[510] != 0x55 || boot[511] != 0xAA) {
        error = image + ": no FAT boot sector";
        return false;
    }
    const unsigned bytesPerSector = le16(boot + 11), sectorsPerCluster = boot[13], reserved = le16(boot + 14);
    v.fats = boot[16];
    const unsigned rootEntries = le16(boot + 17);
    // A sector count that does not fit the 16-bit field leaves it zero and stands in the 32-bit
    // field at 32.
    const uint64_t sectors = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    const uint64_t sectorsPerFat = le16(boot + 22) != 0 ? le16(boot + 22) : le32(boot + 36);
    // The first two are divisors further down, so a zero has to be caught here.
    if (bytesPerSector == 0 || sectorsPerCluster == 0 || v.fats == 0 || sectorsPerFat == 0) {
        error = image + ": no FAT layout";
        return false;
    }
    v.clusterBytes = static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster;
    v.fatAt = static_cast<uint64_t>(reserved) * bytesPerSector;
    v.fatBytes = sectorsPerFat * bytesPerSector;
    v.rootAt = v.fatAt + v.fats * v.fatBytes;
    // FAT32 has no root entries, so this is 0 there and the data area follows the FATs directly.
    v.rootBytes = rootEntries * 32u;
    // Rounded up to whole sectors, since the data area begins on a sector.
    const uint64_t rootSectors = (v.rootBytes + bytesPerSector - 1) / bytesPerSector;
    const uint64_t dataSector = reserved + v.fats * sectorsPerFat + rootSectors;
    // Also keeps the unsigned subtraction for the cluster count from wrapping.
    if (dataSector >= sectors) {
        error = image + ": no FAT layout";
        return false;
    }
    v.dataAt = dataSector * bytesPerSector;
    v.clusters = static_cast<uint32_t>((sectors - dataSector) / sectorsPerCluster);
    // The number of clusters alone decides the FAT type: 4084 is still FAT12, 4085 is FAT16, and
    // 65525 is FAT32.
    v.bits = v.clusters < 4085 ? 12 : v.clusters < 65525 ? 16 : 32;
    if (v.bits == 32) {
        v.rootCluster = le32(boot + 44);
        // Both 0 and 0xFFFF say that there is no free-count sector.
        if (le16(boot + 48) != 0 && le16(boot + 48) != 0xFFFF) v.fsInfoAt = le16(boot + 48) * uint64_t(bytesPerSector);
    }
    const uint64_t entries = v.clusters + 2ull;
    // With this check next() and set() stay inside v.fat for every cluster that inData() accepts.
    // For 100 FAT12 clusters it asks for 102 + 51 + 1 = 154 bytes, and the last cluster, 101, uses
    // bytes 151 and 152.
    if (v.fatBytes < (v.bits == 12 ? entries + entries / 2 + 1 : entries * v.bits / 8)) {
        error = image + ": the FAT is too short";
        return false;
    }
    v.fat.assign(v.fatBytes, '\0');
    if (!readAt(v.fd, &v.fat[0], v.fat.size(), v.fatAt)) {
        error = image + ": the FAT cannot be read";
        return false;
    }
    return true;
}

/// The clusters of a chain from first, in order; false when it is broken
/// or runs in a loop.
bool chainOf(const FatVolume& v, uint32_t first, std::vector<uint32_t>& chain) {
    chain.clear();
    // A first cluster of 0 belongs to an empty file and gives an empty chain.
    for (uint32_t c = first; c != 0; c = v.next(c)) {
        // Each of the top eight values ends a chain, for FAT16 0xFFF8 to 0xFFFF, so the low three
        // bits are dropped from the limit.
        if (c >= (v.endMark() & ~7u)) break;
        // A chain cannot have more members than the volume has clusters, so reaching that count
        // means a loop. The range check comes before the cluster is used as an index into the FAT.
        if (!v.inData(c) || chain.size() >= v.clusters) return false;
        chain.push_back(c);
    }
    return true;
}

/// The byte ranges a directory's entries lie in: FAT12/16's root region, or
/// its clusters (first 0: the root).
bool directoryRanges(const FatVolume& v, uint32_t first, std::vector<std::pair<uint64_t, uint64_t>>& ranges) {
    ranges.clear();
    // On FAT32 the root is an ordinary chain, so 0 is replaced by rootCluster below.
    if (first == 0 && v.bits != 32) {
        ranges.emplace_back(v.rootAt, v.rootBytes);
        return true;
    }
    std::vector<uint32_t> chain;
    if (!chainOf(v, first == 0 ? v.rootCluster : first, chain)) return false;
    for (uint32_t c : chain) ranges.emplace_back(v.clusterAt(c), v.clusterBytes);
    return true;
}

// The casts are needed because tolower() is undefined for a negative char, which a UTF-8 byte can
// be.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

/// Finds the short entry of name in a directory (by its long or its short
/// name, in any case): its place in the image, and the entry.
bool findEntry(const FatVolume& v, uint32_t dirCluster, const std::string& name, uint64_t& at,
               unsigned char entry[32]) {
    static const size_t kAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    if (!directoryRanges(v, dirCluster, ranges)) return false;
    // Parts of the long name that goes with the next short entry. They are kept outside the loop
    // over ranges, as a name may begin in one cluster and end in the next.
    std::vector<std::string> parts;
    unsigned char sum = 0;
    std::string block;
    for (const auto& range : ranges) {
        block.assign(range.second, '\0');
        if (!readAt(v.fd, &block[0], block.size(), range.first)) return false;
        for (size_t off = 0; off + 32 <= block.size(); off += 32) {
            const unsigned char* e = reinterpret_cast<const unsigned char*>(block.data()) + off;
            if (e[0] == 0x00) return false;
            // A deleted slot breaks the sequence, so parts collected before it must not be joined
            // to a later short entry.
            if (e[0] == 0xE5) {
                parts.clear();
                continue;
            }
            if (e[11] == 0x0F) {
                const unsigned ord = e[0] & 0x1F;
                // Parts are stored last one first, and the first one met has bit 0x40 set and
                // gives their number. For a name of two parts, 0x42 makes room for two and fills
                // parts[1], then 0x01 fills parts[0].
                if ((e[0] & 0x40) != 0) parts.assign(ord, std::string());
                // Skips an ordinal outside the announced parts, which would index beyond the
                // vector.
                if (ord == 0 || ord > parts.size()) continue;
                std::string text;
                for (size_t i = 0; i < 13; ++i) {
                    // Each 16-bit character is turned into UTF-8, to compare with the caller's
                    // name: 0xE9 becomes the bytes C3 A9.
                    const unsigned ch = le16(e + kAt[i]);
                    if (ch == 0 || ch == 0xFFFF) break;
                    if (ch < 0x80) text += static_cast<char>(ch);
                    else if (ch < 0x800) text += {static_cast<char>(0xC0 | (ch >> 6)), static_cast<char>(0x80 | (ch & 0x3F))};
                    else text += {static_cast<char>(0xE0 | (ch >> 12)), static_cast<char>(0x80 | ((ch >> 6) & 0x3F)),
                                  static_cast<char>(0x80 | (ch & 0x3F))};
                }
                parts[ord - 1] = text;
                sum = e[13];
                continue;
            }
            std::string longName;
            unsigned char check = 0;
            // The checksum of the 11 short-name bytes: rotate right by one bit, then add the next
            // byte. Only if it equals the one in the long-name entries do they belong to this
            // entry; otherwise the short name alone counts.
            for (int i = 0; i < 11; ++i) check = static_cast<unsigned char>(((check & 1) << 7) + (check >> 1) + e[i]);
            if (!parts.empty() && check == sum)
                for (const std::string& p : parts) longName += p;
            parts.clear();
            // Passed over so that a label equal to a folder's name cannot be taken for the folder.
            if ((e[11] & 0x08) != 0) continue;  // the volume label
            std::string base(reinterpret_cast<const char*>(e), 8), ext(reinterpret_cast<const char*>(e) + 8, 3);
            // A short name that really begins with 0xE5 is stored with 0x05, because 0xE5 marks a
            // deleted entry.
            if (static_cast<unsigned char>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
            while (!base.empty() && base.back() == ' ') base.pop_back();
            while (!ext.empty() && ext.back() == ' ') ext.pop_back();
            const std::string shortName = ext.empty() ? base : base + "." + ext;
            if ((!longName.empty() && sameName(longName, name)) || sameName(shortName, name)) {
                // The place lets the caller write the changed entry back over the old one.
                at = range.first + off;
                std::memcpy(entry, e, 32);
                return true;
            }
        }
    }
    return false;
}

/// Makes one folder of the image under its own name.
bool makeImageFolder(const std::string& image, const std::string& path, std::string& output, std::string& error) {
    return run({"mmd", "-i", image, "::" + pathToWrite(path)}, output, error) && unmarkLongName(image, path, error);
}

}  // namespace

// Starts argv[0], looked up in PATH, without a shell, so arguments need no escaping. Returns the
// exit status, 127 also when the program could not be executed, and -1 for an empty argv, a failed
// pipe or fork, or a tool ended by a signal. With errors null, standard error is put behind
// standard output.
int runTool(const std::vector<std::string>& argv, std::string& output, std::string* errors) {
    output.clear();
    if (errors != nullptr) errors->clear();
    if (argv.empty()) return -1;
    // Everything the child needs is made before fork: callers may have threads.
    std::vector<std::string> envText;
    // An inherited setting is left out so that the value added below is the only one. With 1,
    // mtools skips most of its sanity checks on the disk.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "MTOOLS_SKIP_CHECK=", 18) != 0) envText.push_back(*e);
    envText.push_back("MTOOLS_SKIP_CHECK=1");
    // These hold pointers into argv and envText, so neither may change from here to the exec.
    // envText is complete before its pointers are taken, as growing it could move the strings.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec removes the original pipe ends from the child at exec, while the copies dup2()
    // puts on 1 and 2 stay open. An end left open elsewhere would keep the reads below from seeing
    // the end of output.
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execvpe(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    std::string errorText;
    // Both pipes are drained together. Reading one to its end first could block for good once the
    // tool fills the other and waits.
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&output, errors != nullptr ? errors : &errorText};
    // After a failed fork there is nothing to read, so the loop is skipped and only the
    // descriptors are closed.
    int openPipes = pid < 0 ? 0 : 2;
    while (openPipes > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up too: remaining data arrives first, and then a
            // read of 0 marks the end.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll() ignores a slot with a negative descriptor. The descriptor itself is
                // closed after the loop, through out and err.
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    if (pid < 0) return -1;
    if (errors == nullptr) output += errorText;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With one sector per cluster the sector count nearly equals the cluster count, so small images
// reach the wanted type. At 512 bytes per sector FAT32 takes 35840000 bytes and FAT16 takes 4 MiB.
// Any other fatBits gets 2048 sectors, which stays below the FAT16 limit.
FatFormat fatFormat(unsigned fatBits, unsigned sectorSize) {
    FatFormat f;
    f.fatBits = fatBits;
    f.sectorSize = sectorSize;
    f.sectorsPerCluster = 1;
    // Sectors enough for 4085 (FAT16) or 65525 (FAT32) clusters and the FATs.
    const unsigned long long sectors = fatBits == 32 ? 70000 : fatBits == 16 ? 8192 : 2048;
    f.bytes = sectors * sectorSize;
    return f;
}

bool makeFatImage(const std::string& path, const std::string& label, const FatFormat& format, std::string& error) {
    ::unlink(path.c_str());
    // With -C mkfs.vfat creates the file itself and refuses one that exists, hence the unlink
    // before. --invariant fixes the volume ID and times, which otherwise differ from run to run.
    std::vector<std::string> argv = {"mkfs.vfat", "-C", "--invariant", "-n", label, "-S",
                                     std::to_string(format.sectorSize)};
    // A zero here, or in sectorsPerCluster, leaves the choice to mkfs.vfat.
    if (format.fatBits != 0) argv.insert(argv.end(), {"-F", std::to_string(format.fatBits)});
    if (format.sectorsPerCluster != 0) argv.insert(argv.end(), {"-s", std::to_string(format.sectorsPerCluster)});
    argv.push_back(path);
    // mkfs.vfat counts in blocks of 1024 bytes, so a remainder of format.bytes is dropped.
    argv.push_back(std::to_string(format.bytes / 1024));
    std::string output;
    return run(argv, output, error);
}

// Leaves an empty file with a unique name beside the image; the caller has to remove it.
bool makeStagingFile(const std::string& image, std::string& staged, std::string& error) {
    staged = dirOf(image) + "/.usbdisk-XXXXXX";
    // mkstemp() replaces the six X in place, so staged holds the real name afterwards.
    const int fd = ::mkstemp(&staged[0]);
    if (fd < 0) {
        error = "cannot stage a file beside " + image + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// mcopy copies from a host file, so the content takes a detour through a staged one, which is
// removed whether or not the copy succeeds.
bool putImageFile(const std::string& image, const std::string& path, const std::string& content, std::string& error) {
    std::string output;
    // Parent directories first; one that exists already fails harmlessly.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (imagePathKind(image, path.substr(0, slash)) == ImagePathKind::None)
            makeImageFolder(image, path.substr(0, slash), output, error);
    std::string staged;
    if (!makeStagingFile(image, staged, error)) return false;
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (fd >= 0) ::close(fd);
    // The image is touched only when the staged file is complete, so a short write cannot put a
    // cut-off file into it.
    const bool ok = written && putImageHostFile(image, staged, path, error);
    if (!written) error = "cannot stage " + path;
    ::unlink(staged.c_str());
    return ok;
}

bool putImageHostFile(const std::string& image, const std::string& hostFile, const std::string& path,
                      std::string& error) {
    std::string output;
    // The file there goes first: mcopy would not take a marked name for it.
    if (pathToWrite(path) != path && imagePathKind(image, path) == ImagePathKind::File &&
        !run({"mdel", "-i", image, "::" + path}, output, error))
        return false;
    // The order matters: unmarkLongName() looks for the entry mcopy has just written, and
    // keepLabelLast() then moves the label behind any entry added to the root.
    return run({"mcopy", "-o", "-i", image, hostFile, "::" + pathToWrite(path)}, output, error) &&
           unmarkLongName(image, path, error) && keepLabelLast(image, error);
}

// Grows an existing file in place. Data goes first, then the FATs, the free count and last the
// entry with the new size, so a failure while copying data leaves the FATs and the entry as they
// were. No entry is added, so the label keeps its place.
bool appendImageHostFile(const std::string& image, const std::string& hostFile, const std::string& path,
                         std::string& error) {
    FatVolume v;
    if (!openVolume(image, v, error)) return false;
    // The file's entry, folder by folder from the root.
    uint32_t dir = 0;
    uint64_t entryAt = 0;
    unsigned char entry[32];
    std::istringstream names(path);
    std::vector<std::string> parts;
    for (std::string part; std::getline(names, part, '/');)
        if (!part.empty()) parts.push_back(part);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        // Attribute 0x10 marks a folder. Each part but the last must be one, and the last must
        // not.
        if (!findEntry(v, dir, parts[i], entryAt, entry) || ((entry[11] & 0x10) != 0) == last) {
            error = image + ": no file " + path;
            return false;
        }
        // The upper half of the first cluster at 20 counts on FAT32 only; the other types have
        // just the 16 bits at 26.
        dir = (v.bits == 32 ? static_cast<uint32_t>(le16(entry + 20)) << 16 : 0) | le16(entry + 26);
    }
    if (parts.empty()) {
        error = image + ": no file " + path;
        return false;
    }
    // After the loop dir is the first cluster of the file itself, 0 if the file is empty.
    const uint32_t first = dir;
    const uint64_t size = le32(entry + 28);

    const int in = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
        error = hostFile + ": " + std::strerror(errno);
        if (in >= 0) ::close(in);
        return false;
    }
    const uint64_t added = static_cast<uint64_t>(st.st_size);
    std::vector<uint32_t> chain;
    // Both counts are rounded up. With clusters of 512 bytes, size 1000 and 600 bytes added, had
    // is 2 and wanted is 4, so two clusters are needed.
    const uint64_t had = (size + v.clusterBytes - 1) / v.clusterBytes;
    const uint64_t wanted = (size + added + v.clusterBytes - 1) / v.clusterBytes;
    // The size field of an entry has 32 bits.
    bool ok = size + added <= 0xFFFFFFFFull;
    if (!ok) error = image + ": " + path + " would grow beyond 4 GiB";
    // The chain must be exactly as long as the size requires, because the loops below use a byte
    // position divided by the cluster size as an index into it.
    if (ok && (!chainOf(v, first, chain) || chain.size() != had)) {
        ok = false;
        error = image + ": the clusters of " + path + " do not match its size";
    }
    // Free clusters for the rest, all found before anything is written.
    for (uint32_t c = 2; ok && chain.size() < wanted && v.inData(c); ++c)
        if (v.next(c) == 0) chain.push_back(c);
    if (ok && chain.size() < wanted) {
        ok = false;
        error = image + ": no room to append to " + path;
    }
    // The data, each run of adjacent clusters in one write.
    std::string buf;
    for (uint64_t pos = size; ok && pos < size + added;) {
        // The first write fills the rest of the last old cluster. With size 1000, 600 bytes to add
        // and the chain 5, 6, 9, 10 of 512-byte clusters, 24 bytes go to the end of cluster 6, and
        // then 576 go to 9 and 10 in one write.
        const size_t index = static_cast<size_t>(pos / v.clusterBytes);
        size_t end = index + 1;
        // A run stops growing at 1 MiB, which bounds the buffer.
        while (end < chain.size() && chain[end] == chain[end - 1] + 1 && (end - index) * v.clusterBytes < (1u << 20))
            ++end;
        const uint64_t bytes = std::min<uint64_t>(end * v.clusterBytes - pos, size + added - pos);
        buf.resize(static_cast<size_t>(bytes));
        // The amount was fixed by fstat(), so a host file that has shrunk since gives a short read
        // and fails here.
        ok = readAt(in, &buf[0], buf.size(), pos - size) &&
             writeAt(v.fd, buf.data(), buf.size(), v.clusterAt(chain[index]) + pos % v.clusterBytes);
        if (!ok) error = image + ": cannot append " + hostFile + " to " + path;
        pos += bytes;
    }
    ::close(in);
    if (!ok) return false;
    // The chain in every FAT, the free count, then the entry.
    for (size_t i = had; i < chain.size(); ++i) {
        // An empty file has no cluster to link from; its first one is recorded in the entry
        // instead.
        if (i > 0) v.set(chain[i - 1], chain[i]);
        // Each new cluster is the end for now; the next turn replaces the mark with a link.
        v.set(chain[i], v.endMark());
    }
    // The changed copy goes to every FAT so that they agree. Growth within the last cluster
    // changes none and skips this.
    for (unsigned i = 0; ok && chain.size() > had && i < v.fats; ++i)
        ok = writeAt(v.fd, v.fat.data(), v.fat.size(), v.fatAt + i * v.fatBytes);
    unsigned char info[512];
    // The free count is updated only if the sector has its signatures and the count is known,
    // 0xFFFFFFFF meaning unknown. If the sector cannot be read, the append goes on without it.
    if (ok && chain.size() > had && v.fsInfoAt != 0 && readAt(v.fd, info, sizeof info, v.fsInfoAt) &&
        le32(info) == 0x41615252 && le32(info + 484) == 0x61417272 && le32(info + 488) != 0xFFFFFFFF) {
        const uint32_t free = le32(info + 488) - static_cast<uint32_t>(chain.size() - had);
        for (int i = 0; i < 4; ++i) info[488 + i] = static_cast<unsigned char>(free >> (8 * i));
        ok = writeAt(v.fd, info + 488, 4, v.fsInfoAt + 488);
    }
    if (ok && !chain.empty()) {
        // Gives a formerly empty file its first cluster; for others the same number is written
        // again.
        entry[20] = static_cast<unsigned char>(chain[0] >> 16);
        entry[21] = static_cast<unsigned char>(chain[0] >> 24);
        entry[26] = static_cast<unsigned char>(chain[0]);
        entry[27] = static_cast<unsigned char>(chain[0] >> 8);
    }
    const uint32_t grown = static_cast<uint32_t>(size + added);
    for (int i = 0; i < 4; ++i) entry[28 + i] = static_cast<unsigned char>(grown >> (8 * i));
    // Written now, as mcopy dates what it writes.
    const time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local) != nullptr) {
        // FAT counts years from 1980 and tm_year from 1900, so the year 2000 is 100 - 80 = 20.
        const unsigned date = ((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday;
        // Seconds are kept in steps of two: 31 is stored as 15.
        const unsigned clock = (local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2);
        entry[22] = static_cast<unsigned char>(clock);
        entry[23] = static_cast<unsigned char>(clock >> 8);
        // Bytes 24 and 25 hold the date of the last write, 18 and 19 that of the last access.
        entry[24] = entry[18] = static_cast<unsigned char>(date);
        entry[25] = entry[19] = static_cast<unsigned char>(date >> 8);
    }
    // This write makes the appended bytes part of the file, so it comes after everything they
    // depend on.
    ok = ok && writeAt(v.fd, entry, 32, entryAt);
    if (!ok) error = image + ": cannot append to " + path;
    return ok;
}

bool getImageFile(const std::string& image, const std::string& path, const std::string& hostFile,
                  std::string& error) {
    std::string output;
    // Both switches stop mcopy from asking before it overwrites, since nobody is there to answer.
    return run({"mcopy", "-n", "-o", "-i", image, "::" + path, hostFile}, output, error);
}

// Any failure of mdir counts as None, so an image that cannot be read looks the same as a missing
// path. Apart from case, path must be spelled as mdir lists it, or a file is reported as a folder.
ImagePathKind imagePathKind(const std::string& image, const std::string& path) {
    std::string output;
    if (runTool({"mdir", "-a", "-b", "-i", image, "::" + path}, output) != 0) return ImagePathKind::None;
    // A file lists as itself; a folder lists its entries (a lone entry of
    // the same name is "path/name").
    while (!output.empty() && output.back() == '\n') output.pop_back();
    const std::string self = "::" + path;
    // An empty folder lists nothing, which differs in length from the path and so counts as a
    // folder.
    bool same = output.size() == self.size();
    for (size_t i = 0; same && i < self.size(); ++i)
        same = std::tolower(static_cast<unsigned char>(output[i])) == std::tolower(static_cast<unsigned char>(self[i]));
    return same ? ImagePathKind::File : ImagePathKind::Folder;
}

// Goes down level by level: "/a/b" checks or makes "/a" and then "/a/b". Folders that exist are
// kept, so the call can be repeated.
bool makeImageDirs(const std::string& image, const std::string& path, std::string& error) {
    std::string output;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (imagePathKind(image, level) == ImagePathKind::None && !makeImageFolder(image, level, output, error))
            return false;
        // Asked again after making the folder, so this catches both a file standing in the way and
        // a folder that did not appear.
        if (imagePathKind(image, level) != ImagePathKind::Folder) {
            error = image + ": " + level + " is no folder";
            return false;
        }
        if (slash == std::string::npos) break;
    }
    return keepLabelLast(image, error);
}

// mdel deletes a file; a folder needs mdeltree, which takes its contents along.
bool removeImagePath(const std::string& image, const std::string& path, std::string& error) {
    std::string output;
    const ImagePathKind kind = imagePathKind(image, path);
    if (kind == ImagePathKind::None) {
        error = image + ": no " + path;
        return false;
    }
    return run({kind == ImagePathKind::File ? "mdel" : "mdeltree", "-i", image, "::" + path}, output, error);
}

// The parent of the new path must exist. FAT names match in any case, so a rename that changes
// only the case finds its own source as the target and is refused.
bool moveImagePath(const std::string& image, const std::string& from, const std::string& to, std::string& error) {
    std::string output;
    // mmove would move into a folder of the new name.
    if (imagePathKind(image, from) == ImagePathKind::None || imagePathKind(image, to) != ImagePathKind::None ||
        imagePathKind(image, dirOf(to)) != ImagePathKind::Folder) {
        error = image + ": cannot move " + from + " to " + to;
        return false;
    }
    return run({"mmove", "-i", image, "::" + from, "::" + pathToWrite(to)}, output, error) &&
           unmarkLongName(image, to, error) && keepLabelLast(image, error);
}

// Lists the whole tree, hidden files included. Folder lines end in '/' and are left out, and the
// leading "::" is cut: "::/docs/a.txt" becomes "/docs/a.txt".
bool listImageFiles(const std::string& image, std::vector<std::string>& files, std::string& error) {
    std::string output;
    files.clear();
    if (!run({"mdir", "-/", "-a", "-b", "-i", image, "::/"}, output, error)) return false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line.back() != '/') files.push_back(line.substr(2));
    return true;
}

// Sets the label only when mlabel reports that there is none; an existing label stays even if it
// differs from the one given.
bool keepImageLabel(const std::string& image, const std::string& label, std::string& error) {
    std::string output;
    if (!run({"mlabel", "-s", "-i", image, "::"}, output, error)) return false;
    if (output.find("has no label") == std::string::npos) return true;
    // The new label is a new root entry, so it may need moving behind the others.
    return run({"mlabel", "-i", image, "::" + label}, output, error) && keepLabelLast(image, error);
}

bool readImageFile(const std::string& image, const std::string& path, std::string& content, std::string& error) {
    return run({"mtype", "-i", image, "::" + path}, content, error);
}

// Lists one folder. Unlike listImageFiles() it keeps mdir's lines as they are, with the "::"
// prefix and with folders, and does not ask for hidden files.
bool listImage(const std::string& image, const std::string& dir, std::vector<std::string>& entries,
               std::string& error) {
    std::string output;
    entries.clear();
    if (!run({"mdir", "-b", "-i", image, "::" + dir}, output, error)) return false;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) entries.push_back(line);
    return true;
}

}  // namespace usbdisksim
