#include "NVMEVORLLinuxAdapter.h"

#include <endian.h>
#include <fcntl.h>
#include <nvme/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "DeviceInfo.h"
#include "Logger.h"
#include "NVMECommonUtils.h"
#include "OsServices.h"
#include "StringUtils.h"

namespace {

// Size of each reply buffer. The page commands pass it in dwords (4096 / 4 = 1024), and all fixed
// offsets read from replies lie well inside it.
constexpr uint32_t kReplyBytes = 4096;

// Identify, download and commit go into the opcode field when sent straight to a drive, but into
// dword 14 when one of the two tunnel opcodes carries them to a drive behind a controller.
constexpr uint8_t kOpIdentify = 0x06;
constexpr uint8_t kOpVorlPage = 0xE2;
constexpr uint8_t kOpVorlTunnelIn = 0xC2;
constexpr uint8_t kOpNvmeMiReceive = 0x1E;
constexpr uint8_t kOpVorlTunnelOut = 0xC3;
constexpr uint8_t kOpFirmwareDownload = 0x11;
constexpr uint8_t kOpFirmwareCommit = 0x10;

// Firmware Commit dword 10: commit action in bits 5:3, firmware slot 0 (the
// controller chooses).
constexpr uint32_t kCommitActivateNow = 0x18;
// Action 1 in bits 5:3, against action 3 in kCommitActivateNow (0x18 >> 3). The update loop
// compares dword 10 with this value again after the commit, so the two constants must stay
// different.
constexpr uint32_t kCommitActivateAtReset = 0x8;

// Must stay a multiple of 4, because the download commands give both length and offset in dwords.
constexpr uint32_t kPieceBytes = 4096;

constexpr uint32_t kCnsController = 1;
// Page numbers travel in dword 12. Dword 14 then holds the selector for the adapter page, or the
// drive index for the drive page.
constexpr uint32_t kAdapterPage = 0xE0;
constexpr uint32_t kAdapterPageSelector = 0x0D;
constexpr uint32_t kDrivePage = 0xE1;
constexpr uint32_t kMiReadDataStructure = 0x804;
// Occupies the top byte of dword 12 and leaves the low 16 bits for the controller id: id 1 gives
// 0x03000001.
constexpr uint32_t kMiControllerInformation = 0x03000000;

// The VORL controller's vendor pages, as much of them as is read; every
// number little-endian.
struct VorlAdapterPage {
    uint8_t rsvd0[24];
    uint16_t vendorId;
    uint16_t subVendorId;
    uint16_t deviceId;
    uint16_t subDeviceId;
    uint8_t rsvd32[32];
    char serialNumber[20];  ///< not terminated; ends at its first zero byte
    uint8_t rsvd84[84];
    uint16_t version[4];  ///< the firmware version A.B.C.D
};
static_assert(offsetof(VorlAdapterPage, vendorId) == 24 && offsetof(VorlAdapterPage, subDeviceId) == 30 &&
                  offsetof(VorlAdapterPage, serialNumber) == 64 && offsetof(VorlAdapterPage, version) == 168 &&
                  sizeof(VorlAdapterPage) == 176 && sizeof(VorlAdapterPage) <= kReplyBytes,
              "the adapter page as the controller lays it out");

struct VorlDrivePage {
    uint8_t rsvd0[4];
    uint8_t status;  ///< 0: a drive answers for the index asked for
    uint8_t rsvd5[99];
    uint16_t slotId;
};
static_assert(offsetof(VorlDrivePage, status) == 4 && offsetof(VorlDrivePage, slotId) == 104 &&
                  sizeof(VorlDrivePage) == 106 && sizeof(VorlDrivePage) <= kReplyBytes,
              "the drive page as the controller lays it out");

// NVMe-MI Controller Information, as libnvme declares it.
static_assert(offsetof(nvme_mi_read_ctrl_info, vid) == 8 && offsetof(nvme_mi_read_ctrl_info, ssid) == 14 &&
                  sizeof(nvme_mi_read_ctrl_info) == 32 && sizeof(nvme_mi_read_ctrl_info) <= kReplyBytes,
              "the NVMe-MI Controller Information data structure");

// The buffers come from malloc, so they must be released with free and not with the default
// delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using ReplyBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

void trace(const char* operation, const char* word, const CLogSite& site) {
    CLogger::GetInstance()->log(site, std::string("NVMEVORLLinuxAdapter::") + operation + "() " + word);
}

// Entry and exit trace lines of one operation, both naming the line where
// the operation placed its trace.
class Trace {
public:
    // A default argument is evaluated where the Trace is created. Building the site inside the
    // constructor would make every trace line name this place instead.
    explicit Trace(const char* operation, CLogSite site = CLogSite()) : m_operation(operation), m_site(site) {
        trace(m_operation, "Entering", m_site);
    }
    // Running in the destructor, the exit line appears on every return path, early failures
    // included.
    ~Trace() { trace(m_operation, "Exiting", m_site); }

private:
    // Only the pointer is kept, so the name must outlive the object; the operations pass string
    // literals.
    const char* m_operation;
    CLogSite m_site;
};

template <class T>
void logValue(const std::string& text, const T& value, CLogSite site = CLogSite()) {
    std::ostringstream line;
    line << text << value;
    CLogger::GetInstance()->log(site, line.str());
}

// One Identify text, full width and cleaned (identifyText), into a field one
// byte wider.
template <size_t width>
void copyIdentifyText(char* field, size_t fieldSize, const char (&reply)[width]) {
    const std::string text = identifyText(reinterpret_cast<const uint8_t*>(reply), width);
    size_t keep = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), keep);
    field[keep] = '\0';
}

