#include "EnumerateDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <scsi/scsi.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <cstring>

#include "FatLabel.h"
#include "OsServices.h"
#include "QuarnLog.h"

namespace {

const char* const kSource = "xu_PIVR/common/source/EnumerateDevices";

const char* const kSgClassDir = "/sys/class/scsi_generic";
/// Fallback SG names /dev/sga to /dev/sgfan.
constexpr int kFallbackSgNames = 4096;
/// Disk names /dev/sda to /dev/sdzzz.
constexpr int kDiskNames = 18278;

/// The kernel's disk suffix of an index: a-z, aa-zz, aaa-zzz; "xxxx" beyond.
std::string diskSuffix(int i) {
    if (i < 0 || i >= kDiskNames) return "xxxx";
    std::string s;
    if (i >= 702) s += static_cast<char>('a' + (i - 702) / 676);
    if (i >= 26) s += static_cast<char>('a' + ((i - 26) / 26) % 26);
    s += static_cast<char>('a' + i % 26);
    return s;
}

// O_NONBLOCK keeps the open from waiting on a device that is not ready.
int openNode(const std::string& path) { return os::deviceIo().open(path.c_str(), O_RDONLY | O_NONBLOCK); }

}  // namespace

CLinuxEnumerateDevices::CLinuxEnumerateDevices() = default;

CLinuxEnumerateDevices::CLinuxEnumerateDevices(bool sdOnly) : m_sdOnly(sdOnly) {
    QUARN_LOG("CEnumerateDevices::CLinuxEnumerateDevices");
}

CLinuxEnumerateDevices::~CLinuxEnumerateDevices() { QUARN_LOG("CEnumerateDevices::~CLinuxEnumerateDevices"); }

bool CLinuxEnumerateDevices::GetDeviceWithLabel(const std::string& label, std::string& device) {
    QUARN_LOG("CEnumerateDevices::GetDeviceWithLabel Start");
    if (!m_sdOnly) {
        if (GetAllSGDevices() == 0) {
            QUARN_LOG("CEnumerateDevices::GetAllSGDevices failed");
            return false;
        }
        if (!GetEumlatedSGDevices()) {
            QUARN_LOG("CEnumerateDevices::GetEumlatedSGDevices failed");
            return false;
        }
    }
    if (!GetSDDevices()) {
        QUARN_LOG("CEnumerateDevices::GetSDDevices failed");
        return false;
    }
    for (const auto& entry : m_deviceMap) {
        std::string name = entry.second.diskName;
        QUARN_LOG(name);
        // An SG node no disk was paired with has no label to read.
        std::string found;
        if (!name.empty()) {
            found = getLabel(name);
            if (found.empty()) {
                name += "1";
                found = getLabel(name);
            }
        }
        QUARN_LOG(found);
        if (!found.empty() && labelMatches(found, label)) {
            device = name;
            QUARN_LOG("CEnumerateDevices::GetDeviceWithLabel -> found a device");
            QUARN_LOG(name);
            break;
        }
    }
    QUARN_LOG("CEnumerateDevices::GetDeviceWithLabel :End");
    return true;
}

