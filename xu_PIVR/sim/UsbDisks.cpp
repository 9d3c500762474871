#include "UsbDisks.h"

#include <fcntl.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ErrnoNames.h"

namespace usbdisksim {
namespace {

const char* const kDev = "/dev/";
/// A partitioned disk's image begins 1 MiB in, as partitioning tools align it.
constexpr unsigned long long kPartitionStart = 1 << 20;

std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/// "sdc" -> 2, "sdaa" -> 26: the kernel's disk suffix read back; -1 when it is none.
int diskIndex(const std::string& name) {
    // Allows one to three letters after "sd".
    if (name.size() < 3 || name.size() > 5 || name.compare(0, 2, "sd") != 0) return -1;
    int index = 0;
    for (size_t i = 2; i < name.size(); ++i) {
        if (name[i] < 'a' || name[i] > 'z') return -1;
        // The added 1 for later letters exists because this numbering has no zero digit: "sda" is
        // 0 and "sdaa" is (0 + 1) * 26 + 0 = 26, while "sdba" is (1 + 1) * 26 = 52.
        index = (index + (i > 2 ? 1 : 0)) * 26 + (name[i] - 'a');
    }
    return index;
}

// The reverse of diskIndex. Two-letter names begin at 26 and three-letter names at 26 + 676 = 702:
// 27 gives "sdab", 701 "sdzz" and 702 "sdaaa".
std::string diskName(int index) {
    std::string s;
    if (index >= 702) s += static_cast<char>('a' + (index - 702) / 676);
    if (index >= 26) s += static_cast<char>('a' + ((index - 26) / 26) % 26);
    s += static_cast<char>('a' + index % 26);
    return "sd" + s;
}

std::string requestName(unsigned long request) {
    switch (request) {
    case SG_EMULATED_HOST: return "SG_EMULATED_HOST";
    case SG_GET_SCSI_ID: return "SG_GET_SCSI_ID";
    case SCSI_IOCTL_GET_IDLUN: return "SCSI_IOCTL_GET_IDLUN";
    case SCSI_IOCTL_GET_BUS_NUMBER: return "SCSI_IOCTL_GET_BUS_NUMBER";
    default: {
        char buf[32];
        std::snprintf(buf, sizeof buf, "ioctl=0x%lx", request);
        return buf;
    }
    }
}

std::string addressText(const ScsiAddress& a) {
    return "host=" + std::to_string(a.host) + " channel=" + std::to_string(a.channel) + " id=" + std::to_string(a.id) +
           " lun=" + std::to_string(a.lun);
}

// One byte each, from the lowest: id, lun, channel, host. Host 3, channel 0, id 1, lun 2 packs to
// 0x03000201. Larger numbers lose their upper bits, so host 256 packs as 0.
uint32_t packedIdLun(const ScsiAddress& a) {
    return (static_cast<uint32_t>(a.id) & 0xFF) | ((static_cast<uint32_t>(a.lun) & 0xFF) << 8) |
           ((static_cast<uint32_t>(a.channel) & 0xFF) << 16) | ((static_cast<uint32_t>(a.host) & 0xFF) << 24);
}

// Lowest byte first: 2048 becomes 00 08 00 00. The four bytes must already exist in the string.
void putLe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Gives -1 when stat fails, which addDisk uses as its test for a missing image.
long long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

UsbDisks::UsbDisks(std::string sysRoot) : m_sysRoot(std::move(sysRoot)) {
    // An empty root means that no sysfs tree is kept.
    if (m_sysRoot.empty()) return;
    // Parents come first, since mkdir makes one level at a time. Results are ignored, so
    // directories that exist already do no harm.
    for (const char* dir : {"", "/class", "/class/scsi_generic"}) ::mkdir((m_sysRoot + dir).c_str(), 0755);
}

UsbDisks::~UsbDisks() = default;

// The number of bytes a request writes through its argument; 0 for an unknown request. ioctl uses
// it to refuse a null argument before anything is written.
size_t UsbDisks::ioctlArgSize(unsigned long request) {
    switch (request) {
    case SG_EMULATED_HOST: return sizeof(int);
    case SG_GET_SCSI_ID: return sizeof(struct sg_scsi_id);
    case SCSI_IOCTL_GET_IDLUN: return 2 * sizeof(uint32_t);
    case SCSI_IOCTL_GET_BUS_NUMBER: return sizeof(int);
    default: return 0;
    }
}

// Builds everything in front of the image on a partitioned disk: a master boot record with one
// partition entry, then zeros up to kPartitionStart.
std::string UsbDisks::partitionTable(unsigned sectorSize, unsigned long long imageBytes) {
    // Avoids dividing by zero below.
    if (sectorSize == 0) sectorSize = 512;
    // The length must equal kPartitionStart, because readAt copies from this string for any offset
    // below it.
    std::string bytes(kPartitionStart, '\0');
    const size_t entry = 446;
    bytes[entry + 1] = static_cast<char>(0xFE);  // CHS values are not used: the "LBA only" filler
    bytes[entry + 2] = static_cast<char>(0xFF);
    bytes[entry + 3] = static_cast<char>(0xFF);
    bytes[entry + 4] = 0x0C;                     // FAT32 with LBA: what USB sticks carry
    bytes[entry + 5] = static_cast<char>(0xFE);
    bytes[entry + 6] = static_cast<char>(0xFF);
    bytes[entry + 7] = static_cast<char>(0xFF);
    // The start counted in sectors: 1048576 / 512 = 2048, or 256 with 4096-byte sectors.
    putLe32(bytes, entry + 8, static_cast<uint32_t>(kPartitionStart / sectorSize));
    // Rounded up so that a partial last sector is covered: 1000 bytes at 512 per sector give 2.
    putLe32(bytes, entry + 12, static_cast<uint32_t>((imageBytes + sectorSize - 1) / sectorSize));
    // The boot signature, at bytes 510 and 511 whatever the sector size.
    bytes[510] = 0x55;
    bytes[511] = static_cast<char>(0xAA);
    return bytes;
}

// Disk and SG names share one check, over whole disks and lone SG nodes alike. The caller holds
// m_lock.
bool UsbDisks::nameTaken(const std::string& name) const {
    for (const Disk& d : m_disks)
        if (d.disk == name || d.sg == name) return true;
    for (const SgOnly& s : m_sgOnly)
        if (s.name == name) return true;
    return false;
}

std::string UsbDisks::freeDiskName() const {
    // 26 + 676 + 17576 = 18278 names have one to three letters; an empty result means that all are
    // taken.
    for (int i = 0; i < 18278; ++i)
        if (!nameTaken(diskName(i))) return diskName(i);
    return std::string();
}

// Takes the lowest free number, so the name of a pulled disk is used again.
std::string UsbDisks::freeSgName() const {
    for (int i = 0;; ++i)
        if (!nameTaken("sg" + std::to_string(i))) return "sg" + std::to_string(i);
}

// A directory entry stands for each SG node, as a host scanning scsi_generic would find it.
void UsbDisks::writeSysfs(const std::string& sg, bool present) const {
    if (m_sysRoot.empty()) return;
    const std::string entry = m_sysRoot + "/class/scsi_generic/" + sg;
    if (present)
        ::mkdir(entry.c_str(), 0755);
    else
        ::rmdir(entry.c_str());
}

std::vector<NodeInfo> UsbDisks::nodesOf(const Disk& d) const {
    std::vector<NodeInfo> out;
    NodeInfo base;
    base.label = d.setup.label;
    base.address = d.address;
    base.emulatedHost = d.setup.emulatedHost;
    base.image = d.setup.image;
    base.sectorSize = d.setup.sectorSize;
    if (!d.sg.empty()) {
        NodeInfo sg = base;
        sg.kind = NodeKind::Sg;
        sg.name = d.sg;
        sg.image.clear();
        out.push_back(sg);
    }
    NodeInfo disk = base;
    disk.name = d.disk;
    disk.imageOffset = d.setup.partitioned ? kPartitionStart : 0;
    out.push_back(disk);
    if (d.setup.partitioned) {
        NodeInfo part = base;
        part.kind = NodeKind::Partition;
        part.name = d.disk + "1";
        out.push_back(part);
    }
    return out;
}

NodeInfo UsbDisks::sgInfo(const SgOnly& s) const {
    NodeInfo info;
    info.kind = NodeKind::Sg;
    info.name = s.name;
    info.address = s.address;
    info.emulatedHost = s.emulated;
    return info;
}

// Called with m_notifyLock held and m_lock free. The observer may therefore ask for nodes(), but
// adding or removing disks, or setting an observer, from inside it would deadlock.
void UsbDisks::notify(const std::vector<NodeInfo>& nodes, bool added) {
    if (m_observer == nullptr) return;
    for (const NodeInfo& n : nodes) {
        if (added)
            m_observer->nodeAdded(n);
        else
            m_observer->nodeRemoved(n);
    }
}

std::string UsbDisks::addDisk(const DiskSetup& setup, std::string* error) {
    std::lock_guard<std::mutex> order(m_notifyLock);
    std::vector<NodeInfo> added;
    std::string node;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto refuse = [&](const std::string& why) {
            if (error != nullptr) *error = why;
            return std::string();
        };
        Disk d;
        d.setup = setup;
        d.disk = setup.diskName.empty() ? freeDiskName() : setup.diskName;
        if (d.disk.empty() || diskIndex(d.disk) < 0) return refuse("no disk name free or '" + d.disk + "' is none");
        if (nameTaken(d.disk)) return refuse(d.disk + " exists already");
        if (setup.sgNode) {
            d.sg = setup.sgName.empty() ? freeSgName() : setup.sgName;
            if (nameTaken(d.sg)) return refuse(d.sg + " exists already");
        }
        if (fileSize(setup.image) < 0) return refuse("image " + setup.image + " does not exist");
        if (setup.hasAddress) {
            d.address = setup.address;
        } else {
            d.address.host = m_nextHost++;
        }
        m_disks.push_back(d);
        writeSysfs(d.sg, true);
        std::string event = "usb plug " + d.disk + (d.sg.empty() ? " sg=none" : " sg=" + d.sg) + " " +
                            addressText(d.address) + " label=" + setup.label + " image=" + baseName(setup.image);
        if (setup.partitioned) event += " partitioned";
        if (!setup.emulatedHost) event += " not-emulated";
        m_events.push_back(event);
        added = nodesOf(d);
        node = kDev + d.disk;
    }
    notify(added, true);
    return node;
}

// Adds an SG node that belongs to no disk; ioctl answers for it as a CD-ROM type. Returns an empty
// string when the name is taken.
std::string UsbDisks::addSgNode(const ScsiAddress& address, bool emulatedHost, const std::string& name) {
    std::lock_guard<std::mutex> order(m_notifyLock);
    NodeInfo info;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        SgOnly s{name.empty() ? freeSgName() : name, address, emulatedHost};
        if (nameTaken(s.name)) return std::string();
        m_sgOnly.push_back(s);
        writeSysfs(s.name, true);
        m_events.push_back("usb sg " + s.name + " " + addressText(address) + (emulatedHost ? "" : " not-emulated"));
        info = sgInfo(s);
    }
    notify({info}, true);
    return kDev + info.name;
}

