// Command block and data buffers exchanged with the storelib libraries.
// Everything is little-endian and laid out byte for byte as the libraries
// read and fill it; the static_asserts pin every offset the program or the
// test library depends on. Fields named reserved must be zero when sent.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// ---------------------------------------------------------------------------
// Command types and commands the program sends.

enum : uint8_t {
    SL_CMD_TYPE_LIBRARY = 0,
    SL_CMD_TYPE_CONTROLLER = 1,
    SL_CMD_TYPE_PHYSICAL_DRIVE = 2,
    SL_CMD_TYPE_LOGICAL_DRIVE = 3,
    SL_CMD_TYPE_PASSTHROUGH = 6,
};

// Library commands (type 0).
enum : uint8_t {
    SL_INIT_LIB = 0x00,
    SL_GET_CTRL_LIST = 0x03,
    SL_EXIT_LIB = 0x09,
};

// Controller commands (type 1).
enum : uint8_t {
    SL_GET_CTRL_PROPERTIES = 0x01,
    ST_FLASH_CTRL_FIRMWARE = 0x03,
    SL_GET_PD_LIST = 0x04,
    SL_GET_LD_LIST = 0x0D,
    SL_GET_PATROL_READ_STATUS_INFO = 0x0E,
    SL_GET_PATROL_READ_PROPERTIES = 0x0F,
    SL_SET_PATROL_READ_PROPERTIES = 0x10,
    SL_START_PATROL_READ_OPERATION = 0x11,
    SL_STOP_PATROL_READ_OPERATION = 0x12,
    SL_CTRL_CMD_16 = 0x16,  ///< carries the value 20 in its parameters
};

// Physical-drive commands (type 2).
enum : uint8_t {
    SL_GET_PD_INFO = 0x00,
    SL_GET_PD_PROGRESS = 0x07,
    SL_PD_CMD_8 = 0x08,  ///< reference bytes 2-3 come from data bytes 2-3
    SL_PD_CMD_9 = 0x09,  ///< as command 8
    SL_GET_LD_OF_PD = 0x10,
};

// Logical-drive commands (type 3).
enum : uint8_t {
    SL_GET_LD_INFO = 0x00,
    SL_GET_LD_PROGRESS = 0x08,
};

// Passthrough commands (type 6).
enum : uint8_t {
    SL_SCSI_PASSTHRU = 0x00,
    SL_NVME_ENCAP_PASSTHRU = 0x04,
};

// ---------------------------------------------------------------------------
// Result codes.

constexpr uint32_t SL_SUCCESS = 0;
/// The loader's own code: the library cannot be loaded or has no entry.
constexpr uint32_t SL_ERR_LIB_NOT_LOADED = 0x8002;
constexpr uint32_t SL_ERR_INVALID_CTRL = 0x800A;
/// The drive belongs to no logical drive.
constexpr uint32_t SL_ERR_PD_NOT_IN_LD = 0x8019;
/// The controller list has nothing to report (taken as success).
constexpr uint32_t SL_ERR_NO_CTRL_LIST = 0x801A;

/// Top byte of a controller id: selects the library.
constexpr uint32_t SL_CTRL_LIB_MASK = 0xFF000000u;
/// What is left of a controller id in the block the library receives.
constexpr uint32_t SL_CTRL_ID_KEEP = 0x0FFFFFFFu;

// ---------------------------------------------------------------------------
// The 40-byte command block.

struct _SL_LIB_CMD_PARAM_T {
    uint8_t cmdType;
    uint8_t cmd;
    uint8_t cmdOption;      ///< 1 in the library-initialisation command
    uint8_t reserved0;
    uint32_t ctrlId;
    uint8_t reference[8];   ///< drive commands: device id in bytes 0-1
    uint8_t cmdParam[8];
    uint8_t reserved1[4];
    uint32_t dataSize;
    void* pData;
};
static_assert(sizeof(_SL_LIB_CMD_PARAM_T) == 40, "command block is 40 bytes");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ctrlId) == 4, "ctrlId at 4");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, reference) == 8, "reference at 8");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmdParam) == 16, "cmdParam at 16");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, dataSize) == 28, "dataSize at 28");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, pData) == 32, "pData at 32");

