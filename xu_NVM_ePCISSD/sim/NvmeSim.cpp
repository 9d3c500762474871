#include "NvmeSim.h"

#include <endian.h>
#include <nvme/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "ErrnoNames.h"

namespace nvmesim {
namespace {

constexpr size_t kPageBytes = 4096;

// The VORL controller's pages: only the fields the program reads are laid out.
struct VorlAdapterPage {
    // The reserved runs hold the named fields at their byte offsets: 24 + 4 * 2 + 32 = 64 for
    // serial, then 64 + 20 + 84 = 168 for version. Resizing one shifts all that follow, which the
    // assertions below catch at compile time.
    uint8_t rsvd0[24];
    uint16_t vendor;
    uint16_t subVendor;
    uint16_t device;
    uint16_t subDevice;
    uint8_t rsvd32[32];
    char serial[20];
    uint8_t rsvd84[84];
    uint16_t version[4];
};
static_assert(offsetof(VorlAdapterPage, vendor) == 24, "adapter page layout");
static_assert(offsetof(VorlAdapterPage, subDevice) == 30, "adapter page layout");
static_assert(offsetof(VorlAdapterPage, serial) == 64, "adapter page layout");
static_assert(offsetof(VorlAdapterPage, version) == 168, "adapter page layout");

// Answer to a drive page request, built by Device::page. It is much shorter than the 4096-byte
// reply; the bytes after slot stay zero.
struct VorlDrivePage {
    uint8_t rsvd0[4];
    uint8_t status;  // 0: a drive answers for the index
    uint8_t rsvd5[99];
    uint16_t slot;
};
static_assert(offsetof(VorlDrivePage, status) == 4, "drive page layout");
static_assert(offsetof(VorlDrivePage, slot) == 104, "drive page layout");

// The low two bits matter here too: 0xE2 and 0xC2 end in 10b, so readsData() counts them as reads,
// while 0xC3 ends in 11b and does not.
constexpr uint8_t kOpVorlPage = 0xE2;
constexpr uint8_t kOpTunnelIn = 0xC2;
constexpr uint8_t kOpTunnelOut = 0xC3;
// The page number travels in cdw12 and a selector in cdw14: the fixed value 0x0D for the adapter
// page, the bay index for a drive page.
constexpr uint32_t kAdapterPage = 0xE0;
constexpr uint32_t kDrivePage = 0xE1;
constexpr uint32_t kAdapterPageSelector = 0x0D;
constexpr uint32_t kMiReadDataStructure = 0x804;
// NVMe-MI data structure type of Controller Information (libnvme keeps it in
// nvme/mi.h, which clashes with the kernel header).
constexpr uint32_t kMiControllerInfoType = 0x03;

// Opcode bits 1:0 give the data direction; 10b moves data to the host.
bool readsData(uint8_t opcode) { return (opcode & 3) == 2; }

// The longest result is "0x", 16 digits and the terminator, 19 bytes, so the buffer cannot
// truncate it.
std::string hex(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(value));
    return buf;
}

// NVMe text fields are padded with spaces and carry no terminator. Text longer than the field is
// cut: 25 characters put in a 20-byte serial keep the first 20.
void putText(char* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Records a field the program set wrongly; true when it is right.
bool expect(std::vector<std::string>& fault, const char* field, uint64_t got, uint64_t want) {
    // Callers join results with &= rather than &&, so later checks still run after a failure and
    // one bad command reports all its wrong fields.
    if (got == want) return true;
    fault.push_back(std::string(field) + "=" + hex(got) + ", must be " + hex(want));
    return false;
}

// The command a drive sees: direct, or carried by a tunnelling command.
struct DriveCommand {
    // For a tunnelled command this is the inner opcode, taken from cdw14 of the carrier. The
    // namespace id is left out because the Device has already used it: as the slot when tunnelled,
    // or checked to be zero when direct.
    uint8_t opcode;
    uint32_t cdw10, cdw11, cdw12;
    uint32_t dataLen;
    uint64_t addr;
    bool tunnelled;
};

// Firmware Commit dword 10: firmware slot in bits 2:0, commit action in 5:3.
constexpr uint32_t kCommitActivateNow = 0x18;   // CA 011b, slot 0
constexpr uint32_t kCommitActivateReset = 0x08; // CA 001b, slot 0

// A failing command leaves junk in a read buffer, so a program that reads it
// anyway shows it.
int scriptedResult(const Outcome& outcome, uint8_t opcode, uint8_t* data, uint32_t len, int& err) {
    // Follows the ioctl convention: a scripted errno gives -1 with err set, anything else returns
    // the NVMe status and leaves err alone. The buffer is filled even for a scripted status 0.
    if (readsData(opcode) && data != nullptr) std::memset(data, 'Z', len);
    if (outcome.err != 0) {
        err = outcome.err;
        return -1;
    }
    return outcome.status;
}

// What a commit that completed with `status` did to the image.
const char* activation(uint32_t action, int status) {
    // Keeps the status code (bits 7:0) and its type (bits 10:8) and drops flags such as Do Not
    // Retry. For example 0x410B becomes 0x10B, type 1 code 0x0B, which is a firmware activation
    // waiting for a conventional reset.
    int judged = status & 0x7FF;
    if (judged == 0) return action == NVME_FW_COMMIT_CA_REPLACE_AND_ACTIVATE_IMMEDIATE ? "now" : "at-reset";
    // These three statuses mean the image was accepted but needs a reset, so they count as
    // "at-reset" even when the action asked for immediate activation.
    bool resetNeeded = judged == ((NVME_SCT_CMD_SPECIFIC << NVME_SCT_SHIFT) | NVME_SC_FW_NEEDS_CONV_RESET) ||
                       judged == ((NVME_SCT_CMD_SPECIFIC << NVME_SCT_SHIFT) | NVME_SC_FW_NEEDS_SUBSYS_RESET) ||
                       judged == ((NVME_SCT_CMD_SPECIFIC << NVME_SCT_SHIFT) | NVME_SC_FW_NEEDS_RESET);
    return resetNeeded ? "at-reset" : "no";
}

}  // namespace

// An entry for this exact call wins over one for the opcode in general. Calls count from 1, so an
// entry for call 2 leaves the first call to the general entry, or to the normal answer if there is
// none.
std::optional<Outcome> Script::lookup(uint8_t opcode, unsigned call) const {
    auto n = m_calls.find({opcode, call});
    if (n != m_calls.end()) return n->second;
    auto a = m_always.find(opcode);
    if (a != m_always.end()) return a->second;
    return std::nullopt;
}

// One NVMe drive's answers, direct or in a bay.
class SimDrive {
public:
    explicit SimDrive(const DriveConfig& config) : m_config(config), m_identifiedCntlid(config.cntlid) {}