bool UsbDisks::removeDisk(const std::string& diskNode) {
    std::lock_guard<std::mutex> order(m_notifyLock);
    std::vector<NodeInfo> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const std::string name = diskNode.compare(0, 5, kDev) == 0 ? diskNode.substr(5) : diskNode;
        auto it = std::find_if(m_disks.begin(), m_disks.end(), [&](const Disk& d) { return d.disk == name; });
        if (it == m_disks.end()) return false;
        removed = nodesOf(*it);
        if (!it->sg.empty()) writeSysfs(it->sg, false);
        m_events.push_back("usb pull " + it->disk + " label=" + it->setup.label);
        m_disks.erase(it);
    }
    notify(removed, false);
    return true;
}

// Searches again after each removal, since several disks may carry the label. A disk that another
// thread pulls in between is not counted.
unsigned UsbDisks::removeLabelled(const std::string& label) {
    unsigned count = 0;
    for (std::string node; !(node = diskLabelled(label)).empty();)
        if (removeDisk(node)) ++count;
    return count;
}

std::string UsbDisks::diskLabelled(const std::string& label) const {
    std::lock_guard<std::mutex> guard(m_lock);
    for (const Disk& d : m_disks)
        if (d.setup.label == label) return kDev + d.disk;
    return std::string();
}

