/*
 * Routes command blocks to one of five vendor libraries that are opened at run time, and builds
 * those blocks for callers, SCSI passthrough included. A command goes from the packing forms to
 * the block form of ProcessLibCommand, which picks a slot from the controller id, loads and
 * initialises the library if needed, and calls its entry function. The slot arrays for entry,
 * handle and initialised flag share one index, while m_pfnCurrent names the entry of the command
 * in progress and has to be set before InitializeLibrary runs. ExitLibrary undoes all of this in
 * reverse: exit commands, unloading, then package clean-up. Nothing here locks the shared members,
 * so concurrent callers must serialise themselves.
 */
#include "LORPStoreLibTalker.h"

#include <dlfcn.h>
#include <strings.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <iomanip>
#include <new>
#include <sstream>
#include <string>

#include "Logger.h"
#include "OsServices.h"

namespace {

/// Where each library lives and how the logs name it.
struct SlotInfo {
    // Tried first on hosts other than ESX 4 and ESXi; it resolves against the working directory,
    // not the program's location.
    const char* localFile;
    const char* esxFile;
    // Fallback after localFile. Without a slash in the name, the dynamic loader looks for it on
    // its own search path.
    const char* soname;
    // Differs per library, so an entry must be looked up with the name from the same row as the
    // file that was opened.
    const char* entrySymbol;
    const char* exitName;
    const char* dllName;
    const char* noHandleLine;  ///< extra line when the library cannot be opened, or null
};

// Row order is a contract with slotFor, whose result indexes this table and the member arrays
// alike. A new library needs a row here, a case there and a larger SL_LIBRARY_SLOTS.
const SlotInfo kSlots[SL_LIBRARY_SLOTS] = {
    {"./libstorelib.so", "ESX/libstorelib.so", "libstorelib.so.4", "ProcessLibCommand", "storelib",
     "storelib dll", nullptr},
    {"./libstorelibir.so", "ESX/libstorelibir.so", "libstorelibir.so.5", "ProcessLibCommandIR", "storelibir",
     "storelibir dll", "LORPStoreLibTalker::ProcessLibCommand: Init failed"},
    {"./libstorelibir-2.so", "ESX/libstorelibir-2.so", "libstorelibir-2.so.15", "ProcessLibCommandIR2",
     "storelibir gen 2", "storelibir-2 dll", "LORPStoreLibTalker::ProcessLibCommand: Init ir gen 2 failed"},
    {"./libstorelibir-3.so", "ESX/libstorelibir-3.so", "libstorelibir-3.so.3", "ProcessLibCommandIR3",
     "storelibir gen 3", "storelibir-3 dll", "LORPStoreLibTalker::ProcessLibCommand: Init ir gen 3 failed "},
    {"./libstorelibit.so", "ESX/libstorelibit.so", "libstorelibit.so.07", "ProcessLibCommandIT", "storelibit",
     "storelibit dll", "LORPStoreLibTalker::ProcessLibCommand: Init IT failed"},
};

const char* const kInstallCommand = "./doRPM.sh > /dev/null 2>&1";
const char* const kRemoveRpmCommand = "rpm -e vandrel-storelib-sysfs.x86_64 > /dev/null 2>&1";
const char* const kRemoveMarkerCommand = "rm rpm_rc > /dev/null 2>&1";
// Relative, like the install script and the rm command, so the working directory must stay the
// same from the first load until ExitLibrary for all three to mean the same place.
const char* const kMarkerFile = "./rpm_rc";
const char* const kReleaseFile = "/etc/vmware-release";

/// Library slot for a controller id: its top byte picks the library.
int slotFor(uint32_t ctrlId) {
    // For example, 0x02000001 masks to 0x02000000 and gives slot 2. The numbering has a gap: 0x04
    // and 0x05 map to slots 3 and 4, and 0x03 has no case, so it ends in slot 0 like any other
    // unlisted value.
    switch (ctrlId & SL_CTRL_LIB_MASK) {
    case 0x01000000u: return 1;
    case 0x02000000u: return 2;
    case 0x04000000u: return 3;
    case 0x05000000u: return 4;
    default: return 0;
    }
}

// Both fields must match, because command 0 on its own also means drive information, logical-drive
// information or SCSI passthrough under other types.
bool isInitCommand(const _SL_LIB_CMD_PARAM_T* pCmd) {
    return pCmd->cmdType == SL_CMD_TYPE_LIBRARY && pCmd->cmd == SL_INIT_LIB;
}

// Only a regular file counts: a FIFO under the marker's name would block the run.
bool fileExists(const char* name) {
    int fd = os::openRegularFile(name);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
}

std::string hexBytes(const uint8_t* bytes, size_t count) {
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    // The width applies to one output only and is therefore set again for each byte; the cast
    // keeps a uint8_t from being printed as a character. Bytes 05 and A0 become "05 a0 ", trailing
    // blank included.
    for (size_t i = 0; i < count; ++i) text << std::setw(2) << static_cast<unsigned>(bytes[i]) << ' ';
    return text.str();
}

}  // namespace

