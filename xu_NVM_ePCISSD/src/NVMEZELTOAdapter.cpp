#include "NVMEZELTOAdapter.h"

#include <nvme/types.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iomanip>
#include <new>
#include <sstream>
#include <vector>

#include "DeviceInfo.h"
#include "Logger.h"
#include "NVMECommonUtils.h"
#include "OsServices.h"

namespace ZELTO_ATTACHED {

namespace {

// Also used when a drive, controller list or patrol read query fails, not only for logical drive
// queries. These texts end up as the drive's error message.
const char* const kRetrievalFailed = "The operation was aborted because retrieving the logical drives status failed.";
const char* const kCopybackRunning =
    "The operation was aborted because a drive is running a copyback. Please retry the update again after the "
    "copyback is complete.";
// Reported for a security-locked drive. The text does not name the lock; the log line written by
// refuse() does.
const char* const kDriveLocked =
    "The operation failed due to the occurrence of an unspecified error. Run diagnostics to verify configuration "
    "and try again.";
const char* const kDegraded = "The operation was aborted because one or more logical drives are in a degraded state.";
const char* const kPartiallyDegraded =
    "The operation was aborted because one or more logical drives are in a partially degraded state.";
// Shared by two checks: the reconstruction flag in the logical drive's info and the reconstruction
// bit in its progress record.
const char* const kReconfiguring =
    "The operation was aborted because one or more logical drives are being reconfigured.";
const char* const kBackgroundInit =
    "The operation was aborted because a logical drive is running background init. Please retry the update after "
    "the background init is complete.";
const char* const kConsistencyCheck = "The operation was aborted because consistency check is running.";
const char* const kPatrolNotStopped =
    "The operation was aborted because patrol read could not be stopped. Please retry the update again.";
const char* const kPatrolNotDisabled =
    "The operation was aborted because patrol read was not able to be dissabled for firmware update.";

// Most image bytes carried by one WRITE BUFFER command. Every piece but the last has exactly this
// length, so a piece's offset is its index times this value.
constexpr uint32_t kPieceSize = 4096;
/// The download CDB carries offsets in 24 bits: no image may reach past them.
constexpr long long kMaxImageSize = 16777216;
// SCSI opcode and modes. The download mode saves the pieces without making them active, and the
// activate mode then switches to the saved image, which is why the update needs both steps in this
// order.
constexpr uint8_t kWriteBuffer = 0x3B;
constexpr uint8_t kModeDownloadDeferred = 0x0E;
constexpr uint8_t kModeActivateDeferred = 0x0F;
constexpr uint8_t kOptionNone = 0xFF;

/// Handles of the drive records. Records only point at them, and may outlive
/// the back end, so they stay here until the process ends.
std::deque<ZeltoDeviceHandle>& deviceHandles() {
    // A deque keeps pointers to its elements valid when more are added at the end, which a vector
    // would not. Nothing removes entries, so each discovery adds new ones, even for drives already
    // seen.
    static std::deque<ZeltoDeviceHandle> handles;
    return handles;
}

/// Logs one line built with stream output.
#define ZELTO_LOG_STREAM(expr)        \
    do {                              \
        std::ostringstream zeltoLine; \
        zeltoLine << expr;            \
        LORP_LOG(zeltoLine);          \
    } while (0)

// The cast matters because a uint8_t would be streamed as a character. The width applies to one
// output item only and is set again for each byte, while hex and the zero fill persist. Bytes 0x05
// and 0xA0 give "05 a0 " with a trailing space.
std::string hexBytes(const uint8_t* bytes, size_t count) {
    std::ostringstream text;
    text << std::hex << std::setfill('0');
    for (size_t i = 0; i < count; ++i) text << std::setw(2) << static_cast<unsigned>(bytes[i]) << ' ';
    return text.str();
}

/// A WRITE BUFFER CDB: mode, 24-bit offset and length, big-endian.
void writeBufferCdb(uint8_t* cdb, uint8_t mode, uint32_t offset, uint32_t length) {
    // Offset and length lose anything above 24 bits here, so callers must keep them in range.
    // Offset 0x012000 becomes 01 20 00 in bytes 3 to 5, and length 4096 becomes 00 10 00 in bytes
    // 6 to 8.
    const uint8_t bytes[10] = {kWriteBuffer,
                               mode,
                               0x00,
                               static_cast<uint8_t>(offset >> 16),
                               static_cast<uint8_t>(offset >> 8),
                               static_cast<uint8_t>(offset),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length),
                               0x00};
    std::memcpy(cdb, bytes, sizeof bytes);
}

/// Fills a zeroed passthrough header for one WRITE BUFFER command.
void writeBufferHeader(SL_SCSI_PASSTHRU_T* block, uint16_t deviceId, uint8_t direction, uint8_t mode, uint32_t offset,
                       uint32_t length) {
    // The length goes into both the CDB and the block's data length, and the two must agree.
    // Activation passes 0 for offset and length, since it carries no data. The sense area is not
    // touched here, so it relies on the zeroed allocation.
    block->deviceId = deviceId;
    block->one = SL_SCSI_HEADER_ONE;
    block->direction = direction;
    block->timeout = SL_SCSI_TIMEOUT;
    block->scsiStatus = 0;
    block->cdbLength = 10;
    writeBufferCdb(block->cdb, mode, offset, length);
    block->dataLength = length;
}

/// Puts a refusal into the check message and logs why under the caller's
/// line; false.
bool refuse(std::string& message, const char* refusal, const std::string& why, CLogSite site = CLogSite()) {
    // Returning a fixed false lets a check log the cause, set the message and leave in a single
    // return statement. The message gets the general refusal text, the log the exact command or
    // state.
    CLogger::GetInstance()->log(site, why);
    message = refusal;
    return false;
}

/// The controller ids of a library's list, each once and in list order: a
/// library that names a controller again must not have its drives listed and
/// flashed again.
std::vector<uint32_t> distinctControllers(const _SL_CTRL_LIST_T& list, CLogSite site = CLogSite()) {
    // A library may report more controllers than its list holds.
    const unsigned count = list.count < SL_MAX_CONTROLLERS ? list.count : SL_MAX_CONTROLLERS;
    // The linear search keeps the library's order, which a set would not: ids 0, 1, 0 come out as
    // 0, 1.
    std::vector<uint32_t> ids;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t id = list.ctrlIds[i];
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
            ids.push_back(id);
        } else {
            std::ostringstream line;
            line << "NVMEZELTOAdapter: controller id " << id << " listed again by the library, taken once";
            CLogger::GetInstance()->log(site, line.str());
        }
    }
    return ids;
}

