// Simulated NVMe controllers behind the Linux admin passthrough ioctl: drives
// on root ports and the VORL boot-storage controller with the drives in its
// bays. One Bus answers NVME_IOCTL_ADMIN_CMD for every controller node, records
// each command with its fields and checks that the program left zero what it
// must leave zero. The same Bus serves the in-process tests (through
// SimDeviceIo) and the umockdev ioctl handler of the simulated server.
#pragma once

#include <sys/ioctl.h>  // before the kernel header, which uses _IOWR
#include <linux/nvme_ioctl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nvmesim {

/// NVMe status values as the Linux driver returns them (SCT in bits 10:8,
/// SC in 7:0, DNR bit 14).
constexpr int kStatusInvalidOpcode = 0x4001;
constexpr int kStatusInvalidField = 0x4002;
constexpr int kStatusInvalidNamespace = 0x400B;
constexpr int kStatusInvalidFirmwareImage = 0x4107;
constexpr int kStatusOverlappingRange = 0x4114;

/// The largest Firmware Image Download piece the program may send.
constexpr uint32_t kMaxDownloadPiece = 4096;

struct PciIds {
    uint16_t vendor = 0;
    uint16_t device = 0;
    uint16_t subVendor = 0;
    uint16_t subDevice = 0;
};

/// What a command completes with instead of its normal answer.
struct Outcome {
    int status = 0;  ///< NVMe status the ioctl returns (when err is 0)
    int err = 0;     ///< not 0: the ioctl fails with -1 and this errno
};

/// Scripted outcomes per opcode: for every call, or for the n-th call
/// (counted from 1, per device and opcode, failed calls included).
class Script {
public:
    void always(uint8_t opcode, Outcome outcome) { m_always[opcode] = outcome; }
    void onCall(uint8_t opcode, unsigned call, Outcome outcome) { m_calls[{opcode, call}] = outcome; }
    /// The scripted outcome of this call, if any; an n-th call entry wins.
    std::optional<Outcome> lookup(uint8_t opcode, unsigned call) const;

private:
    std::map<uint8_t, Outcome> m_always;
    std::map<std::pair<uint8_t, unsigned>, Outcome> m_calls;
};

/// One NVMe drive: its Identify Controller answer, PCI ids and script.
struct DriveConfig {
    std::string model;     ///< raw bytes, padded with blanks to 40
    std::string serial;    ///< raw bytes, padded with blanks to 20
    std::string firmware;  ///< raw bytes, padded with blanks to 8
    uint16_t cntlid = 0;
    PciIds ids;            ///< sysfs (root port) or NVMe-MI (bay) ids; Identify VID/SSVID
    Script script;         ///< keyed by the opcode the drive itself sees
};

/// A drive behind a VORL controller.
struct BayConfig {
    unsigned index = 0;  ///< drive index the drive page is asked for (0 or 1)
    uint16_t slot = 0;   ///< slot id the drive page reports
    DriveConfig drive;
};

/// The VORL controller's own pages.
struct VorlConfig {
    PciIds adapterIds;
    std::string adapterSerial;  ///< raw bytes, padded with blanks to 20
    uint16_t version[4] = {0, 0, 0, 0};
    std::vector<BayConfig> bays;
};

/// One controller node under /dev.
struct ControllerConfig {
    enum Kind { RootPortDrive, VorlController };
    Kind kind = RootPortDrive;
    std::string node;        ///< "nvme0"
    std::string pciAddress;  ///< "0000:01:00.0"
    DriveConfig drive;         ///< the controller's own identity and script (outer opcodes)
    VorlConfig vorl;           ///< VorlController only
    /// sysfs attributes that replace the generated ones; nullopt: left out.
    std::map<std::string, std::optional<std::string>> attrs;
};

/// One ioctl a controller node received.
struct CommandRecord {
    std::string node;
    unsigned number = 0;          ///< per node, from 1
    unsigned long request = 0;    ///< the ioctl request number
    nvme_passthru_cmd cmd{};      ///< the block as the program passed it (addr as sent)
    int bay = -1;                 ///< drive index of a tunnelled command, else -1
    int result = 0;               ///< what the ioctl returned
    int err = 0;                  ///< errno when result is negative
};

class Bus {
public:
    explicit Bus(const std::vector<ControllerConfig>& controllers);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    /// The controller node a path names ("/dev/nvme0" or "nvme0"), or empty.
    std::string nodeOf(const std::string& path) const;

    /// One ioctl on a node. For NVME_IOCTL_ADMIN_CMD `arg` is the command
    /// block and `data`/`len` the buffer its addr points at (filled for reads,
    /// read for writes). Returns what the ioctl returns; errno in `err`.
    int ioctl(const std::string& node, unsigned long request, nvme_passthru_cmd* arg,
              uint8_t* data, size_t len, int& err);

    /// The image the package ships: the firmware end-state lines tell whether
    /// each drive's reassembled image equals it.
    void setPayload(const std::string& bytes);

    std::vector<CommandRecord> commands() const;
    std::vector<std::string> violations() const;
    /// Records a fault of the program that the bus cannot see itself (e.g. a
    /// descriptor left open).
    void addViolation(const std::string& text);

    /// Every command in order, then one summary line per device (followed by
    /// a firmware line for each device that received a download or commit)
    /// and the violations; deterministic, for byte-for-byte comparison.
    std::string endState() const;

    class Device;

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<Device>> m_devices;
    std::map<std::string, Device*> m_byNode;
    std::vector<CommandRecord> m_log;
    std::vector<std::string> m_violations;
    std::optional<std::string> m_payload;
};

/// One command line of the end state.
std::string formatCommand(const CommandRecord& record);

}  // namespace nvmesim