LORPStoreLibTalker::LORPStoreLibTalker()
    : m_pfnCurrent(nullptr),
      m_pfnEntry{},
      m_hLibrary{},
      m_downgrade(false),
      m_NeedRemoveUtilsRpm(false),
      m_osType(-1),
      m_bInitialized{} {
    // Needs m_osType at -1, or detection would return at once. The result may be ignored: an
    // unrecognised host stays at -1 and loads libraries by the general rule.
    getLinuxOSVer();
}

LORPStoreLibTalker::~LORPStoreLibTalker() { ExitLibrary(); }

// Only a successful detection is remembered; while m_osType is -1, a further call goes through all
// the probes again. ESXi is recognised by its kernel name, the two ESX versions by the first line
// of the release file.
bool LORPStoreLibTalker::getLinuxOSVer() {
    if (m_osType != -1) return true;
    // Without root the probes are skipped and the type stays -1, so even an ESX 4 or ESXi host
    // would then be handled as any other host.
    if (os::host().setuid(0) != 0) return false;

    struct utsname host {};
    if (os::host().uname(&host) == 0 && strcasecmp(host.sysname, "VMkernel") == 0) {
        m_osType = ESXi;
        return true;
    }

    std::string release;
    if (!os::readFile(kReleaseFile, release, 1023)) return false;
    // Without a newline, find returns npos and the whole text is kept.
    release = release.substr(0, release.find('\n'));
    if (release.find("VMware ESX Server 3") != std::string::npos) {
        m_osType = ESX;
        return true;
    }
    if (release.find("VMware ESX 4") != std::string::npos) {
        m_osType = ESX4;
        return true;
    }
    return false;
}

// The script's exit status plays no part; the marker file alone decides the answer, and through
// m_NeedRemoveUtilsRpm whether ExitLibrary later removes the package.
bool LORPStoreLibTalker::installStorelibLibUtils() {
    os::shell().system(kInstallCommand);
    if (fileExists(kMarkerFile)) {
        LORP_LOG("LORPStoreLibTalker::installStorelibLibUtils: RPM NOT already installed, Returning true");
        return true;
    }
    LORP_LOG("LORPStoreLibTalker::installStorelibLibUtils: RPM already installed, Returning false");
    return false;
}

// Fills the slot's handle and entry together or leaves both null. As ProcessLibCommand tests the
// entry, a failed load is tried again by the next command for that slot.
uint32_t LORPStoreLibTalker::loadSlot(int slot) {
    const SlotInfo& info = kSlots[slot];
    LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: Loading a StoreLib");
    // Once an install is recorded, loading further slots skips the script. While the flag is
    // false, every load attempt runs it again.
    if (!m_NeedRemoveUtilsRpm) {
        LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: m_NeedRemoveUtilsRpm is false");
        m_NeedRemoveUtilsRpm = installStorelibLibUtils();
        if (!m_NeedRemoveUtilsRpm) LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: m_NeedRemoveUtilsRpm is false");
    }

    void* handle = nullptr;
    // ESX 3 is detected but not listed here, so it takes the other branch with its two attempts.
    if (m_osType == ESX4 || m_osType == ESXi) {
        // These hosts keep their own builds of the libraries.
        handle = os::loader().open(info.esxFile, RTLD_LAZY);
        if (handle == nullptr)
            LORP_LOG(std::string("LORPStoreLibTalker::ProcessLibCommand: Unable to Load Library: ") + info.esxFile);
    } else {
        handle = os::loader().open(info.localFile, RTLD_LAZY);
        if (handle == nullptr) handle = os::loader().open(info.soname, RTLD_LAZY);
        if (handle == nullptr)
            LORP_LOG(std::string("LORPStoreLibTalker::ProcessLibCommand: Unable to Load Library: ") + info.soname);
    }
    m_hLibrary[slot] = handle;
    if (handle == nullptr) {
        if (info.noHandleLine != nullptr) LORP_LOG(info.noHandleLine);
        return SL_ERR_LIB_NOT_LOADED;
    }

    void* entry = os::loader().symbol(handle, info.entrySymbol);
    if (entry == nullptr) {
        LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: Init Library failed 2");
        // Closed again, so the retry on the next command does not pile up handles.
        os::loader().close(handle);
        m_hLibrary[slot] = nullptr;
        return SL_ERR_LIB_NOT_LOADED;
    }
    m_pfnEntry[slot] = reinterpret_cast<SL_ENTRY_FN>(entry);
    // ProcessLibCommand set this to the slot's old, null entry before loading. InitializeLibrary
    // and the final call both go through it, so it has to be refreshed here.
    m_pfnCurrent = m_pfnEntry[slot];
    m_bInitialized[slot] = false;
    return SL_SUCCESS;
}