/// A log text followed by a storelib code in decimal.
std::string withCode(const std::string& text, uint32_t code) { return text + std::to_string(code); }

/// An empty image, or one reaching past the 24-bit offsets, cannot go down whole.
bool imageSizeUsable(long long size) { return size > 0 && size <= kMaxImageSize; }

/// False only for an image whose size is known and unusable; the download
/// itself reports files it cannot open or read.
bool payloadSizeUsable(const std::string& payload, CLogSite site = CLogSite()) {
    // The order of the two tests matters: when stat fails, info is not filled in, and the short
    // circuit keeps its size from being read.
    struct stat info;
    if (::stat(payload.c_str(), &info) != 0 || imageSizeUsable(info.st_size)) return true;
    std::ostringstream line;
    line << "UpdateZeltoRAIDNVMeDevices: payload size " << info.st_size << " cannot be sent with WRITE BUFFER";
    CLogger::GetInstance()->log(site, line.str());
    return false;
}

}  // namespace

// The key is the value handed to the library init command, the mapped value is the prefix merged
// into that library's controller ids. The prefix 0 leaves the ids as the library reports them.
NVMEZELTOAdapter::NVMEZELTOAdapter() {
    LORP_LOG("NVMEZELTOAdapter::NVMEZELTOAdapter Entering");
    m_libraryTable[0] = 0;
    LORP_LOG("NVMEZELTOAdapter::NVMEZELTOAdapter Exiting");
}

// Clearing the lists frees their entries but sends nothing to a controller; restoring patrol read
// is the work of postUpdateAction(). The drive handles live outside the object and remain valid
// for records still in use.
NVMEZELTOAdapter::~NVMEZELTOAdapter() {
    LORP_LOG("NVMEZELTOAdapter::~NVMEZELTOAdapter Entering");
    m_libraryTable.clear();
    m_stoppedList.clear();
    m_changedList.clear();
    LORP_LOG("NVMEZELTOAdapter::~NVMEZELTOAdapter Exiting");
}

// ---------------------------------------------------------------------------
// Discovery.

bool NVMEZELTOAdapter::DiscoverZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices) {
    // Returns true even when nothing was found or a library failed, so a caller has to look at the
    // list. New records are appended and existing entries stay.
    LORP_LOG("NVMEZELTOAdapter::DiscoverZeltoRAIDNVMeDevices Entering");
    std::list<ctrlList> controllers;
    enumerateControllers(controllers);
    enumerateNVMePhysicalDevices(controllers, devices);
    LORP_LOG("NVMEZELTOAdapter::DiscoverZeltoRAIDNVMeDevices Exiting");
    return true;
}

// Runs the init command for each table entry; the same call fills in the library's controller
// list. A failure skips that library only, and a library that reports no controllers is left out.
void NVMEZELTOAdapter::enumerateControllers(std::list<ctrlList>& controllers) {
    LORP_LOG("NVMEZELTOAdapter::enumerateControllers Entering");
    for (const auto& entry : m_libraryTable) {
        ctrlList found;
        std::memset(&found, 0, sizeof found);
        // The prefix is stored beside the raw list because the ids in the list do not contain it;
        // it is merged in when the drives are enumerated.
        found.prefix = entry.second;
        const uint32_t rc = m_storeLibTalker.doProcessLibCommand(SL_CMD_TYPE_LIBRARY, SL_INIT_LIB, entry.first, 0,
                                                                 &found.list, sizeof found.list, kOptionNone);
        if (rc == SL_ERR_LIB_NOT_LOADED) {
            ZELTO_LOG_STREAM("enumerateControllers: Storelib init failed, storlib errorCode = " << rc);
            continue;
        }
        if (rc != SL_SUCCESS) {
            LORP_LOG("enumerateControllers: Storelib init other error\n");
            continue;
        }
        if (found.list.count > 0) controllers.push_back(found);
    }
    LORP_LOG("NVMEZELTOAdapter::enumerateControllers Exiting");
}