    /// The next call number of this opcode.
    unsigned countCall(uint8_t opcode) {
        // Call this exactly once per command and before Script::lookup; the number returned
        // selects the scripted outcome. It also feeds the commands= total in the summary.
        ++m_commands;
        return ++m_calls[opcode];
    }
    const Script& script() const { return m_config.script; }
    unsigned commands() const { return m_commands; }

    /// Answers one command; `scripted` replaces the answer. Downloads and
    /// commits are still checked and noted when scripted; `fault` collects
    /// what the program got wrong.
    int handle(const DriveCommand& c, uint8_t* data, const std::optional<Outcome>& scripted, int& err,
               std::vector<std::string>& fault) {
        // Download and commit get the script passed in rather than being replaced by it, because
        // they must check fields and update the firmware state first.
        if (c.opcode == nvme_admin_fw_download) return download(c, data, scripted, err, fault);
        if (c.opcode == nvme_admin_fw_commit) return commit(c, scripted, err, fault);
        if (c.opcode == nvme_admin_identify) {
            int result = scripted ? scriptedResult(*scripted, c.opcode, data, c.dataLen, err) : identify(c, data, fault);
            // Runs for real and scripted answers alike, since the controller id the program read
            // decides what its next MI read must contain. After a scripted status 0 the buffer is
            // all 'Z' (0x5A), so the id becomes 0x5A5A.
            noteControllerId(result, data, c.dataLen);
            return result;
        }
        if (scripted) return scriptedResult(*scripted, c.opcode, data, c.dataLen, err);
        switch (c.opcode) {
        case nvme_admin_nvme_mi_recv:
            // Sent directly, this opcode is treated like any unexpected one and lands on the fault
            // below.
            if (!c.tunnelled) break;
            return miControllerInfo(c, data, fault);
        default:
            break;
        }
        fault.push_back("opcode " + hex(c.opcode) + " is not expected by this drive");
        return kStatusInvalidOpcode;
    }