std::vector<NodeInfo> UsbDisks::nodes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<NodeInfo> out;
    for (const SgOnly& s : m_sgOnly) out.push_back(sgInfo(s));
    for (const Disk& d : m_disks)
        for (const NodeInfo& n : nodesOf(d)) out.push_back(n);
    // SG nodes come first, then disks and partitions. Names compare as text, so "sdc" precedes
    // "sdc1", but "sg10" also precedes "sg2".
    std::stable_sort(out.begin(), out.end(), [](const NodeInfo& a, const NodeInfo& b) {
        if ((a.kind == NodeKind::Sg) != (b.kind == NodeKind::Sg)) return a.kind == NodeKind::Sg;
        return a.name < b.name;
    });
    return out;
}

// The node is the full path, such as "/dev/sg0", and need not exist yet. The fault stays set, and
// setting it again replaces the error number.
void UsbDisks::failIoctl(const std::string& node, unsigned long request, int err) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ioctlFaults[{node, request}] = err;
}

// Keyed by full path like failIoctl; a path with no node still gives ENOENT.
void UsbDisks::failOpen(const std::string& node, int err) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_openFaults[node] = err;
}

// Waits for a notification in progress, so once this returns the former observer is no longer
// called.
void UsbDisks::setObserver(Observer* observer) {
    std::lock_guard<std::mutex> order(m_notifyLock);
    m_observer = observer;
}