// Failures are contained at the level where they occur: a controller whose drive list cannot be
// read is skipped, and so is a single drive that cannot be identified, while the rest are still
// listed.
void NVMEZELTOAdapter::enumerateNVMePhysicalDevices(std::list<ctrlList>& controllers,
                                                    std::vector<CDeviceInfo*>& devices) {
    LORP_LOG("NVMEZELTOAdapter::enumerateNVMePhysicalDevices Entering");
    ZELTO_LOG_STREAM("enumerateNVMePhysicalDevices: controller count = " << controllers.size());
    for (const ctrlList& library : controllers) {
        for (const uint32_t listed : distinctControllers(library.list)) {
            // From here on the merged id is used for commands and is also what the drive's handle
            // keeps, so the update addresses the same controller without knowing its library.
            const uint32_t ctrlId = library.prefix | listed;
            std::unique_ptr<SL_PD_LIST_T> drives(new (std::nothrow) SL_PD_LIST_T());
            if (!drives) continue;
            const uint32_t rc = m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_CONTROLLER, SL_GET_PD_LIST, ctrlId,
                                                                   nullptr, drives.get(), sizeof *drives, 0);
            if (rc != SL_SUCCESS) {
                ZELTO_LOG_STREAM("enumerateNVMePhysicalDevices: storlib error = " << rc);
                continue;
            }
            // The reported count may be larger than the entry array, so it is limited before it is
            // used as a loop bound.
            const uint32_t driveCount = drives->count < SL_MAX_PD_ENTRIES ? drives->count : SL_MAX_PD_ENTRIES;
            for (uint32_t d = 0; d < driveCount; ++d) {
                const uint16_t deviceId = drives->entries[d].deviceId;
                _MR_PD_INFO info;
                getMRPDInfo(ctrlId, deviceId, info);
                // Only the bits under the mask tell the kind of drive. A failed info query is not
                // reported to this loop; the record was zeroed beforehand, so the test does not
                // read leftovers of the previous drive.
                if ((info.driveKind & MR_PD_KIND_MASK) != MR_PD_KIND_NVME) continue;

                CDeviceInfo* device = new (std::nothrow) CDeviceInfo();
                if (device == nullptr) {
                    LORP_LOG("enumerateNVMePhysicalDevices: Memory alloc failure");
                    continue;
                }
                // The PCI ids come from the controller's drive info; the Identify step below adds
                // model, serial number and firmware version. Mind the argument order: both device
                // ids come before the vendor ids.
                device->setPCIInfo(info.deviceId, info.subDeviceId, info.vendorId, info.subVendorId);
                if (!sendFirmwareControllerIdentifyCmd(ctrlId, deviceId, device)) {
                    delete device;
                    LORP_LOG("enumerateNVMePhysicalDevices: Identify controller command failed");
                    continue;
                }
                ZeltoDeviceHandle* handle = nullptr;
                try {
                    // Growing the deque can throw, unlike the nothrow allocations above. The
                    // record is not in the caller's list yet at this point, so it has to be
                    // deleted here or it would leak.
                    deviceHandles().push_back(ZeltoDeviceHandle{ctrlId, deviceId});
                    handle = &deviceHandles().back();
                } catch (const std::bad_alloc&) {
                    delete device;
                    LORP_LOG("enumerateNVMePhysicalDevices: Memory alloc failure");
                    continue;
                }
                device->setDeviceHandle(handle);
                // Appending comes last, so each record added here has an identity and a handle.
                // The loop no longer deletes the record after this point.
                devices.push_back(device);
            }
        }
    }
    LORP_LOG("NVMEZELTOAdapter::enumerateNVMePhysicalDevices Exiting");
}

// Has no return value: an error is logged and the caller continues with the record, which is
// zeroed first. The update check uses driveCommand() for the same query because it needs the
// result code.
void NVMEZELTOAdapter::getMRPDInfo(uint32_t ctrlId, uint16_t deviceId, _MR_PD_INFO& info) {
    std::memset(&info, 0, sizeof info);
    uint8_t reference[8] = {0};
    // The drive is addressed through an 8-byte reference whose first two bytes hold the device id.
    // Logical drives use byte 2 instead, see logicalDriveCommand().
    slPut16(reference, deviceId);
    const uint32_t rc = m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_PHYSICAL_DRIVE, SL_GET_PD_INFO, ctrlId,
                                                           reference, &info, sizeof info, 0);
    if (rc == SL_ERR_INVALID_CTRL) {
        LORP_LOG("getMRPDInfo: SL_GET_PD_INFO returned SL_ERR_INVALID_CTRL");
    } else if (rc != SL_SUCCESS) {
        ZELTO_LOG_STREAM("getMRPDInfo: SL_GET_PD_INFO storlib error = " << rc);
    }
}