    /// The firmware line of the end state (empty when the drive received no
    /// download and no commit), after `prefix` ("nvme0" or "nvme2 bay=0").
    std::string firmwareSummary(const std::string& prefix, const std::optional<std::string>& payload) const {
        // A rejected download or commit also sets touched, so a program that sent nothing but bad
        // firmware commands still gets a line, with image=0 and pieces=0.
        if (!m_fw.touched) return std::string();
        std::ostringstream out;
        // The payload is compared byte for byte with the assembled image; "unknown" means no
        // payload was set on the bus.
        out << "firmware " << prefix << " image=" << m_fw.image.size() << " pieces=" << m_fw.pieces
            << " payload=" << (!payload ? "unknown" : *payload == m_fw.image ? "equal" : "differs")
            << " commits=" << m_fw.commits;
        if (m_fw.commits != 0)
            out << " action=" << m_fw.action << " fwslot=" << m_fw.slot << " status=" << hex(m_fw.status);
        out << " activated=" << m_fw.activated << "\n";
        return out.str();
    }

private:
    int identify(const DriveCommand& c, uint8_t* data, std::vector<std::string>& fault) {
        // The whole dword is compared, so the upper half of cdw10 must be zero as well as the CNS
        // value being right.
        bool ok = expect(fault, "cdw10", c.cdw10, NVME_IDENTIFY_CNS_CTRL);
        ok &= expect(fault, "cdw11", c.cdw11, 0);
        ok &= expect(fault, "cdw12", c.cdw12, 0);
        ok &= expect(fault, "data_len", c.dataLen, sizeof(nvme_id_ctrl));
        if (!ok) return kStatusInvalidField;
        nvme_id_ctrl id;
        std::memset(&id, 0, sizeof id);
        // Multi-byte fields in NVMe structures are little-endian, hence the conversion before the
        // copy on any host.
        id.vid = htole16(m_config.ids.vendor);
        id.ssvid = htole16(m_config.ids.subVendor);
        putText(id.sn, sizeof id.sn, m_config.serial);
        putText(id.mn, sizeof id.mn, m_config.model);
        putText(id.fr, sizeof id.fr, m_config.firmware);
        id.cntlid = htole16(m_config.cntlid);
        // The data_len check above guarantees room for the whole structure, as Bus::ioctl has
        // already refused a buffer shorter than data_len.
        std::memcpy(data, &id, sizeof id);
        return 0;
    }

    // The CNTLID the program took from the last Identify: the drive's own
    // after a good one (and before any), what the buffer held after a
    // scripted status 0, and 0 (the program's zero-filled record) when it
    // failed.
    void noteControllerId(int result, const uint8_t* data, uint32_t len) {
        // The id is assembled from two bytes, low one first, so the result does not depend on host
        // byte order or alignment. A buffer too short to hold the field leaves the id at 0.
        const size_t at = offsetof(nvme_id_ctrl, cntlid);
        m_identifiedCntlid = 0;
        if (result == 0 && data != nullptr && len >= at + 2)
            m_identifiedCntlid = static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
    }

