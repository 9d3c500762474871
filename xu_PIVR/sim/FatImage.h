// FAT images for the simulated USB disks, made and read with the usual
// tools (dosfstools' mkfs.vfat, mtools), each run without a shell; appends
// are written into the image in place.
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

/// What a path of an image names.
enum class ImagePathKind { None, File, Folder };
ImagePathKind imagePathKind(const std::string& image, const std::string& path);

/// A fresh empty host file beside the image for staging its files (its
/// path in staged); false with the reason.
bool makeStagingFile(const std::string& image, std::string& staged, std::string& error);

/// Copies a file of the image to a host file; false with the reason.
bool getImageFile(const std::string& image, const std::string& path, const std::string& hostFile,
                  std::string& error);

/// Puts a host file into the image at path, replacing a file there (its
/// folder must exist), and keeps the label entry last; false with the reason.
bool putImageHostFile(const std::string& image, const std::string& hostFile, const std::string& path,
                      std::string& error);

/// Appends a host file to a file of the image in place: the file's last
/// cluster filled, free clusters chained on, the FATs, the entry's size and
/// time and FAT32's free count brought along, the rest of the image left as
/// it is; false with the reason (nothing changed when there is no room).
bool appendImageHostFile(const std::string& image, const std::string& hostFile, const std::string& path,
                         std::string& error);

/// Makes a folder of the image and the ones above it; folders that exist
/// are fine. False with the reason.
bool makeImageDirs(const std::string& image, const std::string& path, std::string& error);

/// Removes a file or a folder with its content; false with the reason.
bool removeImagePath(const std::string& image, const std::string& path, std::string& error);

/// Renames a file or folder of the image; the new name must be free and its
/// folder exist. False with the reason.
bool moveImagePath(const std::string& image, const std::string& from, const std::string& to, std::string& error);

/// Every file of the image ("/a/b.txt"), folders left out; false with the reason.
bool listImageFiles(const std::string& image, std::vector<std::string>& files, std::string& error);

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