bool NVMEZELTOAdapter::sendFirmwareControllerIdentifyCmd(uint32_t ctrlId, uint16_t deviceId, CDeviceInfo* device) {
    std::unique_ptr<SL_NVME_ENCAP_T> block(new (std::nothrow) SL_NVME_ENCAP_T());
    if (!block) return false;
    block->deviceId = deviceId;
    block->flags = SL_NVME_ENCAP_FLAGS;
    block->timeout = SL_NVME_ENCAP_TIMEOUT;
    block->sqeSize = SL_NVME_SQE_SIZE;
    block->sqe[NVME_SQE_OPCODE] = NVME_ADMIN_IDENTIFY;
    slPut32(block->sqe + NVME_SQE_CDW10, NVME_CNS_IDENTIFY_CONTROLLER);
    block->cqTag = SL_NVME_ENCAP_CQ_TAG;
    block->cqeSize = SL_NVME_CQE_SIZE;
    block->dataLength = SL_NVME_DATA_LENGTH;

    const uint32_t rc = m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_PASSTHROUGH, SL_NVME_ENCAP_PASSTHRU, ctrlId,
                                                           nullptr, block.get(), sizeof *block, 0);
    // The drive's own completion status counts too: a failed Identify brings no identity.
    const uint16_t nvmeStatus = static_cast<uint16_t>(slGet16(block->cqe + NVME_CQE_STATUS) >> 1);
    if (rc != SL_SUCCESS || nvmeStatus != 0) {
        if (rc != SL_SUCCESS)
            ZELTO_LOG_STREAM(
                "sendFirmwareControllerIdentifyCmd: SL_NVME_ENCAP_PASSTHRU failed, storlib decimal error = " << rc);
        else
            ZELTO_LOG_STREAM("sendFirmwareControllerIdentifyCmd: Identify controller NVMe status = 0x" << std::hex
                                                                                                       << nvmeStatus);
        LORP_LOG("sendFirmwareControllerIdentifyCmd: Dumping NVME MPT Err Response Buffer");
        LORP_LOG(hexBytes(block->errorResponse, sizeof block->errorResponse));
        LORP_LOG("sendFirmwareControllerIdentifyCmd: Dumping NVME Command Completion queue");
        const size_t cqeBytes = block->cqeSize < sizeof block->cqe ? block->cqeSize : sizeof block->cqe;
        LORP_LOG(hexBytes(block->cqe, cqeBytes));
        return false;
    }

    static_assert(sizeof(nvme_id_ctrl) == sizeof block->data, "the data is one Identify Controller block");
    nvme_id_ctrl id;
    std::memcpy(&id, block->data, sizeof id);
    const std::string model = raidIdentifyText(reinterpret_cast<const uint8_t*>(id.mn), sizeof id.mn);
    const std::string serial = raidIdentifyText(reinterpret_cast<const uint8_t*>(id.sn), sizeof id.sn);
    const std::string firmware = raidIdentifyText(reinterpret_cast<const uint8_t*>(id.fr), sizeof id.fr);
    device->setEnumId("Serial Number: " + serial);
    device->setVersion(firmware);
    setBasicDeviceInfo(device, model, kFirmwareComponentType);
    device->setStatus(DEVICE_STATUS_SUCCESS);
    LORP_LOG("sendFirmwareControllerIdentifyCmd: modelNumber = " + model);
    LORP_LOG("sendFirmwareControllerIdentifyCmd: serialNumber = " + serial);
    LORP_LOG("sendFirmwareControllerIdentifyCmd: fwRevision = " + firmware);
    return true;
}

// ---------------------------------------------------------------------------
// Update.

bool NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices, std::string& payload) {
    LORP_LOG("NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices Entering");
    // Discovery comes first so that the run has fresh records and handles. Both early exits below
    // leave before any drive or patrol read setting has been changed.
    DiscoverZeltoRAIDNVMeDevices(devices);
    if (devices.empty()) {
        LORP_LOG("UpdateZeltoRAIDNVMeDevices: No NVME devices behind ZELTO");
        LORP_LOG("NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices Exiting");
        return false;
    }
    if (!FilterSupportedDeviceInfo(devices)) {
        LORP_LOG("UpdateZeltoRAIDNVMeDevices: No device match with package.xml ");
        LORP_LOG("NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices Exiting");
        return false;
    }

    // Counts drives that took both download and activation. One is enough for a true result, so
    // failures of other drives show only in their own records.
    unsigned updated = 0;
    for (CDeviceInfo* device : devices) {
        // The cast is unchecked: every entry in the list must carry a ZeltoDeviceHandle or null.
        // This includes entries the caller had in the list before discovery.
        const ZeltoDeviceHandle* handle = static_cast<const ZeltoDeviceHandle*>(device->getDeviceHandle());
        std::string message;
        if (handle == nullptr || !payloadSizeUsable(payload)) {
            // Nothing is sent for an image the download cannot carry.
            device->setStatus(DEVICE_STATUS_FAILED);
            device->setErrorMsg(kFailedToUpdateFirmware);
            continue;
        }
        const uint32_t ctrlId = handle->ctrlId;
        const uint16_t deviceId = handle->deviceId;

        // Runs before patrol read is touched, so a refusal here can go on to the next drive
        // without postUpdateAction().
        if (!checkBackGroundIOOperations(ctrlId, deviceId, message)) {
            LORP_LOG("UpdateZeltoRAIDNVMeDevices: checkBackGroundIOOperations returned false with error= " + message);
            device->setStatus(DEVICE_STATUS_FAILED);
            device->setErrorMsg(message);
            continue;
        }
        if (!preUpdateAction(message)) {
            LORP_LOG("UpdateZeltoRAIDNVMeDevices: preUpdateAction failed with error= " + message);
            device->setStatus(DEVICE_STATUS_FAILED);
            device->setErrorMsg(message);
            // Whatever was stopped or disabled before the failure is put back now.
            postUpdateAction();
            continue;
        }
        // Activation is sent only after every piece was accepted. The separate error texts tell
        // whether the download or the activation failed.
        if (writeBuffer(ctrlId, deviceId, payload)) {
            if (sendFirmwareActivate(ctrlId, deviceId)) {
                device->setStatus(DEVICE_STATUS_SUCCESS);
                device->setRebootRequired(true);
                device->setErrorMsg(kFirmwareUpdateSuccessful);
                ++updated;
            } else {
                device->setStatus(DEVICE_STATUS_FAILED);
                device->setErrorMsg(kFailedToActivateFirmware);
                ZELTO_LOG_STREAM("UpdateZeltoRAIDNVMeDevices: Failed to activate firmware for CtrlId = "
                                 << ctrlId << " deviceId = " << deviceId);
            }
        } else {
            device->setStatus(DEVICE_STATUS_FAILED);
            device->setErrorMsg(kFailedToUpdateFirmware);
            ZELTO_LOG_STREAM(
                "UpdateZeltoRAIDNVMeDevices: Writebuffer failed for CtrlId = " << ctrlId << " deviceId = " << deviceId);
        }
        // Reached after success and after both kinds of failure. A new early exit placed after
        // preUpdateAction() has to call this as well, or patrol read stays off.
        postUpdateAction();
    }
    ZELTO_LOG_STREAM("UpdateZeltoRAIDNVMeDevices: No of drives succesfully updated =  " << updated);
    LORP_LOG("NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices Exiting");
    return updated > 0;
}