// A zero-filled block with the fields a command sets.
nvme_passthru_cmd adminCommand(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw12, uint32_t cdw14) {
    nvme_passthru_cmd cmd;
    // Dwords 11, 13 and 15, the address and the length have no parameter here. They must start at
    // 0, or leftover stack bytes would be sent to the driver as part of the command.
    std::memset(&cmd, 0, sizeof cmd);
    cmd.opcode = opcode;
    cmd.nsid = nsid;
    cmd.cdw10 = cdw10;
    cmd.cdw12 = cdw12;
    cmd.cdw14 = cdw14;
    return cmd;
}

// Sends a command that reads one reply into a fresh buffer. The buffer comes
// back only when the command was delivered and completed with status 0; no
// other reply is looked at.
ReplyBuffer readReply(NVMEVORLLinuxAdapter& adapter, const std::string& path, nvme_passthru_cmd& cmd,
                      const char* mallocFailure) {
    ReplyBuffer buf(static_cast<uint8_t*>(std::malloc(kReplyBytes)));
    if (!buf) {
        LORP_LOG(mallocFailure);
        return buf;
    }
    // Bytes the device leaves unwritten then read as 0 instead of old heap content.
    std::memset(buf.get(), 0, kReplyBytes);
    cmd.addr = reinterpret_cast<uintptr_t>(buf.get());
    cmd.data_len = kReplyBytes;
    // Stays -1 when the node cannot be opened. The separate test for 0 is needed because
    // executeIOCTL also returns true for a command that completed with an NVMe error status.
    int32_t status = -1;
    bool ok = adapter.executeIOCTL(path, cmd, status) && status == 0;
    // The caller's block must not keep pointing at the buffer.
    cmd.addr = 0;
    // Callers test nothing but the buffer, so a failed command has to come back as null.
    if (!ok) buf.reset();
    return buf;
}

// A descriptor with its path record in one zero-filled allocation.
struct OwnedDescriptor {
    // Both parts share one heap block, so the path pointer inside the descriptor stays valid
    // exactly as long as the descriptor does.
    deviceDescriptor descriptor;
    rootPortDeviceDescriptor path;
};

// Descriptors serve as their records' handles until the process ends: they
// are kept here and released only at exit. Nothing reads them after the run
// that made their records.
std::vector<std::unique_ptr<OwnedDescriptor>>& keptDescriptors() {
    static std::vector<std::unique_ptr<OwnedDescriptor>> kept;
    return kept;
}

// A new zero-filled descriptor of the type, its path record attached; null
// when memory runs out.
deviceDescriptor* newDescriptor(uint32_t type) {
    std::unique_ptr<OwnedDescriptor> owned(new (std::nothrow) OwnedDescriptor());
    if (!owned) return nullptr;
    owned->descriptor.type = type;
    owned->descriptor.pathRecord = &owned->path;
    try {
        // If the vector cannot grow, the block is still owned by the local pointer and is freed on
        // return. Once stored, its address no longer changes: the vector moves the owning
        // pointers, not the blocks.
        keptDescriptors().push_back(std::move(owned));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &keptDescriptors().back()->descriptor;
}

// Releases a descriptor that got no place in the list.
void discardDescriptor(deviceDescriptor* descriptor) {
    auto& kept = keptDescriptors();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        // Compared by address, not by content. Erasing shifts only the owning pointers, so
        // descriptors already in a list or used as handles stay where they are.
        if (&(*it)->descriptor != descriptor) continue;
        kept.erase(it);
        return;
    }
}

// Copies a text into a fixed field, cut to fit and always terminated.
void copyText(char* field, size_t size, const std::string& text) {
    // A field of 10 bytes keeps at most 9 characters; a size of 0 is not allowed, since the
    // subtraction would wrap around.
    size_t keep = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), keep);
    field[keep] = '\0';
}

// An id text as the sysfs attribute gives it ("0x0a54"): hexadecimal with an
// optional 0x prefix; no number gives 0.
uint32_t hexId(const char* text) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 16);
    // When no digit was read, strtoull leaves end at the start of the text. "0x0a54" gives 0x0A54,
    // while an empty attribute gives 0.
    return end == text ? 0 : static_cast<uint32_t>(value);
}

// The lines a popen reader with a 256-byte line buffer gets from the output,
// each cut at its line end.
std::vector<std::string> listingLines(const std::string& output) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find('\n', pos);
        // At most 255 bytes per entry, the line end counted. A line of 300 characters comes back
        // as two entries, of 255 and 45 characters.
        size_t take = std::min<size_t>(end == std::string::npos ? output.size() - pos : end + 1 - pos, 255);
        std::string line = output.substr(pos, take);
        pos += take;
        lines.push_back(line.substr(0, line.find('\n')));
    }
    return lines;
}