/// Entry function of one library.
typedef uint32_t (*SL_ENTRY_FN)(_SL_LIB_CMD_PARAM_T* pCmd);

// ---------------------------------------------------------------------------
// Library initialisation reply: the controllers the library drives.

constexpr unsigned SL_MAX_CONTROLLERS = 64;

struct _SL_CTRL_LIST_T {
    uint16_t count;
    uint16_t reserved;
    uint32_t ctrlIds[SL_MAX_CONTROLLERS];
};
static_assert(sizeof(_SL_CTRL_LIST_T) == 260, "controller list is 260 bytes");

// ---------------------------------------------------------------------------
// Physical-drive list (type 1, command 4).

constexpr unsigned SL_MAX_PD_ENTRIES = 256;

struct SL_PD_LIST_ENTRY_T {
    uint16_t deviceId;
    uint8_t unused[22];
};
static_assert(sizeof(SL_PD_LIST_ENTRY_T) == 24, "drive entry is 24 bytes");

struct SL_PD_LIST_T {
    uint32_t unused;
    uint32_t count;
    SL_PD_LIST_ENTRY_T entries[SL_MAX_PD_ENTRIES];
};
static_assert(sizeof(SL_PD_LIST_T) == 6152, "drive list is 6152 bytes");
static_assert(offsetof(SL_PD_LIST_T, entries) == 8, "drive entries at 8");

// ---------------------------------------------------------------------------
// Drive information (type 2, command 0).

constexpr uint8_t MR_PD_KIND_MASK = 0xF0;
constexpr uint8_t MR_PD_KIND_NVME = 0x50;
constexpr uint8_t MR_PD_SECURITY_LOCKED = 0x08;

struct _MR_PD_INFO {
    uint8_t unused0[189];
    uint8_t driveKind;       ///< high nibble 5: NVMe drive
    uint8_t unused1[178];
    uint8_t securityFlags;   ///< bit 3: security-locked
    uint8_t unused2[63];
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t subVendorId;
    uint16_t subDeviceId;
    uint8_t unused3[72];
};
static_assert(sizeof(_MR_PD_INFO) == 512, "drive information is 512 bytes");
static_assert(offsetof(_MR_PD_INFO, driveKind) == 189, "drive kind at 189");
static_assert(offsetof(_MR_PD_INFO, securityFlags) == 368, "security flags at 368");
static_assert(offsetof(_MR_PD_INFO, vendorId) == 432, "vendor id at 432");
static_assert(offsetof(_MR_PD_INFO, deviceId) == 434, "device id at 434");
static_assert(offsetof(_MR_PD_INFO, subVendorId) == 436, "subsystem vendor id at 436");
static_assert(offsetof(_MR_PD_INFO, subDeviceId) == 438, "subsystem device id at 438");

// ---------------------------------------------------------------------------
// NVMe encapsulation block (type 6, command 4): one admin command to a drive.

constexpr uint32_t SL_NVME_DATA_LENGTH = 4096;
constexpr uint16_t SL_NVME_SQE_SIZE = 64;
constexpr uint16_t SL_NVME_CQE_SIZE = 16;
constexpr uint8_t SL_NVME_ENCAP_FLAGS = 2;     ///< byte 2
constexpr uint16_t SL_NVME_ENCAP_TIMEOUT = 10; ///< bytes 6-7
constexpr uint16_t SL_NVME_ENCAP_CQ_TAG = 50;  ///< bytes 138-139