// Expects m_pfnCurrent to point at this slot's entry already, since InitializeLibrary takes no
// slot. A caller's own initialisation command passes straight through, which avoids sending two in
// a row; ProcessLibCommand records its outcome.
bool LORPStoreLibTalker::ensureInitialized(int slot, const _SL_LIB_CMD_PARAM_T* pCmd, uint32_t& code) {
    if (m_bInitialized[slot] || isInitCommand(pCmd)) return true;
    // The controller list of this initialisation is not needed.
    _SL_CTRL_LIST_T scratch;
    code = InitializeLibrary(&scratch);
    if (code != SL_SUCCESS) {
        std::ostringstream line;
        line << "LORPStoreLibTalker::ProcessLibCommand: Init Library failed XX rc= " << std::hex << code;
        LORP_LOG(line);
        return false;
    }
    m_bInitialized[slot] = true;
    return true;
}

// The order matters: the slot comes from the unmasked id, loading precedes initialisation, and the
// command goes last. A failure at either earlier stage returns its code without the command being
// sent.
uint32_t LORPStoreLibTalker::ProcessLibCommand(_SL_LIB_CMD_PARAM_T* pCmd) {
    int slot = slotFor(pCmd->ctrlId);
    m_pfnCurrent = m_pfnEntry[slot];
    // Changes the caller's block in place. Only the top four bits are cleared, so 0x02000001
    // reaches the library unchanged, with its library number still in it.
    pCmd->ctrlId &= SL_CTRL_ID_KEEP;

    if (m_pfnEntry[slot] == nullptr) {
        uint32_t code = loadSlot(slot);
        if (code != SL_SUCCESS) return code;
    }
    // A library only takes commands once it accepted an initialisation; one
    // that refused it is asked again before the next command.
    uint32_t code = SL_SUCCESS;
    if (!ensureInitialized(slot, pCmd, code)) return code;

    code = m_pfnCurrent(pCmd);
    // A repeated initialisation that fails also clears the flag, which makes the next ordinary
    // command initialise the library first.
    if (isInitCommand(pCmd)) m_bInitialized[slot] = (code == SL_SUCCESS);
    return code;
}