std::string withoutBlanks(std::string text) {
    // Removes spaces inside the text as well as at its ends: "AB 12 " becomes "AB12". Other white
    // space stays.
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// A drive's outcome: status, message and reboot flag.
void setOutcome(CDeviceInfo* device, int status, const char* message, bool reboot = false) {
    // All three fields are set each time, so nothing from discovery, which marks each record as
    // successful, survives a failed update.
    device->setStatus(status);
    device->setErrorMsg(message);
    device->setRebootRequired(reboot);
}

// The part of an NVMe status that tells the outcome: status code type and
// status code. The do-not-retry and more bits do not change it.
uint32_t judgedStatus(uint32_t status) { return status & 0x7FF; }

// A payload image the download can send: not empty, whole dwords, and its
// size fits the 32-bit count the pieces are counted in.
bool validImageSize(off_t size) {
    // 4096 passes; 4098 fails because it is not a whole number of dwords. The upper limit comes
    // first in importance for writeBuffer, which narrows the size to 32 bits right after this
    // check.
    return size > 0 && size % 4 == 0 && static_cast<unsigned long long>(size) <= 0xFFFFFFFFull;
}

// Reads the whole file at its descriptor; false when fewer bytes arrive.
bool readWhole(int fd, uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        // One read may deliver less than asked, so the loop continues from what has arrived. An
        // interrupted call is repeated; a return of 0 means the file ended before the expected
        // size and counts as failure.
        ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// Issues one download piece on the open node; anything but status 0 is
// logged under the routine's name and gives false.
bool sendPiece(os::IDeviceIo& io, int fd, nvme_passthru_cmd& cmd, const std::string& routine,
               CLogSite site = CLogSite()) {
    int ret = io.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    // Saved at once, because the logging below may change errno. It tells something only for a
    // negative return; a positive one is the NVMe status itself.
    int err = errno;
    if (ret == 0) return true;
    logValue(routine + ": ioctl return value = ", ret, site);
    logValue(routine + ": error on ioctl ", err, site);
    return false;
}

}  // namespace

NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter()"); }

NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter()"); }

// Opens the node, sends one admin command and closes the node again. True means the command was
// delivered, not that it succeeded: a positive ioctl result is the drive's NVMe status and reaches
// the caller through status. If the open fails, status is left untouched, so callers preset it.
bool NVMEVORLLinuxAdapter::executeIOCTL(std::string devicePath, nvme_passthru_cmd& cmd, int32_t& status) {
    Trace t("executeIOCTL");
    os::IDeviceIo& io = os::deviceIo();
    int fd = io.open(devicePath.c_str(), O_RDWR);
    if (fd < 0) {
        logValue("executeIOCTL: error on open ", errno);
        return false;
    }
    int ret = io.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
    // Taken before the log calls and the close, any of which could overwrite errno.
    int err = errno;
    status = ret;
    logValue("executeIOCTL: ioctl return value = ", ret);
    logValue("executeIOCTL: cmd result ", cmd.result);
    if (ret < 0) {
        logValue("executeIOCTL: ioctl return value = ", ret);
        logValue("executeIOCTL: error on ioctl ", err);
        logValue("executeIOCTL: cmd result ", cmd.result);
    }
    io.close(fd);
    return ret >= 0;
}

bool NVMEVORLLinuxAdapter::getCtrlAdapaterInfo(std::string devicePath, deviceDescriptor* descriptor) {
    Trace t("getCtrlAdapaterInfo");
    nvme_passthru_cmd cmd = adminCommand(kOpVorlPage, 0, kReplyBytes / 4, kAdapterPage, kAdapterPageSelector);
    ReplyBuffer buf = readReply(*this, devicePath, cmd, "getCtrlAdapaterInfo: malloc failure ");
    if (!buf) return false;

    VorlAdapterPage page;
    std::memcpy(&page, buf.get(), sizeof page);
    descriptor->vendorId = le16toh(page.vendorId);
    descriptor->subVendorId = le16toh(page.subVendorId);
    descriptor->deviceId = le16toh(page.deviceId);
    descriptor->subDeviceId = le16toh(page.subDeviceId);
    std::string serial(page.serialNumber, sizeof page.serialNumber);
    LORP_LOG("getCtrlAdapaterInfo: serial number = " + serial.substr(0, serial.find('\0')));
    std::snprintf(descriptor->fwRevision, sizeof descriptor->fwRevision, "%d.%d.%d.%d", le16toh(page.version[0]),
                  le16toh(page.version[1]), le16toh(page.version[2]), le16toh(page.version[3]));
    LORP_LOG(std::string("getCtrlAdapaterInfo: Firmware revision = ") + descriptor->fwRevision);
    return true;
}

bool NVMEVORLLinuxAdapter::getPhysicalDeviceInfoCmd(std::string devicePath, uint32_t driveIndex,
                                                    uint16_t& slotId, uint32_t& commandStatus) {
    Trace t("getPhysicalDeviceInfoCmd");
    slotId = 0xFFFF;
    nvme_passthru_cmd cmd = adminCommand(kOpVorlPage, 0, kReplyBytes / 4, kDrivePage, driveIndex);
    ReplyBuffer buf = readReply(*this, devicePath, cmd, "getPhysicalDeviceInfoCmd: malloc failure");
    if (!buf) return false;

    VorlDrivePage page;
    std::memcpy(&page, buf.get(), sizeof page);
    unsigned pageStatus = page.status;
    if (pageStatus != 0) {
        logValue("getPhysicalDeviceInfoCmd: Non-Zero command status ", pageStatus);
        return false;
    }
    slotId = le16toh(page.slotId);
    commandStatus = 0;
    std::ostringstream line;
    line << "getPhysicalDeviceInfoCmd(): cmdHeaderStatus = " << pageStatus
         << "getPhysicalDeviceInfoCmd: SlotID = " << slotId;
    LORP_LOG(line.str());
    return true;
}

bool NVMEVORLLinuxAdapter::sendCtrlIdentifyCmd(nvme_passthru_cmd& cmd, std::string devicePath,
                                               deviceDescriptor* descriptor) {
    Trace t("sendCtrlIdentifyCmd");
    ReplyBuffer buf = readReply(*this, devicePath, cmd, "sendCtrlIdentifyCmd: malloc failure");
    if (!buf) return false;

    static_assert(sizeof(nvme_id_ctrl) == kReplyBytes, "the reply is one Identify Controller block");
    nvme_id_ctrl id;
    std::memcpy(&id, buf.get(), sizeof id);
    copyIdentifyText(descriptor->serialNumber, sizeof descriptor->serialNumber, id.sn);
    copyIdentifyText(descriptor->modelNumber, sizeof descriptor->modelNumber, id.mn);
    descriptor->controllerId = le16toh(id.cntlid);
    if (descriptor->type != DESC_VORL_CONTROLLER) {
        copyIdentifyText(descriptor->fwRevision, 9, id.fr);
        LORP_LOG(std::string("sendCtrlIdentifyCmd: firmware revision = ") + descriptor->fwRevision);
    }
    LORP_LOG(std::string("sendCtrlIdentifyCmd: modelNumber = ") + descriptor->modelNumber);
    LORP_LOG(std::string("sendCtrlIdentifyCmd: serialNumber = ") + descriptor->serialNumber);
    return true;
}

bool NVMEVORLLinuxAdapter::sendRootPortCtrlIdentifyCmd(std::string devicePath, deviceDescriptor* descriptor) {
    Trace t("sendRootPortCtrlIdentifyCmd");
    nvme_passthru_cmd cmd = adminCommand(kOpIdentify, 0, kCnsController, 0, 0);
    return sendCtrlIdentifyCmd(cmd, devicePath, descriptor);
}

bool NVMEVORLLinuxAdapter::sendVorlPdCtrlIdentifyCmd(std::string devicePath, uint16_t slotId,
                                                     deviceDescriptor* descriptor) {
    Trace t("sendVorlPdCtrlIdentifyCmd");
    // The tunnel takes the slot where a direct command has the namespace id, and the inner opcode
    // in dword 14; dword 10 keeps its Identify meaning.
    nvme_passthru_cmd cmd = adminCommand(kOpVorlTunnelIn, slotId, kCnsController, 0, kOpIdentify);
    return sendCtrlIdentifyCmd(cmd, devicePath, descriptor);
}

bool NVMEVORLLinuxAdapter::sendPDNvmeReadDataStrutureCmd(std::string devicePath, uint16_t slotId,
                                                         deviceDescriptor* descriptor) {
    Trace t("sendPDNvmeReadDataStrutureCmd");
    nvme_passthru_cmd cmd = adminCommand(kOpVorlTunnelIn, slotId, kMiReadDataStructure,
                                         kMiControllerInformation | descriptor->controllerId, kOpNvmeMiReceive);
    ReplyBuffer buf = readReply(*this, devicePath, cmd, "sendPDNvmeReadDataStrutureCmd: malloc failure");
    if (!buf) return false;

    nvme_mi_read_ctrl_info info;
    std::memcpy(&info, buf.get(), sizeof info);
    descriptor->vendorId = le16toh(info.vid);
    descriptor->deviceId = le16toh(info.did);
    descriptor->subVendorId = le16toh(info.ssvid);
    descriptor->subDeviceId = le16toh(info.ssid);
    return true;
}

// True says only that the commit reached the device. The caller must still judge status, which
// holds the NVMe result and is unchanged when false is returned.
bool NVMEVORLLinuxAdapter::firmwareActivate(std::string devicePath, nvme_passthru_cmd& cmd, uint32_t& status) {
    Trace t("firmwareActivate");
    int32_t result = -1;
    if (!executeIOCTL(devicePath, cmd, result)) return false;
    status = static_cast<uint32_t>(result);
    return true;
}

void NVMEVORLLinuxAdapter::DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& devices) {
    Trace t("DiscoverVorlCtrlDevices");
    std::vector<deviceDescriptor*> descriptors;
    // The order matters: the second step looks for descriptors that the first marked as
    // controllers, and the third makes records from whatever both left in the list.
    enumerateRootPortAttachedNVMEControllers(descriptors);
    enumerateVorlCtrlPhysicalDevices(descriptors);
    setDeviceInfo(descriptors, devices);
}