struct SL_NVME_ENCAP_T {
    uint16_t deviceId;
    uint8_t flags;                ///< 2
    uint8_t reserved0[3];
    uint16_t timeout;             ///< 10
    uint16_t sqeSize;             ///< 64
    uint8_t sqe[64];              ///< submission queue entry
    uint8_t reserved1[64];
    uint16_t cqTag;               ///< 50
    uint16_t cqeSize;             ///< 16
    uint8_t cqe[16];              ///< completion queue entry, returned
    uint8_t reserved2[18];
    uint8_t errorResponse[48];    ///< returned
    uint32_t dataLength;          ///< 4096
    uint8_t data[SL_NVME_DATA_LENGTH];
};
static_assert(sizeof(SL_NVME_ENCAP_T) == 4324, "encapsulation block is 4324 bytes");
static_assert(offsetof(SL_NVME_ENCAP_T, sqe) == 10, "submission entry at 10");
static_assert(offsetof(SL_NVME_ENCAP_T, cqTag) == 138, "completion tag at 138");
static_assert(offsetof(SL_NVME_ENCAP_T, cqe) == 142, "completion entry at 142");
static_assert(offsetof(SL_NVME_ENCAP_T, errorResponse) == 176, "error response at 176");
static_assert(offsetof(SL_NVME_ENCAP_T, dataLength) == 224, "data length at 224");
static_assert(offsetof(SL_NVME_ENCAP_T, data) == 228, "data at 228");

// Places inside the submission and completion entries (the Identify data is
// libnvme's struct nvme_id_ctrl).
constexpr size_t NVME_SQE_OPCODE = 0;
constexpr size_t NVME_SQE_CDW10 = 40;
constexpr size_t NVME_CQE_STATUS = 14;  ///< status field in bits 15:1, phase in bit 0
constexpr uint8_t NVME_ADMIN_IDENTIFY = 0x06;
constexpr uint32_t NVME_CNS_IDENTIFY_CONTROLLER = 1;

// ---------------------------------------------------------------------------
// SCSI passthrough block (type 6, command 0): 64-byte header, then the data.

enum : uint8_t {
    SL_DIR_NONE = 0,
    SL_DIR_TO_DRIVE = 1,
    SL_DIR_FROM_DRIVE = 2,
};
constexpr uint16_t SL_SCSI_HEADER_ONE = 1;    ///< bytes 2-3
constexpr uint16_t SL_SCSI_TIMEOUT = 30;      ///< bytes 8-9
constexpr size_t SL_SCSI_SENSE_LEN = 32;

struct SL_SCSI_PASSTHRU_T {
    uint16_t deviceId;
    uint16_t one;                 ///< 1
    uint8_t direction;
    uint8_t reserved[3];
    uint16_t timeout;             ///< 30
    uint8_t scsiStatus;           ///< returned
    uint8_t cdbLength;
    uint8_t cdb[16];
    uint8_t sense[SL_SCSI_SENSE_LEN];  ///< returned
    uint32_t dataLength;
    uint8_t data[1];              ///< dataLength bytes follow the header
};
constexpr size_t SL_SCSI_HEADER_SIZE = 64;
static_assert(offsetof(SL_SCSI_PASSTHRU_T, scsiStatus) == 10, "SCSI status at 10");
static_assert(offsetof(SL_SCSI_PASSTHRU_T, cdb) == 12, "CDB at 12");
static_assert(offsetof(SL_SCSI_PASSTHRU_T, sense) == 28, "sense at 28");
static_assert(offsetof(SL_SCSI_PASSTHRU_T, dataLength) == 60, "data length at 60");
static_assert(offsetof(SL_SCSI_PASSTHRU_T, data) == SL_SCSI_HEADER_SIZE, "data at 64");

/// Bytes to allocate for a passthrough block carrying `dataLength` bytes: at
/// least the whole type, so that its fields may be reached through an
/// SL_SCSI_PASSTHRU_T pointer also when less than 4 data bytes follow the
/// header. The size handed to the library stays header plus data.
inline size_t slScsiBlockAllocation(size_t dataLength) {
    return std::max(SL_SCSI_HEADER_SIZE + dataLength, sizeof(SL_SCSI_PASSTHRU_T));
}

// ---------------------------------------------------------------------------
// Buffers of the background-operation and patrol-read commands.

