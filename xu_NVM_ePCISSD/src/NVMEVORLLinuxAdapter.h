// The direct drive back end: NVMe drives on the processors' root ports and the
// VORL boot-storage controller with the drives in its slots, all reached
// through the Linux NVMe admin passthrough ioctl on /dev/nvmeN.
#pragma once

#include <sys/ioctl.h>  // before the kernel header, which uses _IOWR
#include <linux/nvme_ioctl.h>

#include <cstdint>
#include <string>
#include <vector>

class CDeviceInfo;

/// deviceDescriptor::type values.
enum {
    DESC_ROOT_PORT_DRIVE = 0,  ///< a controller on a root port that is no VORL controller
    DESC_VORL_CONTROLLER = 1,
    DESC_VORL_DRIVE = 2,       ///< a drive in a slot behind a VORL controller
};

/// Where the commands for a controller or drive go.
struct rootPortDeviceDescriptor {
    char devicePath[256];  ///< the controller's node; for a VORL drive its controller's node
    uint16_t slotId;       ///< VORL drives only: the slot the drive page reported
};

/// One controller or drive reached directly; created zero-filled by discovery.
struct deviceDescriptor {
    uint32_t type;
    uint32_t vendorId;
    uint32_t deviceId;
    uint32_t subVendorId;
    uint32_t subDeviceId;
    rootPortDeviceDescriptor* pathRecord;
    uint16_t controllerId;
    // The identity texts keep the drive's full width plus the terminating zero,
    // so a 20-character serial number is reported whole.
    char modelNumber[41];
    char serialNumber[21];
    char fwRevision[30];  ///< 8 characters from Identify, or a VORL controller's version text
};

class NVMEVORLLinuxAdapter {
public:
    NVMEVORLLinuxAdapter();
    ~NVMEVORLLinuxAdapter();

    /// Appends one new record per directly reachable drive to the list.
    void DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& devices);

    /// Discovers into the list, keeps the drives the package lists and flashes
    /// them with the payload image; 1 when at least one drive ended with
    /// status 0, else 0.
    int UpdateVorlCtrlDevices(std::string& payload, std::vector<CDeviceInfo*>& devices);

    /// Issues one admin command on the node; true when it was delivered (the
    /// ioctl returned no negative value). `status` gets the ioctl's return value.
    bool executeIOCTL(std::string devicePath, nvme_passthru_cmd& cmd, int32_t& status);

    /// Reads the VORL adapter page; true with status 0, and the descriptor's
    /// ids and fwRevision are then filled.
    bool getCtrlAdapaterInfo(std::string devicePath, deviceDescriptor* descriptor);

    /// Reads the VORL drive page of drive index 0 or 1; true when it names a
    /// drive, with its slot id and command status 0 set.
    bool getPhysicalDeviceInfoCmd(std::string devicePath, uint32_t driveIndex, uint16_t& slotId,
                                  uint32_t& commandStatus);

    /// Sends a prepared Identify Controller block with a fresh buffer; true
    /// when the data came back and was copied into the descriptor.
    bool sendCtrlIdentifyCmd(nvme_passthru_cmd& cmd, std::string devicePath, deviceDescriptor* descriptor);

    /// Identify Controller sent straight to the controller.
    bool sendRootPortCtrlIdentifyCmd(std::string devicePath, deviceDescriptor* descriptor);

    /// Identify Controller tunnelled to the drive in a VORL slot.
    bool sendVorlPdCtrlIdentifyCmd(std::string devicePath, uint16_t slotId, deviceDescriptor* descriptor);

    /// Reads a VORL drive's PCI ids (NVMe-MI Controller Information, for the
    /// descriptor's controllerId); true when they were stored.
    bool sendPDNvmeReadDataStrutureCmd(std::string devicePath, uint16_t slotId, deviceDescriptor* descriptor);

    /// Issues a prepared Firmware Commit block; true when delivered, and
    /// `status` then holds the NVMe status.
    bool firmwareActivate(std::string devicePath, nvme_passthru_cmd& cmd, uint32_t& status);
};