// The option argument is used for the firmware flash command only; with other commands it has no
// effect on the block.
uint32_t LORPStoreLibTalker::ProcessLibCommand(uint8_t cmdType, uint8_t cmd, uint32_t ctrlId,
                                               const uint8_t* reference, void* pData, uint32_t dataSize,
                                               uint8_t option) {
    _SL_LIB_CMD_PARAM_T block;
    // Clears the reserved fields, which must be zero when sent, along with parameters that no
    // branch below sets.
    std::memset(&block, 0, sizeof block);
    block.cmdType = cmdType;
    block.cmd = cmd;
    block.ctrlId = ctrlId;
    block.dataSize = dataSize;
    block.pData = pData;

    if (cmdType == SL_CMD_TYPE_CONTROLLER && cmd == ST_FLASH_CTRL_FIRMWARE) {
        LORP_LOG("LORPStoreLibTalker::ProcessLibCommand:  ST_FLASH_CTRL_FIRMWARE command");
        block.cmdParam[0] = option;
        if (m_downgrade) {
            LORP_LOG("LORPStoreLibTalker::ProcessLibCommand:  HBA Downgrade bit is set");
            block.cmdParam[1] = 1;
        }
    } else if (cmdType == SL_CMD_TYPE_CONTROLLER && cmd == SL_CTRL_CMD_16) {
        // Stored little-endian, so parameter bytes 0-3 become 14 00 00 00.
        slPut32(block.cmdParam, 20);
    } else if (cmdType == SL_CMD_TYPE_PHYSICAL_DRIVE && (cmd == SL_PD_CMD_8 || cmd == SL_PD_CMD_9)) {
        if (pData != nullptr && dataSize >= 4) std::memcpy(&block.reference[2], static_cast<uint8_t*>(pData) + 2, 2);
    } else if (cmdType == SL_CMD_TYPE_LIBRARY && cmd == SL_INIT_LIB) {
        LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: SL_INIT_LIB Enabling AppsSupportEXTConfig");
        block.cmdOption = 1;
    }
    if (reference != nullptr) std::memcpy(block.reference, reference, sizeof block.reference);
    return ProcessLibCommand(&block);
}

// Type and command are narrowed to one byte each, so values above 255 would lose their upper bits.
// Device id 0x0112 is placed in the reference as 12 01.
uint32_t LORPStoreLibTalker::doProcessLibCommand(uint32_t cmdType, uint32_t cmd, uint32_t ctrlId,
                                                 uint16_t deviceId, void* pData, uint32_t dataSize,
                                                 uint8_t option) {
    uint8_t reference[8] = {0};
    slPut16(reference, deviceId);
    return ProcessLibCommand(static_cast<uint8_t>(cmdType), static_cast<uint8_t>(cmd), ctrlId, reference, pData,
                             dataSize, option == 0xFF ? 0 : option);
}

// Calls the entry directly because the block's controller id is 0, and ProcessLibCommand would
// turn that into slot 0 whichever library is meant. It does not touch m_bInitialized; that is left
// to the caller. The list is zeroed even when no library is current.
uint32_t LORPStoreLibTalker::InitializeLibrary(_SL_CTRL_LIST_T* pList) {
    std::memset(pList, 0, sizeof *pList);
    _SL_LIB_CMD_PARAM_T block;
    std::memset(&block, 0, sizeof block);
    block.cmdType = SL_CMD_TYPE_LIBRARY;
    block.cmd = SL_INIT_LIB;
    block.cmdOption = 1;
    block.dataSize = sizeof *pList;
    block.pData = pList;
    LORP_LOG("LORPStoreLibTalker::ProcessLibCommand: SL_INIT_LIB Enabling AppsSupportEXTConfig");
    if (m_pfnCurrent == nullptr) return SL_ERR_LIB_NOT_LOADED;
    return m_pfnCurrent(&block);
}

void LORPStoreLibTalker::ExitLibrary() {
    LORP_LOG("LORPStoreLibTalker::ExitLibrary: Entering");
    // Two passes, because the entry functions live inside the libraries: every exit command has to
    // be sent before its handle is closed.
    for (int slot = 0; slot < SL_LIBRARY_SLOTS; ++slot) {
        if (m_pfnEntry[slot] == nullptr) continue;
        LORP_LOG(std::string("LORPStoreLibTalker::ExitLibrary: Exiting ") + kSlots[slot].exitName);
        _SL_LIB_CMD_PARAM_T block;
        std::memset(&block, 0, sizeof block);
        block.cmdType = SL_CMD_TYPE_LIBRARY;
        block.cmd = SL_EXIT_LIB;
        // A refusal is logged and nothing more; the library is unloaded all the same.
        if (m_pfnEntry[slot](&block) != SL_SUCCESS)
            LORP_LOG(std::string("LORPStoreLibTalker::ExitLibrary: Error when exiting ") + kSlots[slot].exitName +
                     " lib");
        // A null entry is what makes ProcessLibCommand load the slot afresh, so the object can be
        // used again after this call.
        m_pfnEntry[slot] = nullptr;
        m_bInitialized[slot] = false;
    }
    // Would otherwise point into a library that is about to be unloaded.
    m_pfnCurrent = nullptr;
    for (int slot = 0; slot < SL_LIBRARY_SLOTS; ++slot) {
        if (m_hLibrary[slot] == nullptr) continue;
        LORP_LOG(std::string("LORPStoreLibTalker::ExitLibrary: Freeing ") + kSlots[slot].dllName);
        os::loader().close(m_hLibrary[slot]);
        m_hLibrary[slot] = nullptr;
    }

    if (m_NeedRemoveUtilsRpm) {
        LORP_LOG("LORPStoreLibTalker::ExitLibrary: removing utils RPM");
        os::shell().system(kRemoveRpmCommand);
        // The marker is this run's alone; a later run must not remove a
        // package it did not install.
        os::shell().system(kRemoveMarkerCommand);
    } else {
        LORP_LOG("LORPStoreLibTalker::ExitLibrary: no need to remove utils RPM");
        os::shell().system(kRemoveMarkerCommand);
    }
}