bool UsbDisks::find(const std::string& path, Lookup& out) const {
    if (path.compare(0, 5, kDev) != 0) return false;
    const std::string name = path.substr(5);
    for (const SgOnly& s : m_sgOnly)
        if (s.name == name) {
            out.kind = NodeKind::Sg;
            out.sgOnly = &s;
            return true;
        }
    for (const Disk& d : m_disks) {
        const bool sg = !d.sg.empty() && d.sg == name, disk = d.disk == name;
        const bool partition = d.setup.partitioned && d.disk + "1" == name;
        if (!sg && !disk && !partition) continue;
        out.disk = &d;
        out.kind = sg ? NodeKind::Sg : disk ? NodeKind::Disk : NodeKind::Partition;
        return true;
    }
    return false;
}

void UsbDisks::recordLocked(const Call& call) { m_calls.push_back(call); }

void UsbDisks::record(const Call& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    recordLocked(call);
}

void UsbDisks::addViolation(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_violations.push_back(text);
}

bool UsbDisks::open(const std::string& path, int flags, int& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    Lookup found;
    if (!find(path, found)) {
        // Only counted and not logged as a call, so a host that probes many absent names does not
        // fill the list.
        ++m_missingOpens;
        err = ENOENT;
        return false;
    }
    Call call{"open", path, static_cast<unsigned long>(flags), 0, 0, 0, ""};
    auto fault = m_openFaults.find(path);
    if (fault != m_openFaults.end()) {
        err = fault->second;
        call.result = -1;
        call.err = err;
    }
    // Opening for writing is noted but still succeeds. O_ACCMODE masks out other flags, so
    // O_RDONLY with O_NONBLOCK is no violation.
    if ((flags & O_ACCMODE) != O_RDONLY) m_violations.push_back(path + ": opened for writing");
    recordLocked(call);
    return call.result == 0;
}

int UsbDisks::ioctl(const std::string& path, unsigned long request, void* arg, int& err) {
    std::lock_guard<std::mutex> guard(m_lock);
    Call call{"ioctl", path, request, 0, 0, 0, ""};
    auto failWith = [&](int e) {
        err = e;
        call.result = -1;
        call.err = e;
        recordLocked(call);
        return -1;
    };
    Lookup found;
    if (!find(path, found)) return failWith(ENODEV);  // pulled while open
    auto fault = m_ioctlFaults.find({path, request});
    if (fault != m_ioctlFaults.end()) return failWith(fault->second);
    if (ioctlArgSize(request) != 0 && arg == nullptr) return failWith(EFAULT);
    const ScsiAddress& address = found.sgOnly != nullptr ? found.sgOnly->address : found.disk->address;
    if (found.kind == NodeKind::Sg) {
        const bool emulated = found.sgOnly != nullptr ? found.sgOnly->emulated : found.disk->setup.emulatedHost;
        if (request == SG_EMULATED_HOST) {
            *static_cast<int*>(arg) = emulated ? 1 : 0;
            call.answer = emulated ? "1" : "0";
        } else if (request == SG_GET_SCSI_ID) {
            struct sg_scsi_id id;
            std::memset(&id, 0, sizeof id);
            id.host_no = address.host;
            id.channel = address.channel;
            id.scsi_id = address.id;
            id.lun = address.lun;
            id.scsi_type = found.sgOnly != nullptr ? TYPE_ROM : TYPE_DISK;
            id.h_cmd_per_lun = 1;
            id.d_queue_depth = 1;
            std::memcpy(arg, &id, sizeof id);
            call.answer = addressText(address) + " type=" + std::to_string(id.scsi_type);
        } else {
            return failWith(ENOTTY);
        }
    } else if (request == SCSI_IOCTL_GET_IDLUN) {
        const uint32_t words[2] = {packedIdLun(address), static_cast<uint32_t>(address.host) + 1};
        std::memcpy(arg, words, sizeof words);
        char packed[16];
        std::snprintf(packed, sizeof packed, "0x%08x", words[0]);
        call.answer = packed;
    } else if (request == SCSI_IOCTL_GET_BUS_NUMBER) {
        *static_cast<int*>(arg) = address.host;
        call.answer = std::to_string(address.host);
    } else {
        return failWith(ENOTTY);
    }
    recordLocked(call);
    return 0;
}

