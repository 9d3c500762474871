// The FAT volume label of a disk or partition: a compact reader of the boot
// sector and the root directory's volume-label entry. Every read goes
// through os::deviceIo() and stays inside the bytes that were read.
#pragma once

#include <string>

/// One open device as the label reader sees it: zero-filled when created,
/// buffers allocated on first use and freed with the record (the descriptor
/// is the caller's to close).
struct device {
    device() = default;
    ~device();
    device(const device&) = delete;
    device& operator=(const device&) = delete;

    int fd = 0;
    const char* fsType = nullptr;  ///< "vfat" once a boot sector was accepted
    char fatVariant[8] = {};       ///< "FAT12", "FAT16" or "FAT32"
    unsigned char* headBuffer = nullptr;  ///< the start of the device
    unsigned int headLength = 0;          ///< valid bytes in headBuffer
    unsigned char* blockBuffer = nullptr;  ///< one read further in
    unsigned long long blockOffset = 0;
    unsigned int blockLength = 0;
};

/// Bytes of the device start that the head buffer holds.
constexpr unsigned int kFatHeadSize = 0x11000;
/// Largest single read beyond the head region.
constexpr unsigned int kFatBlockSize = 4096;

/// The 11-byte name of the volume-label entry of the FAT file system at
/// path (trailing blanks kept), or the empty text.
std::string getLabel(const std::string& path);

/// Whether a label read from a disk is the wanted name: equal once its
/// trailing blanks and zero bytes (some formatters pad the field with them)
/// are gone, so a longer label that merely begins with the name is another
/// disk's.
bool labelMatches(std::string label, const std::string& wanted);

/// Probes the FAT file system whose boot sector is at offset on dev; sets
/// *label to the label entry when one is found. -1 when the boot sector
/// cannot be read or its sector size is not accepted, else 0.
int getLabel(device* dev, unsigned long long offset, unsigned char** label);

/// Length bytes of the device at offset through the record's buffers, or
/// null; beyond the head region at most kFatBlockSize bytes are valid.
unsigned char* get_buffer(device* dev, unsigned long long offset, unsigned int length);

/// Opens path read-only and non-blocking; a new record holding the
/// descriptor (delete it, close the descriptor), or null.
device* open_dev(const char* path);
