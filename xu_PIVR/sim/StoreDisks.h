// The simulated flash store's partitions as the host's USB disks: attaching
// partition NAME plugs in a disk whose FAT image is labelled NAME, detaching
// pulls it. Each partition keeps its image in the image directory for the
// whole run: a static partition's image is the one set for it, else an empty
// FAT image labelled with its name made at its first attach; creating a
// dynamic partition of N blocks makes a new empty image of N x 32768 bytes
// labelled with its name, and deleting it keeps that image for the test.
// Files are read from and written into an image with mtools, so the
// controller's side of a test can check what the program left in the drop box
// and carry out what it asked for in a static partition: the store reaches
// its partitions' files through this class (PartitionFiles).
//
// Faults hit chosen attaches of a partition: no disk at all, a disk with
// another label, or a disk that appears only after some passes of the host's
// disk search (searchPass marks each pass).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "FlashStoreSim.h"
#include "PartitionFiles.h"
#include "UsbDisks.h"

namespace usbdisksim {

/// What chosen attaches of a partition show the host instead of its disk.
struct DiskFault {
    enum class Kind {
        NoDisk,      ///< the controller accepts the attach and exposes nothing
        WrongLabel,  ///< the disk carries `label` (an empty image of that label)
        Late,        ///< the disk appears only once `passes` search passes have missed it
    };
    std::string name;  ///< the partition
    Kind kind = Kind::NoDisk;
    std::string label;
    unsigned passes = 0;
    unsigned attach = 1;  ///< first attach of the partition it hits, counted from 1
    unsigned count = 1;   ///< attaches in a row it hits; 0 every one from `attach` on
};

class StoreDisks : public PartitionFiles {
public:
    /// Becomes store's listener; the images lie in imageDir (made when missing).
    StoreDisks(FlashStoreSim& store, UsbDisks& disks, std::string imageDir);
    /// Leaves the store without a listener; the disks stay as they are.
    ~StoreDisks();
    StoreDisks(const StoreDisks&) = delete;
    StoreDisks& operator=(const StoreDisks&) = delete;

    /// The image static partition name shows from now on, and how its disk
    /// is plugged in (label and image of node are filled in).
    void setImage(const std::string& name, const std::string& image, const DiskSetup& node = DiskSetup());
    void addFault(const DiskFault& fault);
    /// A pass of the host's disk search begins: late disks whose passes are
    /// over are plugged in now.
    void searchPass();
    /// Called with a disk's image just before the disk is pulled (the
    /// simulated server waits there until a mount of it has written its last).
    void setBeforePull(std::function<void(const std::string& image)> hook);

    /// The image partition name shows (for a dynamic name the last one
    /// created); empty when it has none yet.
    std::string imageOf(const std::string& name) const;
    /// A file of name's image ("/dir/file"); false with the reason.
    bool readFile(const std::string& name, const std::string& path, std::string& content, std::string& error) const;
    /// Puts a file into name's image (directories made); false with the reason.
    bool writeFile(const std::string& name, const std::string& path, const std::string& content,
                   std::string& error);
    /// The entries of a directory of name's image ("::/dir/file"); false with the reason.
    bool listFiles(const std::string& name, const std::string& dir, std::vector<std::string>& entries,
                   std::string& error) const;

    // --- the store's own access to its partitions' files (newest image of a name)
    std::optional<std::string> read(const std::string& partition, const std::string& path) override;
    bool write(const std::string& partition, const std::string& path, const std::string& content,
               std::string& error) override;
    std::optional<std::string> digest(const std::string& partition, const std::string& path,
                                      const std::string& algorithm) override;
    bool copy(const std::string& fromPartition, const std::string& fromPath, const std::string& toPartition,
              const std::string& toPath, bool append, std::string& error) override;
    bool makeDirs(const std::string& partition, const std::string& path, std::string& error) override;
    bool exists(const std::string& partition, const std::string& path) override;
    bool remove(const std::string& partition, const std::string& path, std::string& error) override;
    bool move(const std::string& partition, const std::string& from, const std::string& to,
              std::string& error) override;
    bool list(const std::string& partition, std::vector<PartitionFile>& files, std::string& error) override;

    /// What happened, one line each, in order.
    std::vector<std::string> events() const;
    /// "store-disk ..." lines: the events.
    std::string endState() const;

    /// The smallest image made for a dynamic partition: mkfs.vfat makes no
    /// FAT file system of a single 32 KiB block.
    static constexpr uint64_t kSmallestImage = 65536;

private:
    using Key = std::pair<SlotKind, unsigned>;
    struct Shown {
        std::string name;
        std::string image;  ///< the image of the disk shown (a wrong label's own)
        std::string label;
        std::string node;   ///< empty while no disk is plugged in
        bool late = false;
        unsigned passesLeft = 0;
    };

    void attached(const std::string& name, SlotKind kind, unsigned slot);
    void detached(const std::string& name, SlotKind kind, unsigned slot);
    void created(const std::string& name, unsigned slot, uint64_t sizeBytes);
    void deleted(const std::string& name, unsigned slot);
    /// imageOf, or empty with the reason in error.
    std::string imageOrError(const std::string& name, std::string& error) const;
    /// A new empty image for a dynamic partition (lock held).
    void makeDynamicImage(const std::string& name, unsigned slot, uint64_t sizeBytes);
    /// The partition's image, made when it has none; empty on failure.
    std::string imageFor(const std::string& name, SlotKind kind, unsigned slot);
    const DiskFault* faultFor(const std::string& name, unsigned attach) const;
    void plug(Shown& shown, const std::string& what);
    std::string describe(const std::string& name, SlotKind kind, unsigned slot) const;
    std::string baseName(const std::string& path) const;
    /// The newest image of a partition (a static one's made when it has
    /// none yet); false with the reason when there is none.
    bool imageNamed(const std::string& name, std::string& image, std::string& error);
    /// A file of a partition copied to a fresh host file beside the images
    /// (removed by the caller); false with the reason.
    bool fileOut(const std::string& name, const std::string& path, std::string& hostFile, std::string& error);

    FlashStoreSim& m_store;
    UsbDisks& m_disks;
    std::string m_imageDir;
    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_staticImages;
    std::map<std::string, DiskSetup> m_nodes;
    std::map<unsigned, std::string> m_dynamicImages;  // by slot
    std::map<std::string, std::string> m_lastImage;   // by name
    std::map<std::string, unsigned> m_creates;
    std::map<std::string, unsigned> m_attaches;
    std::map<Key, Shown> m_shown;
    std::vector<DiskFault> m_faults;
    unsigned m_passes = 0;
    std::function<void(const std::string&)> m_beforePull;
    std::vector<std::string> m_events;
};

}  // namespace usbdisksim
