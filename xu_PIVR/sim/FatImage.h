// FAT images for the simulated USB disks, made and read with the usual
// tools (dosfstools' mkfs.vfat, mtools), each run without a shell.
#pragma once

#include <string>
#include <vector>

namespace usbdisksim {

/// How mkfs.vfat lays out an image.
struct FatFormat {
    unsigned fatBits = 0;            ///< 12, 16 or 32; 0: mkfs.vfat chooses
    unsigned sectorSize = 512;
    unsigned sectorsPerCluster = 0;  ///< 0: mkfs.vfat chooses
    unsigned long long bytes = 1 << 20;  ///< whole KiB
};

/// A format of that FAT variant and sector size, one sector per cluster,
/// large enough that the cluster count makes it that variant (images are
/// sparse files, so even FAT32 at 4096-byte sectors costs little space).
FatFormat fatFormat(unsigned fatBits, unsigned sectorSize);

/// Makes the image file with mkfs.vfat -n label (fixed volume id and times,
/// so the same call makes the same bytes); false with the reason.
bool makeFatImage(const std::string& path, const std::string& label, const FatFormat& format, std::string& error);

/// Puts a file into the image, making its directories, and keeps the
/// volume-label entry behind the root's other entries (fusefat would take
/// it for a folder of the same name); false with the reason.
bool putImageFile(const std::string& image, const std::string& path, const std::string& content, std::string& error);

/// Gives the image the volume label again when it has none (fusefat shows
/// the label as a file, so removing every file of a mount removes it too,
/// which a real vfat mount never does); false with the reason.
bool keepImageLabel(const std::string& image, const std::string& label, std::string& error);

/// Reads a file of the image; false with the reason.
bool readImageFile(const std::string& image, const std::string& path, std::string& content, std::string& error);

/// The entries of a directory of the image as mdir -b lists them ("::/a/b.txt").
bool listImage(const std::string& image, const std::string& dir, std::vector<std::string>& entries,
               std::string& error);

/// Runs argv[0] (searched on PATH) with argv and the environment plus
/// MTOOLS_SKIP_CHECK=1; standard output into output, standard error into
/// errors (null: appended to output). Its exit status, or -1 when it could
/// not run.
int runTool(const std::vector<std::string>& argv, std::string& output, std::string* errors = nullptr);

}  // namespace usbdisksim