int CLinuxEnumerateDevices::GetAllSGDevices() {
    QUARN_LOG("CEnumerateDevices::GetAllSGDevices Start");
    const std::string sysfs = os::files().resolve(kSgClassDir);
    struct stat status;
    if (::stat(sysfs.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        QUARN_LOG("CEnumerateDevices::GetAllSGDevices sysfs_sg_dir exists");
        DIR* dir = ::opendir(sysfs.c_str());
        if (dir == nullptr) return 0;
        // "." and ".." are no nodes; /dev itself is not opened as one.
        while (const struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") m_sgDeviceNames.push_back("/dev/" + name);
        }
        ::closedir(dir);
    } else {
        for (int i = 0; i < kFallbackSgNames; ++i) {
            const std::string name = "/dev/sg" + diskSuffix(i);
            const int fd = openNode(name);
            if (fd < 0) continue;
            m_sgDeviceNames.push_back(name);
            os::deviceIo().close(fd);
        }
    }
    QUARN_LOG("CEnumerateDevices::GetAllSGDevices Start");
    return 1;
}

bool CLinuxEnumerateDevices::GetEumlatedSGDevices() {
    if (m_sgDeviceNames.empty()) return false;
    os::IDeviceIo& io = os::deviceIo();
    bool stored = false;
    for (const std::string& name : m_sgDeviceNames) {
        const int fd = openNode(name);
        if (fd < 0) continue;
        int emulated = 0;
        if (io.ioctl(fd, SG_EMULATED_HOST, &emulated) >= 0 && emulated != 0) {
            sg_device_info info;
            // Clears the address alone, since zeroing the whole record would overwrite the
            // std::string beside it.
            std::memset(&info.scsiId, 0, sizeof info.scsiId);
            if (io.ioctl(fd, SG_GET_SCSI_ID, &info.scsiId) >= 0) {
                // Replaces an entry left by an earlier scan, disk name included, so that pairing
                // starts afresh.
                m_deviceMap[name] = info;
                stored = true;
            }
        }
        io.close(fd);
    }
    return stored;
}

bool CLinuxEnumerateDevices::GetSDDevices() {
    os::IDeviceIo& io = os::deviceIo();
    bool answered = false;
    // Tries the whole name range because a removed disk can leave a gap in the letters.
    for (int i = 0; i < kDiskNames; ++i) {
        const std::string node = "/dev/sd" + diskSuffix(i);
        const int fd = openNode(node);
        if (fd < 0) continue;
        scsi_idlun idlun = {0, 0};
        int host = 0;
        if (io.ioctl(fd, SCSI_IOCTL_GET_IDLUN, &idlun) >= 0 && io.ioctl(fd, SCSI_IOCTL_GET_BUS_NUMBER, &host) >= 0) {
            // Set before any pairing: in the normal mode the result can be true although no SG
            // node matched.
            answered = true;
            if (m_sdOnly) {
                sg_device_info info;
                std::memset(&info.scsiId, 0, sizeof info.scsiId);
                // The disk serves as both key and disk name here, so the label search treats both
                // modes alike.
                info.diskName = node;
                m_deviceMap[node] = info;
            } else {
                SearchSGDevice(node, idlun, host);
            }
        }
        io.close(fd);
    }
    return answered;
}

bool CLinuxEnumerateDevices::SearchSGDevice(std::string disk, scsi_idlun& idlun, int host) {
    // For example, 0x02010003 gives id 3, lun 0 and channel 1. The host number comes as its own
    // argument because the top byte holds only its low eight bits.
    const int id = static_cast<int>(idlun.fourInOne & 0xFF);
    const int lun = static_cast<int>((idlun.fourInOne >> 8) & 0xFF);
    const int channel = static_cast<int>((idlun.fourInOne >> 16) & 0xFF);
    bool matched = false;
    for (auto& entry : m_deviceMap) {
        const struct sg_scsi_id& sg = entry.second.scsiId;
        if (sg.host_no == host && sg.scsi_id == id && sg.lun == lun && sg.channel == channel) {
            // The loop goes on after a match, so several nodes with the same address all get this
            // disk.
            entry.second.diskName = disk;
            matched = true;
        }
    }
    return matched;
}

void CLinuxEnumerateDevices::MakeDeviceName(char* out, const char* prefix, int index, int numeric) {
    const std::string name =
        std::string(prefix != nullptr ? prefix : "/dev/sg") + (numeric != 0 ? std::to_string(index) : diskSuffix(index));
    // The count includes the terminating zero. The longest number, "-2147483648", takes 11
    // characters, which with the zero makes the 12 bytes needed after the prefix.
    std::memcpy(out, name.c_str(), name.size() + 1);
}