// Decides whether the drive may be flashed now. Tests go from the drive itself (copyback, security
// lock) to each logical drive it belongs to (state, reconstruction, background init, consistency
// check). The first obstacle ends the check and supplies the message, and a query that fails
// counts as an obstacle too.
bool NVMEZELTOAdapter::checkBackGroundIOOperations(uint32_t ctrlId, uint16_t deviceId, std::string& message) {
    const std::string check = "checkBackGroundIOOperations: ";
    if ((ctrlId & SL_CTRL_LIB_MASK) != 0) {
        LORP_LOG("NVMEZELTOAdapter::checkBackGroundIOOperations ZELTO controller check failed");
        return true;
    }

    SL_PD_PROGRESS_T progress;
    uint32_t rc = driveCommand(SL_GET_PD_PROGRESS, ctrlId, deviceId, &progress, sizeof progress);
    if (rc != SL_SUCCESS)
        return refuse(message, kRetrievalFailed, withCode(check + "SL_GET_PD_PROGRESS failed, storlib error = ", rc));
    // Tests one bit of the activity mask; other activities on the drive do not stop the update
    // here.
    if (progress.active & SL_PD_PROGRESS_COPYBACK) return refuse(message, kCopybackRunning, check + "copyBack running");

    _MR_PD_INFO info;
    rc = driveCommand(SL_GET_PD_INFO, ctrlId, deviceId, &info, sizeof info);
    if (rc != SL_SUCCESS)
        return refuse(message, kRetrievalFailed,
                      withCode(check + "SL_GET_PD_INFO cmd non zero storlib return code = ", rc));
    if (info.securityFlags & MR_PD_SECURITY_LOCKED)
        return refuse(message, kDriveLocked, check + "drive security locked");

    SL_LD_OF_PD_T ofDrive;
    rc = driveCommand(SL_GET_LD_OF_PD, ctrlId, deviceId, &ofDrive, sizeof ofDrive);
    // This code is an answer rather than a failure: a drive in no logical drive has nothing
    // further to check. It must be tested before the general error case, which would refuse the
    // update.
    if (rc == SL_ERR_PD_NOT_IN_LD) {
        LORP_LOG(check + "PD not part of any LD");
        return true;
    }
    if (rc != SL_SUCCESS)
        return refuse(message, kRetrievalFailed,
                      withCode(check + "SL_GET_LD_OF_PD failed, storlib return code = ", rc));

    // A drive can belong to several logical drives, and each has to pass. The count is limited to
    // the size of the id array.
    const uint32_t ldCount = ofDrive.count < SL_MAX_LD ? ofDrive.count : SL_MAX_LD;
    for (uint32_t i = 0; i < ldCount; ++i) {
        const uint8_t targetId = ofDrive.targetIds[i];

        std::unique_ptr<SL_LD_LIST_T> ldList(new (std::nothrow) SL_LD_LIST_T());
        // A failed allocation is turned into an error code so that it takes the same refusal path
        // as a failed query. The list is read again for each logical drive, so the state is not
        // carried over from an earlier round.
        rc = ldList ? controllerCommand(SL_GET_LD_LIST, ctrlId, ldList.get(), sizeof *ldList) : SL_ERR_LIB_NOT_LOADED;
        if (rc != SL_SUCCESS)
            return refuse(message, kRetrievalFailed,
                          withCode(check + "SL_GET_LD_LIST failed, storlib return code = ", rc));
        const uint32_t listed = ldList->count < SL_MAX_LD ? ldList->count : SL_MAX_LD;
        for (uint32_t e = 0; e < listed; ++e) {
            // The list is searched by target id, since its order need not match the drive's own
            // list. Only the first match is judged, and a target that is not listed goes on to the
            // info and progress checks.
            if (ldList->entries[e].targetId != targetId) continue;
            if (ldList->entries[e].state == SL_LD_STATE_DEGRADED)
                return refuse(message, kDegraded, check + "LD state degraded");
            if (ldList->entries[e].state == SL_LD_STATE_PARTIALLY_DEGRADED)
                return refuse(message, kPartiallyDegraded, check + "LD state partially degraded");
            break;
        }

        SL_LD_INFO_T ldInfo;
        rc = logicalDriveCommand(SL_GET_LD_INFO, ctrlId, targetId, &ldInfo, sizeof ldInfo);
        if (rc != SL_SUCCESS)
            return refuse(message, kRetrievalFailed,
                          withCode(check + "SL_GET_LD_INFO failed, storlib return code = ", rc));
        if (ldInfo.reconstructActive != 0) return refuse(message, kReconfiguring, check + "ld info reconstruct active");

        SL_LD_PROGRESS_T ldProgress;
        rc = logicalDriveCommand(SL_GET_LD_PROGRESS, ctrlId, targetId, &ldProgress, sizeof ldProgress);
        if (rc != SL_SUCCESS)
            return refuse(message, kRetrievalFailed,
                          withCode(check + "SL_GET_LD_PROGRESS failed, storlib return code = ", rc));
        // When several activities run at once, the order of these tests decides the message:
        // background init before reconstruction before consistency check.
        if (ldProgress.active & SL_LD_PROGRESS_BGI)
            return refuse(message, kBackgroundInit, check + "ld info BGI running");
        if (ldProgress.active & SL_LD_PROGRESS_RECON)
            return refuse(message, kReconfiguring, check + "ld info reconstruction running");
        if (ldProgress.active & SL_LD_PROGRESS_CC)
            return refuse(message, kConsistencyCheck, check + "ld info CC running");
    }
    return true;
}