    int miControllerInfo(const DriveCommand& c, uint8_t* data, std::vector<std::string>& fault) {
        bool ok = expect(fault, "cdw10", c.cdw10, kMiReadDataStructure);
        ok &= expect(fault, "cdw11", c.cdw11, 0);
        // The read names the controller the Identify before it reported.
        ok &= expect(fault, "cdw12", c.cdw12, (kMiControllerInfoType << 24) | m_identifiedCntlid);
        ok &= expect(fault, "data_len", c.dataLen, kPageBytes);
        if (!ok) return kStatusInvalidField;
        nvme_mi_read_ctrl_info info;
        std::memset(&info, 0, sizeof info);
        info.vid = htole16(m_config.ids.vendor);
        info.did = htole16(m_config.ids.device);
        info.ssvid = htole16(m_config.ids.subVendor);
        info.ssid = htole16(m_config.ids.subDevice);
        // The structure fills only the start of the page; clearing first keeps stale caller bytes
        // out of the rest.
        std::memset(data, 0, c.dataLen);
        std::memcpy(data, &info, sizeof info);
        return 0;
    }

    // Pieces must arrive in order: each one at the end of what came before,
    // a piece at offset 0 starts a new image.
    int download(const DriveCommand& c, const uint8_t* data, const std::optional<Outcome>& scripted, int& err,
                 std::vector<std::string>& fault) {
        // Set before the checks so that a refused piece still shows in the summary.
        m_fw.touched = true;
        // cdw10 holds the number of dwords minus one: a 4096-byte piece has 1023. Widening before
        // the addition keeps 0xFFFFFFFF from wrapping to zero.
        bool ok = expect(fault, "data_len", c.dataLen, (static_cast<uint64_t>(c.cdw10) + 1) * 4);
        ok &= expect(fault, "cdw12", c.cdw12, 0);
        if (c.dataLen > kMaxDownloadPiece) {
            fault.push_back("piece of " + std::to_string(c.dataLen) + " bytes, more than " +
                            std::to_string(kMaxDownloadPiece));
            ok = false;
        }
        if (!ok) return kStatusInvalidField;
        // cdw11 counts dwords. After two 4096-byte pieces the image holds 8192 bytes, so the next
        // piece must carry cdw11=2048; 1024 would overlap and 3072 would leave a gap.
        uint64_t offset = static_cast<uint64_t>(c.cdw11) * 4;
        uint64_t have = m_fw.image.size();
        // The old image is dropped before the script is consulted, so a scripted failure at offset
        // 0 still discards what was received earlier.
        if (offset == 0) {
            m_fw.image.clear();
            m_fw.pieces = 0;
        } else if (offset != have) {
            fault.push_back("piece at offset " + hex(offset) + (offset < have ? " overlaps" : " leaves a gap after") +
                            " the " + hex(have) + " bytes received");
            return offset < have ? kStatusOverlappingRange : kStatusInvalidField;
        }
        // A scripted piece is not stored whatever its status, so the expected offset stays the
        // same and the program can send that piece again. No buffer is passed because this command
        // only carries data to the drive.
        if (scripted) return scriptedResult(*scripted, c.opcode, nullptr, 0, err);
        m_fw.image.append(reinterpret_cast<const char*>(data), c.dataLen);
        ++m_fw.pieces;
        return 0;
    }