void NVMEVORLLinuxAdapter::enumerateRootPortAttachedNVMEControllers(std::vector<deviceDescriptor*>& descriptors) {
    Trace t("enumerateRootPortAttachedNVMEControllers");
    getStorageControllersDevicePathList(descriptors);
    setRootPortAttachedDeviceDescriptor(descriptors);
}

bool NVMEVORLLinuxAdapter::getNVMEMountedDevices(std::vector<std::string>& names) {
    Trace t("getNVMEMountedDevices");
    std::string output;
    // The patterns end right after the number, so controller nodes such as nvme0 or nvme12 are
    // listed, but namespaces such as nvme0n1 are not. Numbers go up to 99.
    if (os::shell().capture("ls -a /dev | grep -i -e 'nvme[0-9]$' -e 'nvme[1-9][0-9]$' 2>&1", output) == -1) {
        logValue("getNVMEMountedDevices: error on popen ", errno);
        return false;
    }
    bool found = false;
    for (const std::string& name : listingLines(output)) {
        LORP_LOG("getNVMEMountedDevices: Adding device to list " + name);
        names.push_back(name);
        found = true;
    }
    return found;
}

// Reads a small text file and keeps its first line, without the line end. A file that does not fit
// gives false instead of a cut text; the buffer may then already hold part of it.
bool NVMEVORLLinuxAdapter::readFileContents(const char* path, char* buffer, size_t size) {
    Trace t("readFileContents");
    // With size 0 the length passed to fread would wrap around to a huge value.
    if (size == 0) return false;
    FILE* file = std::fopen(os::files().resolve(path).c_str(), "rb");
    if (file == nullptr) return false;
    // Sysfs reports 4096 bytes for every attribute: the read is bounded by the
    // buffer, and the file must end within it.
    struct stat st;
    bool ok = ::fstat(fileno(file), &st) == 0;
    if (ok) {
        size_t got = std::fread(buffer, 1, size - 1, file);
        buffer[got] = '\0';
        // A read that exactly fills the buffer has not met the end of the file yet, so one more
        // byte is tried. A 50-byte buffer thus accepts 49 characters and refuses 50.
        ok = !std::ferror(file) && (std::feof(file) || std::fgetc(file) == EOF) && !std::ferror(file);
        if (ok) {
            char* newline = static_cast<char*>(std::memchr(buffer, '\n', got));
            // The address becomes part of a directory path, where a trailing line end would make
            // every later open fail.
            if (newline != nullptr) *newline = '\0';
        }
    }
    std::fclose(file);
    return ok;
}

