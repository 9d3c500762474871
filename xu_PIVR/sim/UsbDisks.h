// Simulated USB mass-storage disks as the host sees them. Each disk has a
// SCSI disk node (/dev/sdX) whose bytes are an image file, optionally behind
// a partition table (then /dev/sdX1 is the image), and normally a SCSI
// generic node (/dev/sgN) on an emulated host; the SG nodes are listed in
// <sysRoot>/class/scsi_generic. SG nodes without a disk (another device of
// the host) can be added too.
//
// Disks are plugged in and pulled at any time, from any thread. The
// in-process device (UsbDiskDeviceIo) and the simulated server's umockdev
// handler reach the disks through the same calls; every open, ioctl, read,
// seek and close on an existing node is recorded, opens of names that do not
// exist are only counted.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace usbdisksim {

/// Where a SCSI device sits.
struct ScsiAddress {
    int host = 0;
    int channel = 0;
    int id = 0;
    int lun = 0;
};

/// A disk to plug in.
struct DiskSetup {
    std::string label;          ///< its partition name; the image carries the label the host reads
    std::string image;          ///< the file holding the FAT file system (or any crafted bytes)
    bool partitioned = false;   ///< the disk node holds a partition table, then the image; node "1" is the image
    unsigned sectorSize = 512;  ///< unit of the partition table
    bool hasAddress = false;    ///< false: a SCSI host of its own, numbered from 1 on
    ScsiAddress address;
    bool sgNode = true;         ///< the disk has an SG node
    bool emulatedHost = true;   ///< its SG node reports an emulated host (as USB storage does)
    std::string diskName;       ///< "sdc" to choose the node; empty: the lowest free
    std::string sgName;         ///< "sg2" to choose the node; empty: the lowest free
};

enum class NodeKind { Sg, Disk, Partition };

/// One node as it exists now.
struct NodeInfo {
    NodeKind kind = NodeKind::Disk;
    std::string name;  ///< "sg0", "sdc", "sdc1"
    std::string label;
    ScsiAddress address;
    bool emulatedHost = true;
    std::string image;                  ///< disk and partition: the image file
    unsigned long long imageOffset = 0; ///< where the image begins in the node's bytes
    unsigned sectorSize = 512;
};

/// One call on a node.
struct Call {
    std::string op;    ///< "open", "close", "ioctl", "read", "lseek"
    std::string node;  ///< "/dev/sdc"
    unsigned long request = 0;  ///< ioctl request; read: length; lseek: whence
    long long offset = 0;       ///< read and lseek: position asked for
    long long result = 0;
    int err = 0;
    std::string answer;  ///< ioctl: what it gave, as the end state shows it
};

/// Told about nodes as they appear and go (the simulated server mirrors
/// them in its testbed). Called outside the disks' lock, in order.
class Observer {
public:
    virtual ~Observer() = default;
    virtual void nodeAdded(const NodeInfo& node) = 0;
    virtual void nodeRemoved(const NodeInfo& node) = 0;
};

class UsbDisks {
public:
    /// sysRoot empty: no sysfs entries are kept.
    explicit UsbDisks(std::string sysRoot = std::string());
    ~UsbDisks();
    UsbDisks(const UsbDisks&) = delete;
    UsbDisks& operator=(const UsbDisks&) = delete;

    /// Plugs a disk in; its disk node ("/dev/sdc"), or empty with the reason.
    std::string addDisk(const DiskSetup& setup, std::string* error = nullptr);
    /// An SG node without a disk; its path ("/dev/sg3"), or empty when the name is taken.
    std::string addSgNode(const ScsiAddress& address, bool emulatedHost, const std::string& name = std::string());
    /// Pulls the disk of that node (with its SG node); false when there is none.
    bool removeDisk(const std::string& diskNode);
    /// Pulls every disk plugged in under that label; how many.
    unsigned removeLabelled(const std::string& label);
    /// The disk node of the first disk plugged in under label, or empty.
    std::string diskLabelled(const std::string& label) const;
    /// Every node that exists now, SG nodes first, each kind by name.
    std::vector<NodeInfo> nodes() const;

    /// The ioctl request fails on that node ("/dev/sg0") with err.
    void failIoctl(const std::string& node, unsigned long request, int err);
    /// Opening that node fails with err.
    void failOpen(const std::string& node, int err);
    /// Only one observer; null removes it.
    void setObserver(Observer* observer);

    // The device side: nodes by path ("/dev/sdc").
    /// True when the node exists and opens; records the open (err set otherwise).
    bool open(const std::string& path, int flags, int& err);
    /// What an ioctl on the node does; 0, or -1 with err.
    int ioctl(const std::string& path, unsigned long request, void* arg, int& err);
    /// Reads the node's bytes at offset; the count, or -1 with err.
    ssize_t readAt(const std::string& path, unsigned long long offset, void* buf, size_t len, int& err);
    /// The node's size in bytes; -1 when it is gone.
    long long sizeOf(const std::string& path) const;
    /// Adds a call made on a node (close, lseek) to the records.
    void record(const Call& call);
    void addViolation(const std::string& text);

    /// Every call on existing nodes, in order.
    std::vector<Call> calls() const;
    /// Opens of names that are no node.
    unsigned long missingOpens() const;
    std::vector<std::string> violations() const;
    /// Plug and pull events, the ioctls per node, violations: deterministic
    /// text; empty when no disk was ever there and nothing was called.
    std::string endState() const;

    /// The bytes of the argument an ioctl request of the nodes takes; 0 for others.
    static size_t ioctlArgSize(unsigned long request);
    /// The disk-node bytes before the image of a partitioned disk: an MBR
    /// with one partition from 1 MiB on, then zeros.
    static std::string partitionTable(unsigned sectorSize, unsigned long long imageBytes);

private:
    struct Disk {
        DiskSetup setup;
        ScsiAddress address;
        std::string disk;  // "sdc"
        std::string sg;    // "sg0" or empty
    };
    struct SgOnly {
        std::string name;
        ScsiAddress address;
        bool emulated = true;
    };
    struct Lookup {
        NodeKind kind = NodeKind::Disk;
        const Disk* disk = nullptr;
        const SgOnly* sgOnly = nullptr;
    };

    bool find(const std::string& path, Lookup& out) const;
    std::vector<NodeInfo> nodesOf(const Disk& d) const;
    NodeInfo sgInfo(const SgOnly& s) const;
    std::string freeDiskName() const;
    std::string freeSgName() const;
    bool nameTaken(const std::string& name) const;
    void writeSysfs(const std::string& sg, bool present) const;
    void notify(const std::vector<NodeInfo>& nodes, bool added);
    void recordLocked(const Call& call);

    std::string m_sysRoot;
    mutable std::mutex m_lock;
    std::mutex m_notifyLock;  // keeps observer calls in order
    Observer* m_observer = nullptr;
    std::vector<Disk> m_disks;
    std::vector<SgOnly> m_sgOnly;
    int m_nextHost = 1;
    std::map<std::pair<std::string, unsigned long>, int> m_ioctlFaults;
    std::map<std::string, int> m_openFaults;
    std::vector<Call> m_calls;
    unsigned long m_missingOpens = 0;
    std::vector<std::string> m_events;
    std::vector<std::string> m_violations;
};

}  // namespace usbdisksim