    int commit(const DriveCommand& c, const std::optional<Outcome>& scripted, int& err,
               std::vector<std::string>& fault) {
        m_fw.touched = true;
        // A commit transfers no data, so both length and address must be zero. A commit with a
        // wrong field is refused here and not counted in commits.
        bool ok = expect(fault, "cdw11", c.cdw11, 0);
        ok &= expect(fault, "cdw12", c.cdw12, 0);
        ok &= expect(fault, "data_len", c.dataLen, 0);
        ok &= expect(fault, "addr", c.addr, 0);
        // A direct drive accepts only immediate activation, while a drive in a bay may also be
        // told to activate at the next reset.
        if (!c.tunnelled) {
            ok &= expect(fault, "cdw10", c.cdw10, kCommitActivateNow);
        } else if (c.cdw10 != kCommitActivateNow && c.cdw10 != kCommitActivateReset) {
            fault.push_back("cdw10=" + hex(c.cdw10) + ", must be 0x8 or 0x18");
            ok = false;
        }
        if (!ok) return kStatusInvalidField;
        // A commit the driver refused never reached the drive.
        if (scripted && scripted->err != 0) return scriptedResult(*scripted, c.opcode, nullptr, 0, err);
        int status = 0;
        // A scripted status stands as given, even if no piece was stored; the check for a missing
        // image applies only to unscripted commits.
        if (scripted) {
            status = scripted->status;
        } else if (m_fw.pieces == 0) {
            fault.push_back("commit without a downloaded image");
            status = kStatusInvalidFirmwareImage;
        }
        ++m_fw.commits;
        // For cdw10=0x18 this gives action 3 and slot 0; for 0x08, action 1 and slot 0.
        m_fw.action = (c.cdw10 >> 3) & 7;
        m_fw.slot = c.cdw10 & 7;
        m_fw.status = status;
        // The image and piece count are kept after a commit, so a repeated commit works on the
        // same image until a piece at offset 0 replaces it.
        m_fw.activated = activation(m_fw.action, status);
        return status;
    }

    // Written by download() and commit(), read by firmwareSummary(). The last four fields describe
    // the latest commit only.
    struct Firmware {
        bool touched = false;  // a download or commit arrived
        std::string image;     // the current image, in the order its pieces came
        unsigned pieces = 0;
        unsigned commits = 0;
        uint32_t action = 0;   // of the last commit
        uint32_t slot = 0;
        int status = 0;
        // Points at the string literals returned by activation(), so nothing has to own or free
        // it.
        const char* activated = "no";
    };

    DriveConfig m_config;
    uint16_t m_identifiedCntlid;
    unsigned m_commands = 0;
    std::map<uint8_t, unsigned> m_calls;
    Firmware m_fw;
};

// One controller node: its own drive, and the bays reached by tunnelling. It has no lock of its
// own; Bus calls it with the bus mutex held.
class Bus::Device {
public:
    explicit Device(const ControllerConfig& config) : m_config(config), m_own(config.drive) {
        for (const BayConfig& bay : config.vorl.bays) m_bays.push_back({bay, SimDrive(bay.drive)});
    }

    // Numbers each ioctl on this node, including those refused before admin(), so it can run ahead
    // of the commands= count.
    unsigned nextNumber() { return ++m_numbers; }

    /// Answers one admin command; `bay` is set for tunnelled commands.
    int admin(const nvme_passthru_cmd& cmd, uint8_t* data, int& err, int& bay,
              std::vector<std::string>& fault) {
        // Counted under the outer opcode. A tunnelled command is counted here as 0xC2 or 0xC3,
        // then again in the bay's drive under its inner opcode, so either level can be scripted.
        unsigned call = m_own.countCall(cmd.opcode);
        std::optional<Outcome> scripted = m_own.script().lookup(cmd.opcode, call);
        bool vorl = m_config.kind == ControllerConfig::VorlController;
        // The tunnel opcodes are vendor commands only on a VORL controller. On a plain drive they
        // fall through to SimDrive::handle, which reports them as unexpected.
        bool vendor = cmd.opcode == kOpVorlPage || (vorl && (cmd.opcode == kOpTunnelIn || cmd.opcode == kOpTunnelOut));
        // A scripted vendor command returns before its fields are checked, and a scripted tunnel
        // command never reaches the bay.
        if (scripted && vendor) return scriptedResult(*scripted, cmd.opcode, data, cmd.data_len, err);
        if (cmd.opcode == kOpVorlPage) {
            // Validation comes before the controller kind is considered, so a malformed probe is a
            // fault on a plain drive too, while a well-formed one gets an invalid opcode status
            // without a fault.
            if (!pageCommandValid(cmd, fault)) return kStatusInvalidField;
            // A plain drive knows no vendor page; discovery probes every
            // controller with it.
            return vorl ? page(cmd, data) : kStatusInvalidOpcode;
        }
        if (vendor) return tunnel(cmd, data, err, bay, fault);
        // cdw14 has a meaning only in page and tunnel commands, and the admin commands answered
        // here address no namespace.
        bool ok = expect(fault, "nsid", cmd.nsid, 0);
        ok &= expect(fault, "cdw14", cmd.cdw14, 0);
        if (!ok) return kStatusInvalidField;
        return m_own.handle(driveCommand(cmd, false), data, scripted, err, fault);
    }

