// Seeds for fuzz_fat_label: images made by mkfs.vfat, cut after their root
// directory (a few KiB), and a FAT32 one whose root cluster was moved next
// to the boot sector so that it stays small; one label padded with zero
// bytes instead of blanks.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "FatImage.h"
#include "FuzzSupport.h"

namespace {

bool made(const std::string& dir, const std::string& label, const std::vector<std::string>& args,
          const std::string& kib, std::string& out) {
    const std::string path = dir + "/.mkfs.img";
    std::vector<std::string> argv = {"mkfs.vfat", "-C", "--invariant", "-n", label};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    argv.push_back(kib);
    std::string output;
    if (usbdisksim::runTool(argv, output) != 0) {
        std::cerr << "mkfs.vfat failed: " << output;
        return false;
    }
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    char buf[65536];
    size_t got;
    while (f != nullptr && (got = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, got);
    if (f != nullptr) std::fclose(f);
    std::remove(path.c_str());
    out = bytes;
    return !bytes.empty();
}

unsigned le16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
uint32_t le32(const std::string& b, size_t at) { return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16); }
void put16(std::string& b, size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

/// Cut after the FAT12/16 root directory.
std::string cutAfterRoot(const std::string& img) {
    const unsigned bps = le16(img, 11), reserved = le16(img, 14), fats = static_cast<unsigned char>(img[16]);
    const unsigned entries = le16(img, 17), perFat = le16(img, 22);
    return img.substr(0, (reserved + fats * perFat) * bps + entries * 32);
}

/// The FAT32 image with one FAT sector and the root cluster right behind it.
std::string compactFat32(const std::string& img) {
    const unsigned bps = le16(img, 11), spc = static_cast<unsigned char>(img[13]), reserved = le16(img, 14);
    const unsigned fats = static_cast<unsigned char>(img[16]);
    const uint32_t perFat = le32(img, 36), root = le32(img, 44);
    const size_t rootAt = (reserved + fats * perFat + (root - 2) * spc) * static_cast<size_t>(bps);
    std::string out = img.substr(0, bps);
    put16(out, 14, 1);                 // reserved: the boot sector alone
    out[16] = 1;                       // one FAT
    put32(out, 36, 1);                 // of one sector
    put32(out, 44, 2);                 // the root in cluster 2
    std::string fat(bps, '\0');
    put32(fat, 0, 0x0FFFFFF8);
    put32(fat, 4, 0x0FFFFFFF);
    put32(fat, 8, 0x0FFFFFFF);         // cluster 2 ends the chain
    return out + fat + img.substr(rootAt, static_cast<size_t>(spc) * bps);
}

/// The FAT12/16 image (cut after its root) with the blanks that pad its
/// label entry made zero bytes, as some formatters write them.
std::string zeroPadded(std::string img) {
    const unsigned bps = le16(img, 11), reserved = le16(img, 14), fats = static_cast<unsigned char>(img[16]);
    const unsigned perFat = le16(img, 22);
    for (size_t at = (reserved + fats * perFat) * static_cast<size_t>(bps); at + 32 <= img.size(); at += 32) {
        if ((img[at + 11] & 0x08) == 0 || img[at] == '\0') continue;
        for (size_t i = 11; i > 0 && img[at + i - 1] == ' '; --i) img[at + i - 1] = '\0';
        break;
    }
    return img;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir, img;
    if (!fuzzsupport::corpusArgument(argc, argv, dir)) return 2;
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* kib;
    } cuts[] = {
        {"fat12-512", {"-F", "12", "-f", "1", "-r", "16"}, "1024"},
        {"fat12-4096", {"-F", "12", "-S", "4096", "-f", "1", "-r", "64"}, "2048"},
        {"fat16-512", {"-F", "16", "-s", "1", "-f", "1", "-R", "1", "-r", "16"}, "2200"},
    };
    for (const auto& c : cuts) {
        if (!made(dir, "SECUPD", c.args, c.kib, img) || !fuzzsupport::writeSeed(dir, c.name, cutAfterRoot(img)))
            return 1;
    }
    if (!made(dir, "SECUPD", cuts[0].args, cuts[0].kib, img) ||
        !fuzzsupport::writeSeed(dir, "fat12-512-zero-padded", zeroPadded(cutAfterRoot(img))))
        return 1;
    if (!made(dir, "QRN022", {"-F", "32", "-s", "1"}, "35000", img) ||
        !fuzzsupport::writeSeed(dir, "fat32-512", compactFat32(img)))
        return 1;
    return 0;
}