ssize_t UsbDisks::readAt(const std::string& path, unsigned long long offset, void* buf, size_t len, int& err) {
    Call call{"read", path, len, static_cast<long long>(offset), -1, 0, ""};
    std::string image, header;
    unsigned long long imageOffset = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Lookup found;
        const bool exists = find(path, found);
        if (!exists || found.kind == NodeKind::Sg) {
            err = call.err = exists ? EINVAL : ENODEV;  // an SG node has no bytes; a pulled disk none any more
            recordLocked(call);
            return -1;
        }
        image = found.disk->setup.image;
        if (found.kind == NodeKind::Disk && found.disk->setup.partitioned) {
            imageOffset = kPartitionStart;
            header = partitionTable(found.disk->setup.sectorSize, static_cast<unsigned long long>(fileSize(image)));
        }
    }
    // The image is read outside the lock: it is a file of its own.
    auto* out = static_cast<char*>(buf);
    size_t done = 0;
    if (offset < imageOffset) {
        done = static_cast<size_t>(std::min<unsigned long long>(len, imageOffset - offset));
        std::memcpy(out, header.data() + offset, done);
    }
    if (done < len) {
        const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            err = call.err = EIO;
            record(call);
            return -1;
        }
        while (done < len) {
            const unsigned long long at = offset + done - imageOffset;
            const ssize_t got = ::pread(fd, out + done, len - done, static_cast<off_t>(at));
            if (got <= 0) break;
            done += static_cast<size_t>(got);
        }
        ::close(fd);
    }
    call.result = static_cast<long long>(done);
    record(call);
    return static_cast<ssize_t>(done);
}

long long UsbDisks::sizeOf(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    Lookup found;
    if (!find(path, found) || found.kind == NodeKind::Sg) return -1;
    const long long bytes = fileSize(found.disk->setup.image);
    return found.kind == NodeKind::Disk && found.disk->setup.partitioned ? bytes + static_cast<long long>(kPartitionStart)
                                                                        : bytes;
}

std::vector<Call> UsbDisks::calls() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_calls;
}

unsigned long UsbDisks::missingOpens() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_missingOpens;
}

std::vector<std::string> UsbDisks::violations() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_violations;
}

std::string UsbDisks::endState() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // A server without USB disks has nothing to say about them.
    if (m_events.empty() && m_calls.empty() && m_violations.empty()) return std::string();
    std::ostringstream out;
    for (const std::string& e : m_events) out << e << "\n";
    // Per node, SG nodes first, each kind by name: the order of the host's
    // directory listings does not show.
    std::map<std::pair<bool, std::string>, std::vector<std::string>> perNode;
    for (const Call& c : m_calls) {
        if (c.op != "ioctl") continue;
        const std::string node = baseName(c.node);
        std::vector<std::string>& lines = perNode[{node.compare(0, 2, "sg") != 0, node}];
        lines.push_back("scsi " + node + " #" + std::to_string(lines.size() + 1) + " " + requestName(c.request) +
                        " -> " + (c.result < 0 ? "errno=" + simsupport::errnoName(c.err) : c.answer));
    }
    for (const auto& node : perNode)
        for (const std::string& line : node.second) out << line << "\n";
    for (const std::string& v : m_violations) out << "scsi violation " << v << "\n";
    out << "scsi violations=" << m_violations.size() << "\n";
    return out.str();
}

}  // namespace usbdisksim