    std::string summary(const std::optional<std::string>& payload) const {
        std::ostringstream out;
        out << "device " << m_config.node
            << (m_config.kind == ControllerConfig::VorlController ? " vorl-controller" : " root-port-drive")
            << " commands=" << m_own.commands() << "\n"
            << m_own.firmwareSummary(m_config.node, payload);
        // Bays are listed in configuration order, each with its own command count and firmware
        // line.
        for (const Bay& b : m_bays) {
            std::string bay = m_config.node + " bay=" + std::to_string(b.config.index);
            out << "device " << bay << " slot=" << b.config.slot << " commands=" << b.drive.commands() << "\n"
                << b.drive.firmwareSummary(bay, payload);
        }
        return out.str();
    }

private:
    struct Bay {
        BayConfig config;
        SimDrive drive;
    };

    static DriveCommand driveCommand(const nvme_passthru_cmd& cmd, bool tunnelled) {
        // The cast keeps only the low byte, so 0x106 would look like Identify (0x06); tunnel()
        // therefore also rejects any cdw14 above 0xFF.
        return DriveCommand{tunnelled ? static_cast<uint8_t>(cmd.cdw14) : cmd.opcode,
                            cmd.cdw10, cmd.cdw11, cmd.cdw12, cmd.data_len, cmd.addr, tunnelled};
    }

    static bool pageCommandValid(const nvme_passthru_cmd& cmd, std::vector<std::string>& fault) {
        bool ok = expect(fault, "nsid", cmd.nsid, 0);
        // The length is given twice, in dwords and in bytes: cdw10 must be 4096 / 4 = 1024 and
        // data_len 4096.
        ok &= expect(fault, "cdw10", cmd.cdw10, kPageBytes / 4);
        ok &= expect(fault, "cdw11", cmd.cdw11, 0);
        ok &= expect(fault, "data_len", cmd.data_len, kPageBytes);
        bool adapter = cmd.cdw12 == kAdapterPage && cmd.cdw14 == kAdapterPageSelector;
        // Only bay indexes 0 and 1 can be asked for.
        bool drive = cmd.cdw12 == kDrivePage && cmd.cdw14 <= 1;
        if (!adapter && !drive) {
            fault.push_back("cdw12=" + hex(cmd.cdw12) + " cdw14=" + hex(cmd.cdw14) +
                            " names no page");
            ok = false;
        }
        return ok;
    }

    int page(const nvme_passthru_cmd& cmd, uint8_t* data) {
        // pageCommandValid() has already fixed data_len at one page, so clearing the full page
        // stays inside the caller's buffer.
        std::memset(data, 0, kPageBytes);
        if (cmd.cdw12 == kAdapterPage && cmd.cdw14 == kAdapterPageSelector) {
            VorlAdapterPage p;
            std::memset(&p, 0, sizeof p);
            p.vendor = htole16(m_config.vorl.adapterIds.vendor);
            p.subVendor = htole16(m_config.vorl.adapterIds.subVendor);
            p.device = htole16(m_config.vorl.adapterIds.device);
            p.subDevice = htole16(m_config.vorl.adapterIds.subDevice);
            putText(p.serial, sizeof p.serial, m_config.vorl.adapterSerial);
            for (int i = 0; i < 4; ++i) p.version[i] = htole16(m_config.vorl.version[i]);
            std::memcpy(data, &p, sizeof p);
            return 0;
        }
        VorlDrivePage p;
        std::memset(&p, 0, sizeof p);
        // Presumes an empty bay until a configured one matches. A missing drive is reported in the
        // page's status byte; the command itself still succeeds with 0.
        p.status = 1;
        for (const Bay& b : m_bays) {
            if (b.config.index != cmd.cdw14) continue;
            p.status = 0;
            p.slot = htole16(b.config.slot);
        }
        std::memcpy(data, &p, sizeof p);
        return 0;
    }

