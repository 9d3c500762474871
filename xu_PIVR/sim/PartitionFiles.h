// The simulated controller's own access to the files of its flash-store
// partitions, by partition name ("SECUPD", "QRN022") and a path inside the
// partition ("12345/current/package.xml", no leading "/"). The simulated
// server keeps every partition in a FAT image (xu_PIVR/sim/StoreDisks), the
// in-process tests in a plain directory (DirectoryPartitions).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace usbdisksim {

/// One file of a partition.
struct PartitionFile {
    std::string path;  ///< inside the partition
    uint64_t size = 0;
    std::string md5;   ///< lower-case hexadecimal
};

class PartitionFiles {
public:
    virtual ~PartitionFiles() = default;
    /// The bytes of a file; none when there is no such file.
    virtual std::optional<std::string> read(const std::string& partition, const std::string& path) = 0;
    /// Replaces a file with content (the folders above it must exist);
    /// false with the reason.
    virtual bool write(const std::string& partition, const std::string& path, const std::string& content,
                       std::string& error) = 0;
    /// The lower-case hexadecimal digest of a file ("MD5", "SHA1" or
    /// "SHA256"); none when there is no such file.
    virtual std::optional<std::string> digest(const std::string& partition, const std::string& path,
                                              const std::string& algorithm) = 0;
    /// Copies a file of one partition to a file of another, replacing the
    /// destination or appended to its end; the destination's folder must
    /// exist. False with the reason.
    virtual bool copy(const std::string& fromPartition, const std::string& fromPath, const std::string& toPartition,
                      const std::string& toPath, bool append, std::string& error) = 0;
    /// Makes a folder and the ones above it; folders that exist are fine.
    virtual bool makeDirs(const std::string& partition, const std::string& path, std::string& error) = 0;
    /// Whether a file or folder is there.
    virtual bool exists(const std::string& partition, const std::string& path) = 0;
    /// Removes a file or a folder with everything in it; false with the
    /// reason (also when there is nothing of that name).
    virtual bool remove(const std::string& partition, const std::string& path, std::string& error) = 0;
    /// Renames a file or folder within the partition; the new name must be
    /// free and its folder exist. False with the reason.
    virtual bool move(const std::string& partition, const std::string& from, const std::string& to,
                      std::string& error) = 0;
    /// Every file of the partition with its size and MD5, sorted by path;
    /// false with the reason.
    virtual bool list(const std::string& partition, std::vector<PartitionFile>& files, std::string& error) = 0;
};

/// The digest of a host file by algorithm name ("MD5", "SHA1", "SHA256"),
/// read in pieces; none when it cannot be read or the name is unknown.
std::optional<std::string> hostFileDigest(const std::string& path, const std::string& algorithm);
/// Copies host file from to to, replacing it or appended to its end, in
/// pieces; false when either cannot be opened or a read or write fails.
bool copyHostFile(const std::string& from, const std::string& to, bool append);
/// The digest of bytes in memory, as hostFileDigest.
std::optional<std::string> bytesDigest(const std::string& bytes, const std::string& algorithm);

/// Every partition a directory of the host: the in-process tests' store,
/// whose drop box is the directory the program writes as its mount.
class DirectoryPartitions : public PartitionFiles {
public:
    /// The directory partition name stands for.
    void setDirectory(const std::string& partition, const std::string& dir);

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

private:
    /// The host path of a partition's path; empty when the partition has no
    /// directory.
    std::string hostPath(const std::string& partition, const std::string& path) const;

    std::map<std::string, std::string> m_dirs;
};

}  // namespace usbdisksim