constexpr unsigned SL_MAX_LD = 256;

/// Drive progress (type 2, command 7).
struct SL_PD_PROGRESS_T {
    uint8_t active;               ///< bit 3: copyback running
    uint8_t unused[31];
};
static_assert(sizeof(SL_PD_PROGRESS_T) == 32, "drive progress is 32 bytes");
constexpr uint8_t SL_PD_PROGRESS_COPYBACK = 0x08;

/// Logical drives of a drive (type 2, command 0x10).
struct SL_LD_OF_PD_T {
    uint32_t count;
    uint8_t targetIds[SL_MAX_LD];
};
static_assert(sizeof(SL_LD_OF_PD_T) == 260, "logical drives of a drive is 260 bytes");

/// Logical-drive list (type 1, command 0x0D).
struct SL_LD_LIST_ENTRY_T {
    uint8_t targetId;
    uint8_t unused0[3];
    uint8_t state;                ///< 1 partially degraded, 2 degraded
    uint8_t unused1[11];
};
static_assert(sizeof(SL_LD_LIST_ENTRY_T) == 16, "logical-drive entry is 16 bytes");
constexpr uint8_t SL_LD_STATE_PARTIALLY_DEGRADED = 1;
constexpr uint8_t SL_LD_STATE_DEGRADED = 2;

struct SL_LD_LIST_T {
    uint32_t count;
    uint32_t unused;
    SL_LD_LIST_ENTRY_T entries[SL_MAX_LD];
};
static_assert(sizeof(SL_LD_LIST_T) == 4104, "logical-drive list is 4104 bytes");
static_assert(offsetof(SL_LD_LIST_T, entries) == 8, "logical-drive entries at 8");

/// Logical-drive information (type 3, command 0).
struct SL_LD_INFO_T {
    uint8_t unused0[302];
    uint8_t reconstructActive;    ///< not 0: reconstruction active
    uint8_t unused1[81];
};
static_assert(sizeof(SL_LD_INFO_T) == 384, "logical-drive information is 384 bytes");
static_assert(offsetof(SL_LD_INFO_T, reconstructActive) == 302, "reconstruction at 302");

/// Logical-drive progress (type 3, command 8).
struct SL_LD_PROGRESS_T {
    uint8_t active;               ///< bits: 0 consistency check, 1 background init, 3 reconstruction
    uint8_t unused[35];
};
static_assert(sizeof(SL_LD_PROGRESS_T) == 36, "logical-drive progress is 36 bytes");
constexpr uint8_t SL_LD_PROGRESS_CC = 0x01;
constexpr uint8_t SL_LD_PROGRESS_BGI = 0x02;
constexpr uint8_t SL_LD_PROGRESS_RECON = 0x08;

/// Patrol-read status (type 1, command 0x0E).
struct SL_PR_STATUS_T {
    uint8_t unused0[4];
    uint8_t state;                ///< 2: running
    uint8_t unused1[11];
};
static_assert(sizeof(SL_PR_STATUS_T) == 16, "patrol-read status is 16 bytes");
constexpr uint8_t SL_PR_STATE_RUNNING = 2;

/// Patrol-read properties (type 1, commands 0x0F and 0x10).
struct SL_PR_PROPERTIES_T {
    uint8_t mode;                 ///< 2: disabled
    uint8_t unused[207];
};
static_assert(sizeof(SL_PR_PROPERTIES_T) == 208, "patrol-read properties are 208 bytes");
constexpr uint8_t SL_PR_MODE_DISABLED = 2;

/// Controller properties (type 1, command 1); the first 8 bytes are the
/// reference of the patrol-read property write.
struct SL_CTRL_PROPERTIES_T {
    uint8_t reference[8];
    uint8_t unused[56];
};
static_assert(sizeof(SL_CTRL_PROPERTIES_T) == 64, "controller properties are 64 bytes");

// ---------------------------------------------------------------------------
// Little-endian helpers for fields that sit at odd places.

inline uint16_t slGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t slGet32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void slPut16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void slPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