    // The nsid field of the carrier holds the drive's slot, not its bay index. The program learns
    // the slot from the drive page.
    int tunnel(const nvme_passthru_cmd& cmd, uint8_t* data, int& err, int& bayIndex,
               std::vector<std::string>& fault) {
        Bay* bay = nullptr;
        for (Bay& b : m_bays)
            if (b.config.slot == cmd.nsid) bay = &b;
        if (bay == nullptr) {
            fault.push_back("no drive in slot " + std::to_string(cmd.nsid));
            return kStatusInvalidNamespace;
        }
        // Set before the direction check, so a command refused below is still logged with its bay.
        bayIndex = static_cast<int>(bay->config.index);
        DriveCommand inner = driveCommand(cmd, true);
        // The carrier must move data the same way as the inner command: Identify (0x06, low bits
        // 10b) needs 0xC2, while Firmware Download (0x11) and Firmware Commit (0x10) need 0xC3. A
        // mismatch is not counted by the bay's drive.
        if (cmd.cdw14 > 0xFF || readsData(inner.opcode) != (cmd.opcode == kOpTunnelIn)) {
            fault.push_back("cdw14=" + hex(cmd.cdw14) + " cannot be carried by opcode " +
                            hex(cmd.opcode));
            return kStatusInvalidField;
        }
        unsigned call = bay->drive.countCall(inner.opcode);
        return bay->drive.handle(inner, data, bay->drive.script().lookup(inner.opcode, call), err, fault);
    }

