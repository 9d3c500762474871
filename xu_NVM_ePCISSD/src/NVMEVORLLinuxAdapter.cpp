#include "NVMEVORLLinuxAdapter.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "Logger.h"
#include "OsServices.h"
#include "StringUtils.h"

namespace {

constexpr uint32_t kReplyBytes = 4096;

constexpr uint8_t kOpIdentify = 0x06;
constexpr uint8_t kOpVorlPage = 0xE2;
constexpr uint8_t kOpVorlTunnelIn = 0xC2;
constexpr uint8_t kOpNvmeMiReceive = 0x1E;

constexpr uint32_t kCnsController = 1;
constexpr uint32_t kAdapterPage = 0xE0;
constexpr uint32_t kAdapterPageSelector = 0x0D;
constexpr uint32_t kDrivePage = 0xE1;
constexpr uint32_t kMiReadDataStructure = 0x804;
constexpr uint32_t kMiControllerInformation = 0x03000000;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using ReplyBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

void trace(const char* operation, const char* word) {
    LORP_LOG(std::string("NVMEVORLLinuxAdapter::") + operation + "() " + word);
}

// Entry and exit trace lines of one operation.
class Trace {
public:
    explicit Trace(const char* operation) : m_operation(operation) { trace(m_operation, "Entering"); }
    ~Trace() { trace(m_operation, "Exiting"); }

private:
    const char* m_operation;
};

template <class T>
void logValue(const std::string& text, const T& value) {
    std::ostringstream line;
    line << text << value;
    LORP_LOG(line.str());
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One Identify text, full width, trimmed, into a field one byte wider.
void copyIdentifyText(char* field, size_t fieldSize, const uint8_t* reply, size_t width) {
    std::string text = CStringUtils::trim_string(std::string(reinterpret_cast<const char*>(reply), width));
    size_t keep = std::min(text.size(), fieldSize - 1);
    std::memcpy(field, text.data(), keep);
    field[keep] = '\0';
}

// A zero-filled block with the fields a command sets.
nvme_passthru_cmd adminCommand(uint8_t opcode, uint32_t nsid, uint32_t cdw10, uint32_t cdw12, uint32_t cdw14) {
    nvme_passthru_cmd cmd;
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
    std::memset(buf.get(), 0, kReplyBytes);
    cmd.addr = reinterpret_cast<uintptr_t>(buf.get());
    cmd.data_len = kReplyBytes;
    int32_t status = -1;
    bool ok = adapter.executeIOCTL(path, cmd, status) && status == 0;
    // The caller's block must not keep pointing at the buffer.
    cmd.addr = 0;
    if (!ok) buf.reset();
    return buf;
}

}  // namespace

NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter()"); }

NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter()"); }

// Discovery and the update find no drive until they are built on the commands below.
void NVMEVORLLinuxAdapter::DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& /*devices*/) {}

int NVMEVORLLinuxAdapter::UpdateVorlCtrlDevices(std::string& /*payload*/, std::vector<CDeviceInfo*>& devices) {
    DiscoverVorlCtrlDevices(devices);
    if (devices.empty()) {
        LORP_LOG("UpdateVorlCtrlDevices: No NVME/VORL devices discovered");
        return 0;
    }
    return 0;
}

bool NVMEVORLLinuxAdapter::executeIOCTL(std::string devicePath, nvme_passthru_cmd& cmd, int32_t& status) {
    Trace t("executeIOCTL");
    os::IDeviceIo& io = os::deviceIo();
    int fd = io.open(devicePath.c_str(), O_RDWR);
    if (fd < 0) {
        logValue("executeIOCTL: error on open ", errno);
        return false;
    }
    int ret = io.ioctl(fd, NVME_IOCTL_ADMIN_CMD, &cmd);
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

    const uint8_t* page = buf.get();
    descriptor->vendorId = le16(page + 24);
    descriptor->subVendorId = le16(page + 26);
    descriptor->deviceId = le16(page + 28);
    descriptor->subDeviceId = le16(page + 30);
    std::string serial(reinterpret_cast<const char*>(page + 64), 20);
    LORP_LOG("getCtrlAdapaterInfo: serial number = " + serial.substr(0, serial.find('\0')));
    std::snprintf(descriptor->fwRevision, sizeof descriptor->fwRevision, "%d.%d.%d.%d", le16(page + 168),
                  le16(page + 170), le16(page + 172), le16(page + 174));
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

    unsigned pageStatus = buf.get()[4];
    if (pageStatus != 0) {
        logValue("getPhysicalDeviceInfoCmd: Non-Zero command status ", pageStatus);
        return false;
    }
    slotId = le16(buf.get() + 104);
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

    const uint8_t* id = buf.get();
    copyIdentifyText(descriptor->serialNumber, sizeof descriptor->serialNumber, id + 4, 20);
    copyIdentifyText(descriptor->modelNumber, sizeof descriptor->modelNumber, id + 24, 40);
    descriptor->controllerId = le16(id + 78);
    if (descriptor->type != DESC_VORL_CONTROLLER) {
        copyIdentifyText(descriptor->fwRevision, 9, id + 64, 8);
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

    const uint8_t* info = buf.get();
    descriptor->vendorId = le16(info + 8);
    descriptor->deviceId = le16(info + 10);
    descriptor->subVendorId = le16(info + 12);
    descriptor->subDeviceId = le16(info + 14);
    return true;
}

bool NVMEVORLLinuxAdapter::firmwareActivate(std::string devicePath, nvme_passthru_cmd& cmd, uint32_t& status) {
    Trace t("firmwareActivate");
    int32_t result = -1;
    if (!executeIOCTL(devicePath, cmd, result)) return false;
    status = static_cast<uint32_t>(result);
    return true;
}