// Clears the output first, so fields the library leaves unwritten read as zero. The buffer must
// not be null, and size must be its full size because it bounds both the clearing and the
// transfer.
uint32_t NVMEZELTOAdapter::driveCommand(uint8_t cmd, uint32_t ctrlId, uint16_t deviceId, void* data, uint32_t size) {
    std::memset(data, 0, size);
    return m_storeLibTalker.doProcessLibCommand(SL_CMD_TYPE_PHYSICAL_DRIVE, cmd, ctrlId, deviceId, data, size,
                                                kOptionNone);
}

// The target id goes into byte 2 of the reference: target 5 gives 00 00 05 followed by zeros. As
// in driveCommand(), data must not be null.
uint32_t NVMEZELTOAdapter::logicalDriveCommand(uint8_t cmd, uint32_t ctrlId, uint8_t targetId, void* data,
                                               uint32_t size) {
    uint8_t reference[8] = {0};
    reference[2] = targetId;
    std::memset(data, 0, size);
    return m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_LOGICAL_DRIVE, cmd, ctrlId, reference, data, size, 0);
}

// Serves queries as well as plain actions: starting and stopping patrol read pass null with size
// 0, so the clearing is skipped for them. A query result is cleared first, which means this helper
// cannot send prepared data.
uint32_t NVMEZELTOAdapter::controllerCommand(uint8_t cmd, uint32_t ctrlId, void* data, uint32_t size) {
    if (data != nullptr) std::memset(data, 0, size);
    return m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_CONTROLLER, cmd, ctrlId, nullptr, data, size, 0);
}

// Separate from controllerCommand() because that one would clear the properties to be written and
// passes no reference. The reference comes from the controller properties, so callers must read
// those successfully first.
uint32_t NVMEZELTOAdapter::writePatrolReadProperties(uint32_t ctrlId, const SL_CTRL_PROPERTIES_T& ctrlProperties,
                                                     SL_PR_PROPERTIES_T& properties) {
    return m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_CONTROLLER, SL_SET_PATROL_READ_PROPERTIES, ctrlId,
                                              ctrlProperties.reference, &properties, sizeof properties, 0);
}

// Runs the step on every controller the library lists, not just the one of the drive being
// updated. A step that returns false ends the walk and must have set the message itself.
// Controllers handled before that are not undone here; their list entries let postUpdateAction()
// do it.
bool NVMEZELTOAdapter::forEachListedController(std::string& message, const std::function<bool(uint32_t)>& step) {
    _SL_CTRL_LIST_T list;
    std::memset(&list, 0, sizeof list);
    const uint32_t rc =
        m_storeLibTalker.ProcessLibCommand(SL_CMD_TYPE_LIBRARY, SL_GET_CTRL_LIST, 0, nullptr, &list, sizeof list, 0);
    // No controller list means there is nothing to prepare, so this counts as success and the
    // update goes on.
    if (rc == SL_ERR_NO_CTRL_LIST) return true;
    if (rc != SL_SUCCESS) {
        message = kRetrievalFailed;
        return false;
    }
    for (const uint32_t ctrlId : distinctControllers(list))
        if (!step(ctrlId)) return false;
    return true;
}

// Running patrol reads are stopped before the mode is set to disabled. A failure in either step
// can leave some controllers already changed, so the caller has to run postUpdateAction() even
// after false.
bool NVMEZELTOAdapter::preUpdateAction(std::string& message) {
    if (!stopPatrolRead(message)) {
        LORP_LOG("preUpdateAction: failed to stop patrol read");
        return false;
    }
    if (!disablePatrolRead(message)) {
        LORP_LOG("preUpdateAction: failed to disable patrol read");
        return false;
    }
    return true;
}

bool NVMEZELTOAdapter::stopPatrolRead(std::string& message) {
    return forEachListedController(message, [&](uint32_t ctrlId) {
        SL_PR_STATUS_T status;
        uint32_t rc = controllerCommand(SL_GET_PATROL_READ_STATUS_INFO, ctrlId, &status, sizeof status);
        if (rc != SL_SUCCESS)
            return refuse(
                message, kRetrievalFailed,
                withCode("stopPatrolRead: SL_GET_PATROL_READ_STATUS_INFO failed, storlib return code = ", rc));
        // Controllers with no patrol read running are not recorded, so the restore step does not
        // start one that was not running before.
        if (status.state != SL_PR_STATE_RUNNING) return true;
        ZELTO_LOG_STREAM("stopPatrolRead: Found patrol read running on ctrlID = " << ctrlId);
        rc = controllerCommand(SL_STOP_PATROL_READ_OPERATION, ctrlId, nullptr, 0);
        if (rc != SL_SUCCESS)
            return refuse(message, kPatrolNotStopped,
                          withCode("stopPatrolRead: SL_STOP_PATROL_READ_OPERATION failed, storlib return code = ", rc));
        // Recorded only after the stop succeeded. The mode is a filler here, as startPatrolRead()
        // uses only the controller id.
        m_stoppedList.push_back(std::unique_ptr<ctrlStruct>(new ctrlStruct{ctrlId, 0}));
        return true;
    });
}

