// The one way to the RAID vendor's storelib libraries: picks the library by
// the controller id's top byte, installs, loads and initialises it on first
// use, hands it command blocks, and exits and unloads everything at the end.
#pragma once

#include <cstdint>

#include "StoreLibTypes.h"

/// Number of storelib libraries the loader can hold.
constexpr int SL_LIBRARY_SLOTS = 5;

class LORPStoreLibTalker {
public:
    /// Members to their start values, then the host detection.
    LORPStoreLibTalker();
    /// Sends the exit commands and unloads (ExitLibrary).
    ~LORPStoreLibTalker();

    LORPStoreLibTalker(const LORPStoreLibTalker&) = delete;
    LORPStoreLibTalker& operator=(const LORPStoreLibTalker&) = delete;

    /// Sends one block to the library its controller id selects, loading and
    /// initialising that library first when needed; returns the library's code,
    /// 0x8002 when it cannot be loaded, or the failed initialisation's code.
    uint32_t ProcessLibCommand(_SL_LIB_CMD_PARAM_T* pCmd);

    /// Builds a block from the arguments by the packing rules and sends it.
    /// `reference` points to 8 bytes or is null.
    uint32_t ProcessLibCommand(uint8_t cmdType, uint8_t cmd, uint32_t ctrlId, const uint8_t* reference,
                               void* pData, uint32_t dataSize, uint8_t option);

    /// As the packing form, with the device id as reference; option 0xFF is sent as 0.
    uint32_t doProcessLibCommand(uint32_t cmdType, uint32_t cmd, uint32_t ctrlId, uint16_t deviceId,
                                 void* pData, uint32_t dataSize, uint8_t option);

    /// Sends the library-initialisation command through m_pfnCurrent; the
    /// library fills `pList` with its controllers.
    uint32_t InitializeLibrary(_SL_CTRL_LIST_T* pList);

    /// Exit command to every loaded library, unloads them, then removes the
    /// utilities package this loader installed, or the marker file.
    void ExitLibrary();

    /// Runs the package's install script; true when it installed the
    /// utilities package (it then leaves "rpm_rc").
    bool installStorelibLibUtils();

    /// Detects VMware ESX 3, ESX 4 and ESXi once; true when one was found.
    bool getLinuxOSVer();

    void setDowngrade(bool downgrade) { m_downgrade = downgrade; }
    bool getDowngrade() const { return m_downgrade; }

    /// One SCSI command to a drive; the library's code when not 0, else the
    /// SCSI status; 3 when the block cannot be built.
    uint32_t SCSIPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb, uint8_t cdbLength,
                             uint8_t* data, int32_t dataLength, uint8_t direction);

    /// As above, also handing back the 32 sense bytes; 0 good, the SCSI
    /// status when not 0, 3 when the library failed or the block cannot be built.
    uint32_t SCSIPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb, uint8_t cdbLength,
                             uint8_t* data, int32_t dataLength, uint8_t* sense, uint8_t direction);

    /// RECEIVE DIAGNOSTIC RESULTS of one page; on 0 the caller owns `buffer`
    /// (delete[]) of `length` 256 bytes, otherwise it is null and 0.
    uint32_t ReceiveDiagnosticResult(uint32_t ctrlId, uint16_t deviceId, uint8_t pageCode, uint8_t*& buffer,
                                     uint16_t& length);

    /// SEND DIAGNOSTIC with the caller's parameter list.
    uint32_t SendDiagnosticCommand(uint32_t ctrlId, uint16_t deviceId, uint8_t*& buffer, uint16_t& length);

    /// Host types the loading rules tell apart (-1: any other host).
    static constexpr int32_t ESX = 6;
    static constexpr int32_t ESX4 = 8;
    static constexpr int32_t ESXi = 14;

    /// The detected host type.
    int32_t getOSType() const { return m_osType; }

private:
    /// Builds and sends one passthrough block; false when it cannot be built.
    bool sendPassThrough(uint32_t ctrlId, uint16_t deviceId, const uint8_t* cdb, uint8_t cdbLength,
                         uint8_t* data, int32_t dataLength, uint8_t direction, uint8_t* sense,
                         uint8_t& scsiStatus, uint32_t& libraryCode);
    /// Loads the slot's library and finds its entry; 0 or 0x8002.
    uint32_t loadSlot(int slot);
    /// The slot's library has been initialised and not exited since.
    bool ensureInitialized(int slot, const _SL_LIB_CMD_PARAM_T* pCmd, uint32_t& code);

    SL_ENTRY_FN m_pfnCurrent;
    SL_ENTRY_FN m_pfnEntry[SL_LIBRARY_SLOTS];
    void* m_hLibrary[SL_LIBRARY_SLOTS];
    bool m_downgrade;
    bool m_NeedRemoveUtilsRpm;
    int32_t m_osType;
    /// The library in the slot accepted an initialisation command.
    bool m_bInitialized[SL_LIBRARY_SLOTS];
};