void NVMEVORLLinuxAdapter::getStorageControllersDevicePathList(std::vector<deviceDescriptor*>& descriptors) {
    Trace t("getStorageControllersDevicePathList");
    std::vector<std::string> names;
    if (!getNVMEMountedDevices(names) || names.empty()) {
        LORP_LOG("getStorageControllersDevicePathList: No mounted nvme devices found");
        return;
    }
    // The order fixes the meaning of ids[0] to ids[3] below; change both together.
    static const char* const kIdFiles[] = {"vendor", "subsystem_vendor", "device", "subsystem_device"};
    for (const std::string& name : names) {
        const std::string devicePath = "/dev/" + name;
        const std::string addressFile = "/sys/class/nvme/" + name + "/address";
        char address[100] = {};
        // A controller whose address or ids cannot be read is left out, and the search goes on
        // with the next name.
        if (!readFileContents(addressFile.c_str(), address, sizeof address)) {
            LORP_LOG("getStorageControllersDevicePathList(): Faild to read contents of " + addressFile);
            continue;
        }
        const std::string pciDir = std::string("/sys/bus/pci/devices/") + address;
        char ids[4][50] = {};
        bool read = true;
        for (size_t i = 0; i < 4 && read; ++i)
            read = readFileContents((pciDir + "/" + kIdFiles[i]).c_str(), ids[i], sizeof ids[i]);
        if (!read) {
            LORP_LOG("getStorageControllersDevicePathList(): Faild to read PCI details from " + pciDir);
            continue;
        }
        // Every node starts as a root port drive. setRootPortAttachedDeviceDescriptor changes the
        // type once the node answers as a VORL controller.
        deviceDescriptor* d = newDescriptor(DESC_ROOT_PORT_DRIVE);
        if (d == nullptr) continue;
        copyText(d->pathRecord->devicePath, sizeof d->pathRecord->devicePath, devicePath);
        d->vendorId = hexId(ids[0]);
        d->subVendorId = hexId(ids[1]);
        d->deviceId = hexId(ids[2]);
        d->subDeviceId = hexId(ids[3]);
        descriptors.push_back(d);
    }
}

void NVMEVORLLinuxAdapter::setRootPortAttachedDeviceDescriptor(std::vector<deviceDescriptor*>& descriptors) {
    Trace t("setRootPortAttachedDeviceDescriptor");
    for (deviceDescriptor* d : descriptors) {
        if (d->type != DESC_ROOT_PORT_DRIVE && d->type != DESC_VORL_CONTROLLER) continue;
        const std::string devicePath = d->pathRecord->devicePath;
        if (getCtrlAdapaterInfo(devicePath, d)) {
            // Must be set before the Identify below, which decides by the type whether to take the
            // firmware revision from its reply.
            d->type = DESC_VORL_CONTROLLER;
            LORP_LOG("NVMEVORLLinuxAdapter::setRootPortAttachedDeviceInfo() Found a VORL device !!!");
        }
        // A failed Identify is only logged. The descriptor stays in the list, its texts as they
        // were, and can still become a record.
        if (!sendRootPortCtrlIdentifyCmd(devicePath, d))
            LORP_LOG("NVMEVORLLinuxAdapter::setRootPortAttachedDeviceInfo() ctrl identify command failed !!!");
    }
}

void NVMEVORLLinuxAdapter::enumerateVorlCtrlPhysicalDevices(std::vector<deviceDescriptor*>& descriptors) {
    Trace t("enumerateVorlCtrlPhysicalDevices");
    // Only the controllers present now: the drives appended below are not visited.
    const size_t controllers = descriptors.size();
    // Indexes are used because the called method appends to this same vector, which would
    // invalidate iterators.
    for (size_t i = 0; i < controllers; ++i)
        if (descriptors[i]->type == DESC_VORL_CONTROLLER) addVORLPDToDeviceDescList(descriptors, descriptors[i]->pathRecord);
}