bool NVMEZELTOAdapter::disablePatrolRead(std::string& message) {
    return forEachListedController(message, [&](uint32_t ctrlId) {
        SL_PR_PROPERTIES_T properties;
        uint32_t rc = controllerCommand(SL_GET_PATROL_READ_PROPERTIES, ctrlId, &properties, sizeof properties);
        if (rc != SL_SUCCESS)
            return refuse(
                message, kRetrievalFailed,
                withCode("disablePatrolRead: SL_GET_PATROL_READ_PROPERTIES failed, storlib return code = ", rc));
        // A controller that already has patrol read disabled is not recorded and therefore remains
        // disabled after the update.
        if (properties.mode == SL_PR_MODE_DISABLED) return true;

        SL_CTRL_PROPERTIES_T ctrlProperties;
        rc = controllerCommand(SL_GET_CTRL_PROPERTIES, ctrlId, &ctrlProperties, sizeof ctrlProperties);
        if (rc != SL_SUCCESS) {
            // This controller keeps its patrol read; the drive is still updated.
            ZELTO_LOG_STREAM("disablePatrolRead: SL_GET_CTRL_PROPERTIES failed, storlib return code = " << rc);
            return true;
        }
        // The old mode must be saved before it is overwritten, as the controller will afterwards
        // report only the disabled one. The other properties are written back as they were read.
        const uint8_t savedMode = properties.mode;
        properties.mode = SL_PR_MODE_DISABLED;
        rc = writePatrolReadProperties(ctrlId, ctrlProperties, properties);
        if (rc != SL_SUCCESS)
            return refuse(
                message, kPatrolNotDisabled,
                withCode("disablePatrolRead: SL_SET_PATROL_READ_PROPERTIES failed, storlib return code = ", rc));
        // Added only after the write succeeded, so the list holds controllers whose mode was
        // really changed, each with the mode to restore.
        m_changedList.push_back(std::unique_ptr<ctrlStruct>(new ctrlStruct{ctrlId, savedMode}));
        return true;
    });
}

bool NVMEZELTOAdapter::writeBuffer(uint32_t ctrlId, uint16_t deviceId, std::string& payload) {
    // Only a regular file is read as the image: a FIFO would block the run.
    std::FILE* file = os::openRegularStream(payload);
    if (file == nullptr) {
        LORP_LOG("writeBuffer: fopen() returned null pointer");
        return false;
    }
    struct stat info;
    if (::stat(payload.c_str(), &info) != 0) {
        ZELTO_LOG_STREAM("writeBuffer: error on stat " << errno);
        std::fclose(file);
        return false;
    }
    // Repeated here because payloadSizeUsable() lets a file through when its stat fails, and the
    // file may have changed since. The limits also keep the piece arithmetic below within 24 bits.
    if (!imageSizeUsable(info.st_size)) {
        ZELTO_LOG_STREAM("writeBuffer: payload size " << info.st_size << " cannot be sent with WRITE BUFFER");
        std::fclose(file);
        return false;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPieceSize]);
    if (!buffer) {
        LORP_LOG("writeBuffer: malloc failure");
        std::fclose(file);
        return false;
    }

    const uint64_t size = static_cast<uint64_t>(info.st_size);
    // Rounds up so that a remainder gets its own piece. An image of 10000 bytes makes 2 + 1 = 3
    // pieces at offsets 0, 4096 and 8192, the last one 10000 - 2 * 4096 = 1808 bytes long. With
    // 8192 bytes there is no remainder, and the second and last piece is a full 4096.
    const uint64_t pieces = size / kPieceSize + (size % kPieceSize != 0 ? 1 : 0);
    ZELTO_LOG_STREAM("writeBuffer: number of chunks = " << pieces);
    bool sent = true;
    for (uint64_t k = 0; k < pieces && sent; ++k) {
        // The largest accepted image, 16777216 bytes, has 4096 pieces, so the highest offset is
        // 4095 * 4096 = 16773120 (0xFFF000), which still fits the CDB's 24 bits.
        const uint32_t offset = static_cast<uint32_t>(k * kPieceSize);
        const uint32_t length = k + 1 < pieces ? kPieceSize : static_cast<uint32_t>(size - (pieces - 1) * kPieceSize);
        std::memset(buffer.get(), 0, kPieceSize);
        // The length comes from the earlier stat, so a file that has become shorter since then
        // ends the download here instead of sending zero padding as firmware.
        if (std::fread(buffer.get(), 1, length, file) != length) {
            LORP_LOG("writeBuffer: fread() encountered problem while reading file");
            sent = false;
            break;
        }
        const size_t blockSize = SL_SCSI_HEADER_SIZE + length;
        // Each piece gets a new zeroed block, so the status and sense bytes examined after the
        // call cannot stem from the previous piece.
        std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[slScsiBlockAllocation(length)]());
        if (!raw) {
            LORP_LOG("writeBuffer: malloc failure");
            sent = false;
            break;
        }
        // The header is a view onto the raw bytes, with the image data right behind it. The raw
        // buffer owns the memory and must outlive the reads of status and sense below.
        SL_SCSI_PASSTHRU_T* block = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(raw.get());
        writeBufferHeader(block, deviceId, SL_DIR_TO_DRIVE, kModeDownloadDeferred, offset, length);
        std::memcpy(raw.get() + SL_SCSI_HEADER_SIZE, buffer.get(), length);
        const uint32_t rc =
            m_storeLibTalker.doProcessLibCommand(SL_CMD_TYPE_PASSTHROUGH, SL_SCSI_PASSTHRU, ctrlId, deviceId, raw.get(),
                                                 static_cast<uint32_t>(blockSize), kOptionNone);
        // Either failure clears the flag and thereby ends the loop. Pieces already sent are not
        // withdrawn, but the caller then skips activation.
        if (rc != SL_SUCCESS) {
            ZELTO_LOG_STREAM("writeBuffer: storelib non-zero return code = " << rc);
            LORP_LOG("writeBuffer: sense code " + hexBytes(block->sense, sizeof block->sense));
            sent = false;
        } else if (block->scsiStatus != 0) {
            // The drive refused the piece even though the library carried it.
            ZELTO_LOG_STREAM("writeBuffer: scsi status = " << std::hex << static_cast<unsigned>(block->scsiStatus));
            LORP_LOG("writeBuffer: sense code " + hexBytes(block->sense, sizeof block->sense));
            sent = false;
        }
    }
    std::fclose(file);
    if (sent) LORP_LOG("writeBuffer: writeBuffer success");
    return sent;
}