// True means the block was built and passed on, not that the command worked; that is told by
// libraryCode and then scsiStatus. On false the output arguments are untouched, so callers preset
// them. The sense pointer must have room for 32 bytes and may not be null.
bool LORPStoreLibTalker::sendPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb, uint8_t cdbLength,
                                         uint8_t* data, int32_t dataLength, uint8_t direction, uint8_t* sense,
                                         uint8_t& scsiStatus, uint32_t& libraryCode) {
    // Rejects a negative length before the cast to size_t would make it huge, and a CDB longer
    // than the 16 bytes the header holds.
    if (dataLength < 0 || (dataLength > 0 && data == nullptr) || cdbLength > 16 ||
        (cdbLength > 0 && cdb == nullptr))
        return false;
    const size_t n = static_cast<size_t>(dataLength);
    // The trailing parentheses zero the block, so reserved fields, status and sense start at 0.
    // For 256 data bytes this allocates 64 + 257 = 321; for none, the 68 bytes of the padded
    // struct.
    uint8_t* raw = new (std::nothrow) uint8_t[slScsiBlockAllocation(n + 1)]();
    if (raw == nullptr) return false;

    SL_SCSI_PASSTHRU_T* block = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(raw);
    block->deviceId = deviceId;
    block->one = SL_SCSI_HEADER_ONE;
    block->direction = direction;
    block->timeout = SL_SCSI_TIMEOUT;
    block->cdbLength = cdbLength;
    if (cdbLength > 0) std::memcpy(block->cdb, cdb, cdbLength);
    block->dataLength = static_cast<uint32_t>(n);
    // Direction 3 has no name in the enum but also carries the caller's data to the library. For
    // the remaining directions the data area is sent as zeros.
    if ((direction == SL_DIR_TO_DRIVE || direction == 3) && n > 0) std::memcpy(raw + SL_SCSI_HEADER_SIZE, data, n);

    uint8_t reference[8] = {0};
    slPut16(reference, deviceId);
    // The size passed on counts one byte beyond header and data, 321 for 256 data bytes, which the
    // n + 1 in the allocation covers.
    libraryCode = ProcessLibCommand(SL_CMD_TYPE_PASSTHROUGH, SL_SCSI_PASSTHRU, ctrlId, reference, raw,
                                    static_cast<uint32_t>(n + SL_SCSI_HEADER_SIZE + 1), 0);
    // Runs for every direction and also after a failure, so the caller's buffer must be writable;
    // a read that failed before the library wrote anything leaves it zeroed.
    if (n > 0) std::memcpy(data, raw + SL_SCSI_HEADER_SIZE, n);
    scsiStatus = block->scsiStatus;
    std::memcpy(sense, block->sense, SL_SCSI_SENSE_LEN);
    delete[] raw;
    return true;
}

// Library code and SCSI status share the return value, with the library code checked first. A
// check condition, status 2, returns 2, and its sense bytes appear only in the log.
uint32_t LORPStoreLibTalker::SCSIPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb,
                                             uint8_t cdbLength, uint8_t* data, int32_t dataLength,
                                             uint8_t direction) {
    uint8_t sense[SL_SCSI_SENSE_LEN] = {0};
    uint8_t status = 0;
    uint32_t code = SL_SUCCESS;
    if (!sendPassThrough(ctrlId, deviceId, cdb, cdbLength, data, dataLength, direction, sense, status, code))
        return 3;
    std::ostringstream line;
    if (code != SL_SUCCESS) {
        line << "LORPStoreLibTalker::SCSIPassThrough: non-zero retval = " << std::hex << code;
        LORP_LOG(line);
        return code;
    }
    if (status != 0) {
        line << "LORPStoreLibTalker::SCSIPassThrough: SCSI status = " << std::hex << static_cast<unsigned>(status)
             << " sense = " << hexBytes(sense, sizeof sense);
        LORP_LOG(line);
        return status;
    }
    return SL_SUCCESS;
}