// Asks one controller for its drives at index 0 and 1 and appends those that answer both the
// Identify and the PCI id request. A failure at one index does not stop the other.
void NVMEVORLLinuxAdapter::addVORLPDToDeviceDescList(std::vector<deviceDescriptor*>& descriptors,
                                                     rootPortDeviceDescriptor* vorl) {
    Trace t("addVORLPDToDeviceDescList");
    const std::string devicePath = vorl->devicePath;
    for (uint32_t index = 0; index < 2; ++index) {
        uint16_t slotId = 0xFFFF;
        uint32_t commandStatus = 1;
        if (!getPhysicalDeviceInfoCmd(devicePath, index, slotId, commandStatus) || commandStatus != 0) {
            LORP_LOG("addVORLPDToDeviceDescList(): getPhysicalDeviceInfoCmd returned false");
            continue;
        }
        deviceDescriptor* d = newDescriptor(DESC_VORL_DRIVE);
        if (d == nullptr) continue;
        // The drive has no node of its own, so it gets the controller's path; only the slot number
        // tells the two drives apart.
        copyText(d->pathRecord->devicePath, sizeof d->pathRecord->devicePath, devicePath);
        d->pathRecord->slotId = slotId;
        // Identify goes first, since the second command uses the controller id it stores. Both are
        // sent in any case, and the drive is kept only if both succeeded.
        bool identified = sendVorlPdCtrlIdentifyCmd(devicePath, slotId, d);
        bool idsRead = sendPDNvmeReadDataStrutureCmd(devicePath, slotId, d);
        if (identified && idsRead)
            descriptors.push_back(d);
        else
            discardDescriptor(d);
    }
}

void NVMEVORLLinuxAdapter::setDeviceInfo(std::vector<deviceDescriptor*>& descriptors,
                                         std::vector<CDeviceInfo*>& devices) {
    Trace t("setDeviceInfo");
    for (deviceDescriptor* d : descriptors) {
        // The controller served only as the way to its drives; it gets no record and is therefore
        // never updated.
        if (d->type == DESC_VORL_CONTROLLER) continue;
        CDeviceInfo* device = new (std::nothrow) CDeviceInfo();
        if (device == nullptr) continue;
        const std::string fwRevision = CStringUtils::trim_string(d->fwRevision);
        const std::string serialNumber = withoutBlanks(d->serialNumber);
        const std::string modelNumber = CStringUtils::trim_string(d->modelNumber);
        LORP_LOG("setDeviceInfo: modelNumber = " + modelNumber);
        LORP_LOG("setDeviceInfo: serialNumber = " + serialNumber);
        LORP_LOG("setDeviceInfo: fwRevision = " + fwRevision);
        // Has to precede setBasicDeviceInfo, which reads these ids back to find the marketing
        // name.
        device->setPCIInfo(d->deviceId, d->subDeviceId, d->vendorId, d->subVendorId);
        device->setEnumId("Serial Number: " + serialNumber);
        setBasicDeviceInfo(device, modelNumber, kFirmwareComponentType);
        device->setVersion(fwRevision);
        // The record only borrows the descriptor, which keptDescriptors holds until exit. The
        // update casts this handle back to reach node and slot.
        device->setDeviceHandle(d);
        device->setStatus(DEVICE_STATUS_SUCCESS);
        devices.push_back(device);
    }
}

// Discovers, filters and updates in one call. Returns 1 when at least one drive was updated and 0
// otherwise, so a mixed outcome also gives 1; the outcome of each drive is in its record. One
// failed drive does not stop the rest.
int NVMEVORLLinuxAdapter::UpdateVorlCtrlDevices(std::string& payload, std::vector<CDeviceInfo*>& devices) {
    Trace t("UpdateVorlCtrlDevices");
    DiscoverVorlCtrlDevices(devices);
    if (devices.empty()) {
        LORP_LOG("UpdateVorlCtrlDevices: No NVME/VORL devices discovered");
        return 0;
    }
    if (!FilterSupportedDeviceInfo(devices)) {
        LORP_LOG("UpdateVorlCtrlDevices: No device match with package.xml");
        return 0;
    }
    LORP_LOG("UpdateVorlCtrlDevices: Filtering of devices from package xml successful");

    int result = 0;
    for (CDeviceInfo* device : devices) {
        auto* d = static_cast<deviceDescriptor*>(device->getDeviceHandle());
        nvme_passthru_cmd download;
        nvme_passthru_cmd commit;
        std::memset(&download, 0, sizeof download);
        std::memset(&commit, 0, sizeof commit);
        const std::string devicePath = d->pathRecord->devicePath;
        if (d->type == DESC_VORL_DRIVE) {
            download.opcode = kOpVorlTunnelOut;
            // Slot instead of namespace id, as in the tunnelled reads; the download and the commit
            // must name the same slot.
            download.nsid = d->pathRecord->slotId;
            download.cdw14 = kOpFirmwareDownload;
            commit.opcode = kOpVorlTunnelOut;
            commit.nsid = d->pathRecord->slotId;
            commit.cdw14 = kOpFirmwareCommit;
            // The marker asks for activation at the next reset; looked for
            // anew for each drive, its content is not read.
            // Only a regular file counts (a FIFO would block the run).
            int marker = os::openRegularFile("CA1");
            commit.cdw10 = marker >= 0 ? kCommitActivateAtReset : kCommitActivateNow;
            if (marker >= 0) ::close(marker);
        } else {
            download.opcode = kOpFirmwareDownload;
            commit.opcode = kOpFirmwareCommit;
            commit.cdw10 = kCommitActivateNow;
        }

        // Without a complete download there is nothing to commit, so the drive is marked as failed
        // and the commit is skipped.
        if (!writeBuffer(devicePath.c_str(), download, payload)) {
            setOutcome(device, DEVICE_STATUS_FAILED, kFailedToUpdateFirmware);
            LORP_LOG("UpdateVorlCtrlDevices: writeBuffer failed for " + devicePath);
            continue;
        }
        uint32_t status = 0;
        if (!firmwareActivate(devicePath, commit, status)) {
            setOutcome(device, DEVICE_STATUS_FAILED, kFailedToActivateFirmware);
            LORP_LOG("UpdateVorlCtrlDevices: Failed to activate firmware for " + devicePath);
            continue;
        }
        // Status 0 after this kind of commit still needs a restart, but the table in
        // setPDFirmwareActivationStatus gives no reboot flag for status 0. That is why the case is
        // handled here; other statuses go through the table.
        if (commit.cdw10 == kCommitActivateAtReset && judgedStatus(status) == 0)
            setOutcome(device, DEVICE_STATUS_SUCCESS, kFirmwareUpdateSuccessful, true);
        else
            setPDFirmwareActivationStatus(device, status, devicePath);
        if (device->getStatus() == DEVICE_STATUS_SUCCESS) result = 1;
    }
    return result;
}