// Sends one WRITE BUFFER command without data, so only the header is passed to the library. It
// relies on writeBuffer() having delivered the whole image to the same drive beforehand.
bool NVMEZELTOAdapter::sendFirmwareActivate(uint32_t ctrlId, uint16_t deviceId) {
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[slScsiBlockAllocation(0)]());
    if (!raw) {
        LORP_LOG("sendFirmwareActivate: malloc failure");
        return false;
    }
    SL_SCSI_PASSTHRU_T* block = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(raw.get());
    writeBufferHeader(block, deviceId, SL_DIR_NONE, kModeActivateDeferred, 0, 0);
    const uint32_t rc = m_storeLibTalker.doProcessLibCommand(SL_CMD_TYPE_PASSTHROUGH, SL_SCSI_PASSTHRU, ctrlId,
                                                             deviceId, raw.get(), SL_SCSI_HEADER_SIZE, kOptionNone);
    // The command can fail in the library or on the drive, and both must report zero. The hex
    // setting stays in force for the rest of the line, so both codes are printed in hexadecimal.
    if (rc != SL_SUCCESS || block->scsiStatus != 0) {
        ZELTO_LOG_STREAM("sendFirmwareActivate: non zero storlib error code = "
                         << std::hex << rc << " scsi status = " << static_cast<unsigned>(block->scsiStatus));
        LORP_LOG("sendFirmwareActivate: sense code " + hexBytes(block->sense, sizeof block->sense));
        return false;
    }
    LORP_LOG("sendFirmwareActivate: success");
    return true;
}

// Counterpart of preUpdateAction(), in the same order of stages reversed: the saved modes are
// written back first, then stopped patrol reads are started. Empty lists send no commands, so it
// can be called after a failed preparation. Errors are only logged by the helpers, and the result
// is true regardless.
bool NVMEZELTOAdapter::postUpdateAction() {
    if (!m_changedList.empty()) {
        LORP_LOG("postUpdateAction: enabling patrol read");
        enablePatrolRead();
    }
    if (!m_stoppedList.empty()) {
        LORP_LOG("postUpdateAction: starting patrol read");
        startPatrolRead();
    }
    return true;
}

bool NVMEZELTOAdapter::enablePatrolRead() {
    bool restored = true;
    for (const std::unique_ptr<ctrlStruct>& entry : m_changedList) {
        SL_CTRL_PROPERTIES_T ctrlProperties;
        uint32_t rc = controllerCommand(SL_GET_CTRL_PROPERTIES, entry->ctrlId, &ctrlProperties, sizeof ctrlProperties);
        if (rc != SL_SUCCESS) {
            ZELTO_LOG_STREAM("enablePatrolRead: SL_GET_CTRL_PROPERTIES failed, storlib return code = " << rc);
            continue;
        }
        // The properties are read again rather than kept from disablePatrolRead(), so that only
        // the mode is replaced and the other settings go back with their current values.
        SL_PR_PROPERTIES_T properties;
        rc = controllerCommand(SL_GET_PATROL_READ_PROPERTIES, entry->ctrlId, &properties, sizeof properties);
        if (rc != SL_SUCCESS) {
            ZELTO_LOG_STREAM("enablePatrolRead: SL_GET_PATROL_READ_PROPERTIES failed, storlib return code = " << rc);
            // One controller that cannot be read must not leave the others disabled.
            restored = false;
            continue;
        }
        properties.mode = entry->mode;
        rc = writePatrolReadProperties(entry->ctrlId, ctrlProperties, properties);
        if (rc != SL_SUCCESS)
            ZELTO_LOG_STREAM("enablePatrolRead: SL_SET_PATROL_READ_PROPERTIES failed, storlib return code = " << rc);
    }
    return restored;
}

// Each controller is tried even when an earlier one failed. Failures appear in the log only and do
// not change the drive's update status.
bool NVMEZELTOAdapter::startPatrolRead() {
    for (const std::unique_ptr<ctrlStruct>& entry : m_stoppedList) {
        const uint32_t rc = controllerCommand(SL_START_PATROL_READ_OPERATION, entry->ctrlId, nullptr, 0);
        if (rc != SL_SUCCESS)
            ZELTO_LOG_STREAM("startPatrolRead: SL_START_PATROL_READ_OPERATION failed, storlib return code = " << rc);
    }
    return true;
}

}  // namespace ZELTO_ATTACHED