// Unlike the form without a sense argument, this one turns every library failure into 3; the
// actual code is found only in the log.
uint32_t LORPStoreLibTalker::SCSIPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb,
                                             uint8_t cdbLength, uint8_t* data, int32_t dataLength, uint8_t* sense,
                                             uint8_t direction) {
    std::ostringstream line;
    line << "LORPStoreLibTalker::SCSIPassThrough: ctrlid: " << ctrlId << " deviceID: " << deviceId;
    LORP_LOG(line);
    uint8_t returned[SL_SCSI_SENSE_LEN] = {0};
    uint8_t status = 0;
    uint32_t code = SL_SUCCESS;
    if (!sendPassThrough(ctrlId, deviceId, cdb, cdbLength, data, dataLength, direction, returned, status, code))
        return 3;
    // Copied before the code is checked, so the caller's 32 bytes are overwritten even when the
    // library failed. They stay as they were only if the block could not be built.
    if (sense != nullptr) std::memcpy(sense, returned, sizeof returned);
    if (code != SL_SUCCESS) {
        line << "LORPStoreLibTalker::SCSIPassThrough: non-zero retval = " << std::hex << code;
        LORP_LOG(line);
        return 3;
    }
    return status;
}

uint32_t LORPStoreLibTalker::ReceiveDiagnosticResult(uint32_t ctrlId, uint16_t deviceId, uint8_t pageCode,
                                                     uint8_t*& buffer, uint16_t& length) {
    const uint16_t allocation = 256;
    // CDB fields are big-endian, unlike those of the command block: 256 is sent as 01 00 in bytes
    // 3-4. The 0x01 in byte 1 marks the page code as valid.
    const uint8_t cdb[6] = {0x1C, 0x01, pageCode, static_cast<uint8_t>(allocation >> 8),
                            static_cast<uint8_t>(allocation & 0xFF), 0x00};
    // Cleared before anything can fail, so each error return leaves the caller with null and 0.
    buffer = nullptr;
    length = 0;
    uint8_t* result = new (std::nothrow) uint8_t[allocation]();
    if (result == nullptr) return 3;
    uint32_t code = SCSIPassThrough(ctrlId, deviceId, cdb, sizeof cdb, result, allocation, SL_DIR_FROM_DRIVE);
    if (code == SL_SUCCESS) {
        LORP_LOG("LORPStoreLibTalker::ReceiveDiagnosticResult: Good return code from ScsiCommand");
        buffer = result;
        // This is the allocated size, not the amount the drive returned; bytes it did not fill are
        // zero.
        length = allocation;
    } else {
        LORP_LOG("LORPStoreLibTalker::ReceiveDiagnosticResult: BAD return code from ScsiCommand");
        delete[] result;
    }
    return code;
}

uint32_t LORPStoreLibTalker::SendDiagnosticCommand(uint32_t ctrlId, uint16_t deviceId, uint8_t*& buffer,
                                                   uint16_t& length) {
    // 0x10 in byte 1 announces a parameter list in page format. The length goes big-endian into
    // bytes 3-4, so 0x0120 is sent as 01 20.
    const uint8_t cdb[6] = {0x1D, 0x10, 0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF),
                            0x00};
    // The buffer stays the caller's and the length is not changed. A null buffer with a length
    // above 0 yields 3 without a command being sent.
    uint32_t code = SCSIPassThrough(ctrlId, deviceId, cdb, sizeof cdb, buffer, length, SL_DIR_TO_DRIVE);
    if (code == SL_SUCCESS)
        LORP_LOG("LORPStoreLibTalker::SendDiagnosticCommand: Good return code from ScsiCommand");
    else
        LORP_LOG("LORPStoreLibTalker::SendDiagnosticCommand: BAD return code from ScsiCommand");
    return code;
}