// Turns the commit's NVMe status into the record's result, message and reboot flag. Statuses that
// only ask for a reset count as success with the reboot flag set; a status not in the table is a
// failure.
void NVMEVORLLinuxAdapter::setPDFirmwareActivationStatus(CDeviceInfo* device, uint32_t status,
                                                         std::string devicePath) {
    Trace t("setPDFirmwareActivationStatus");
    struct Row {
        uint32_t status;
        int result;
        bool reboot;
        const char* message;
        const char* line;
    };
    // Statuses are listed without their upper bits, because the search compares judged values:
    // 0x410B is looked up as 0x10B and means success with a reboot. A row without a log line logs
    // nothing.
    static const Row kRows[] = {
        {0x000, DEVICE_STATUS_SUCCESS, false, kFirmwareUpdateSuccessful, nullptr},
        {0x106, DEVICE_STATUS_FAILED, false, "ERROR: Invalid firmware slot",
         "setPDFirmwareActivationStatus: Firmware Activate failed with invalid firmware slot for "},
        {0x107, DEVICE_STATUS_FAILED, false, "ERROR: Invalid firmware image",
         "setPDFirmwareActivationStatus: Firmware Activate failed with invalid firmware image for "},
        {0x10B, DEVICE_STATUS_SUCCESS, true, kFirmwareUpdateSuccessful,
         "setPDFirmwareActivationStatus: Firmware Activate requires conventional reset for "},
        {0x110, DEVICE_STATUS_SUCCESS, true, kFirmwareUpdateSuccessful,
         "setPDFirmwareActivationStatus: Firmware Activate requires NVM Subsystem reset for "},
        {0x111, DEVICE_STATUS_SUCCESS, true, kFirmwareUpdateSuccessful,
         "setPDFirmwareActivationStatus: Firmware Activate requires reset for "},
        {0x113, DEVICE_STATUS_FAILED, false,
         "ERROR: The downloaded image is prohibited from the activation by the controller",
         "setPDFirmwareActivationStatus: Firmware Activation is prohibited by the controller for "},
        {0x114, DEVICE_STATUS_FAILED, false, "ERROR: The firmware image hass Overlapping Range",
         "setPDFirmwareActivationStatus: Firmware Activate failed since firmware image has overlapping range for "},
        {0x11E, DEVICE_STATUS_FAILED, false, kFailedToActivateFirmware,
         "setPDFirmwareActivationStatus: Firmware Activate failed for "},
    };
    static const Row kOther = {0, DEVICE_STATUS_FAILED, false, kFailedToActivateFirmware,
                               "setPDFirmwareActivationStatus: Firmware Activate Some other error occurred for "};
    // The fallback stands unless a row matches. No status appears twice in the table, so searching
    // on after a match changes nothing.
    const Row* row = &kOther;
    for (const Row& r : kRows)
        if (r.status == judgedStatus(status)) row = &r;
    setOutcome(device, row->result, row->message, row->reboot);
    if (row->line != nullptr) LORP_LOG(row->line + devicePath);
}

// Gives zeroed memory starting on a page boundary, or null. The caller owns it and must release it
// with free.
void* NVMEVORLLinuxAdapter::alignedAlloc(size_t size) {
    void* buffer = nullptr;
    int err = ::posix_memalign(&buffer, static_cast<size_t>(::sysconf(_SC_PAGESIZE)), size);
    if (err != 0) {
        logValue("alignedAlloc: error on posix_memalign ", err);
        return nullptr;
    }
    std::memset(buffer, 0, size);
    return buffer;
}