    ControllerConfig m_config;
    SimDrive m_own;
    std::vector<Bay> m_bays;
    unsigned m_numbers = 0;
};

Bus::Bus(const std::vector<ControllerConfig>& controllers) {
    for (const ControllerConfig& config : controllers) {
        m_devices.push_back(std::make_unique<Device>(config));
        // The map borrows a pointer to a Device owned by m_devices. It stays valid as the vector
        // grows because the vector moves the unique_ptr, not the Device.
        m_byNode[config.node] = m_devices.back().get();
    }
}

// Defined here because destroying the owned Device objects needs the complete type, which exists
// only in this source file.
Bus::~Bus() = default;

// Accepts "/dev/nvme0" or "nvme0" and gives "nvme0" if such a controller is configured; an empty
// string means the path is not simulated.
std::string Bus::nodeOf(const std::string& path) const {
    std::string node = path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : path;
    return m_byNode.count(node) != 0 ? node : std::string();
}

// Returns -1 with err set for a failed call, otherwise the NVMe status. The lock is held for the
// whole command, so numbering, drive state and log order agree when several threads issue
// commands.
int Bus::ioctl(const std::string& node, unsigned long request, nvme_passthru_cmd* arg,
               uint8_t* data, size_t len, int& err) {
    std::lock_guard<std::mutex> lock(m_mutex);
    err = 0;
    auto found = m_byNode.find(node);
    // An unknown node leaves no trace: the return comes before a number is taken or a record is
    // logged.
    if (found == m_byNode.end()) {
        err = ENODEV;
        return -1;
    }
    Device& dev = *found->second;
    CommandRecord rec;
    rec.node = node;
    rec.number = dev.nextNumber();
    rec.request = request;
    std::vector<std::string> fault;
    if (request != NVME_IOCTL_ADMIN_CMD || arg == nullptr) {
        fault.push_back("ioctl request " + hex(request) + " is not the NVMe admin command");
        err = ENOTTY;
        rec.result = -1;
    } else {
        rec.cmd = *arg;
        const nvme_passthru_cmd& c = *arg;
        // A nonzero value here is recorded as a violation but does not stop the command, which
        // still gets its answer.
        const struct {
            const char* name;
            uint64_t value;
        } zero[] = {{"flags", c.flags},   {"rsvd1", c.rsvd1},   {"metadata", c.metadata},
                    {"metadata_len", c.metadata_len},          {"cdw2", c.cdw2},
                    {"cdw3", c.cdw3},     {"cdw13", c.cdw13},   {"cdw15", c.cdw15},
                    {"timeout_ms", c.timeout_ms}};
        for (const auto& z : zero)
            if (z.value != 0) fault.push_back(std::string(z.name) + "=" + hex(z.value) + ", must be 0x0");
        // The handlers write through data without checking it again and rely on this test. A
        // command with data_len 0 may pass a null buffer.
        if (c.data_len != 0 && (c.addr == 0 || data == nullptr || len < c.data_len)) {
            fault.push_back("addr does not point at data_len bytes");
            err = EFAULT;
            rec.result = -1;
        } else {
            rec.result = dev.admin(c, data, err, rec.bay, fault);
            // The command-specific result is written only when the command completed with a
            // status; after a failed call the caller's field is untouched.
            if (rec.result >= 0) arg->result = 0;
        }
    }
    rec.err = rec.result < 0 ? err : 0;
    // Each fault gets the node and command number, for example "nvme0 #3: cdw11=0x1, must be 0x0",
    // which leads back to the log entry with the same number.
    for (const std::string& f : fault)
        m_violations.push_back(node + " #" + std::to_string(rec.number) + ": " + f);
    m_log.push_back(rec);
    return rec.result;
}

// Sets the bytes that images are compared with. The comparison happens in endState(), so this may
// be called before or after the download.
void Bus::setPayload(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_payload = bytes;
}

// Returns a copy made under the lock, so the caller can walk it while other threads keep issuing
// commands.
std::vector<CommandRecord> Bus::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

std::vector<std::string> Bus::violations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_violations;
}

// The text is stored as given, without a node or number prefix, and counts in the violations=
// total.
void Bus::addViolation(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_violations.push_back(text);
}

std::string formatCommand(const CommandRecord& r) {
    std::ostringstream out;
    out << r.node << " #" << r.number;
    if (r.request != NVME_IOCTL_ADMIN_CMD) {
        out << " ioctl=" << hex(r.request);
    } else {
        const nvme_passthru_cmd& c = r.cmd;
        out << " opc=" << hex(c.opcode) << " nsid=" << hex(c.nsid) << " cdw10=" << hex(c.cdw10)
            << " cdw11=" << hex(c.cdw11) << " cdw12=" << hex(c.cdw12) << " cdw14=" << hex(c.cdw14)
            << " data_len=" << c.data_len;
        if (r.bay >= 0) out << " bay=" << r.bay;
    }
    if (r.result < 0)
        out << " -> errno=" << simsupport::errnoName(r.err);
    else
        out << " -> status=" << hex(static_cast<uint32_t>(r.result));
    return out.str();
}

std::string Bus::endState() const {
    // Reads the members directly rather than through commands() or violations(), which would lock
    // the same non-recursive mutex again and deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ostringstream out;
    for (const CommandRecord& r : m_log) out << "cmd " << formatCommand(r) << "\n";
    for (const auto& dev : m_devices) out << dev->summary(m_payload);
    for (const std::string& v : m_violations) out << "violation " << v << "\n";
    // Printed even when the count is zero, so the report always closes with this line.
    out << "violations=" << m_violations.size() << "\n";
    return out.str();
}

}  // namespace nvmesim