// Sends the image to one drive in pieces. The caller has set opcode, nsid and dword 14, which stay
// the same throughout; address, length and dwords 10 and 11 are rewritten for each piece. The
// whole file is read before the node is opened, so an unreadable image never leaves a drive with
// half a download.
bool NVMEVORLLinuxAdapter::writeBuffer(const char* devicePath, nvme_passthru_cmd& cmd, std::string payload) {
    Trace t("writeBuffer");
    // Only a regular file is read as the image: a FIFO would block the run.
    int image = os::openRegularFile(payload);
    if (image < 0) {
        logValue("writeBuffer: error on open() payload path ", errno);
        return false;
    }
    struct stat st;
    if (::fstat(image, &st) != 0) {
        logValue("writeBuffer: error on stat ", errno);
        ::close(image);
        return false;
    }
    if (!validImageSize(st.st_size)) {
        logValue("writeBuffer: Invalid payload size ", static_cast<long long>(st.st_size));
        ::close(image);
        return false;
    }
    const uint32_t size = static_cast<uint32_t>(st.st_size);
    struct FreeBuffer {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, FreeBuffer> buffer(alignedAlloc(size));
    if (!buffer) {
        LORP_LOG("Memory allocation failure");
        ::close(image);
        return false;
    }
    auto* bytes = static_cast<uint8_t*>(buffer.get());
    if (!readWhole(image, bytes, size)) {
        logValue("writeBuffer: error on read ", errno);
        ::close(image);
        return false;
    }
    os::IDeviceIo& io = os::deviceIo();
    int fd = io.open(devicePath, O_RDWR);
    if (fd < 0) {
        logValue("writeBuffer: error on open() device path ", errno);
        ::close(image);
        return false;
    }
    bool ok = true;
    unsigned writes = 0;
    // A 10240-byte image goes out as 4096, 4096 and 2048 bytes, so three writes are logged. The
    // offset never passes size, hence it cannot wrap around.
    for (uint32_t offset = 0; offset < size;) {
        const uint32_t piece = std::min(kPieceBytes, size - offset);
        cmd.addr = reinterpret_cast<uintptr_t>(bytes + offset);
        cmd.data_len = piece;
        // The length is given in dwords less one and the offset in dwords. In that example the
        // last piece has 2048 / 4 - 1 = 511 in dword 10 and 8192 / 4 = 2048 in dword 11.
        cmd.cdw10 = piece / 4 - 1;
        cmd.cdw11 = offset / 4;
        ++writes;
        if (!sendPiece(io, fd, cmd, "writeBuffer")) {
            ok = false;
            break;
        }
        offset += piece;
    }
    // The block must not keep pointing at the buffer released below.
    cmd.addr = 0;
    if (ok) logValue("writeBuffer: no of writes = ", writes);
    io.close(fd);
    ::close(image);
    return ok;
}

// Sends an image through the tunnel to the slot in the handle. Unlike writeBuffer it reads while
// sending, with a single piece in memory, so a read error can come after earlier pieces have gone
// out.
bool NVMEVORLLinuxAdapter::ctrlWriteBuffer(vorlDeviceiHandle* handle, std::string payload) {
    Trace t("ctrlWriteBuffer");
    FILE* image = os::openRegularStream(payload);
    if (image == nullptr) {
        logValue("ctrlWriteBuffer: error on fopen ", errno);
        return false;
    }
    struct stat st;
    if (::fstat(fileno(image), &st) != 0) {
        logValue("ctrlWriteBuffer: error on stat ", errno);
        std::fclose(image);
        return false;
    }
    std::unique_ptr<uint8_t, FreeDeleter> buffer(static_cast<uint8_t*>(std::malloc(kPieceBytes)));
    if (!buffer) {
        LORP_LOG("ctrlWriteBuffer(): malloc failure");
        std::fclose(image);
        return false;
    }
    os::IDeviceIo& io = os::deviceIo();
    int fd = io.open(handle->devicePath, O_RDWR);
    if (fd < 0) {
        logValue("ctrlWriteBuffer: error on open ", errno);
        std::fclose(image);
        return false;
    }
    bool ok = true;
    uint64_t offset = 0;
    for (;;) {
        // Cleared on every round, so that a short last piece is followed by zeros and not by the
        // tail of the piece before it.
        std::memset(buffer.get(), 0, kPieceBytes);
        size_t got = std::fread(buffer.get(), 1, kPieceBytes, image);
        if (got == 0) {
            // fread returns 0 both at the end of the file and on an error; only the end counts as
            // success.
            ok = std::feof(image) != 0;
            LORP_LOG(ok ? "ctrlWriteBuffer: end of file" : "ctrlWriteBuffer: fread failure");
            break;
        }
        // Whole pieces only: a short last piece goes out padded with zeros.
        nvme_passthru_cmd cmd = adminCommand(kOpVorlTunnelOut, handle->slotId, kPieceBytes / 4 - 1, 0,
                                             kOpFirmwareDownload);
        // Since each piece has the full length, a 10240-byte file takes three pieces at dword
        // offsets 0, 1024 and 2048, the last with 2048 bytes of padding.
        cmd.cdw11 = static_cast<uint32_t>(offset / 4);
        cmd.addr = reinterpret_cast<uintptr_t>(buffer.get());
        cmd.data_len = kPieceBytes;
        if (!sendPiece(io, fd, cmd, "ctrlWriteBuffer")) {
            ok = false;
            break;
        }
        offset += kPieceBytes;
    }
    io.close(fd);
    std::fclose(image);
    return ok;
}
