// The direct drive back end: NVMe drives on the processors' root ports and the
// VORL boot-storage controller with the drives in its slots, all reached
// through the Linux NVMe admin passthrough ioctl on /dev/nvmeN.
#pragma once

#include <sys/ioctl.h>  // before the kernel header, which uses _IOWR
#include <linux/nvme_ioctl.h>

#include <cstddef>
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

/// The drive a `ctrlWriteBuffer` download goes to.
struct vorlDeviceiHandle {
    uint8_t reserved;      ///< not read
    char devicePath[256];  ///< the VORL controller's node
    uint16_t slotId;
};

class NVMEVORLLinuxAdapter {
public:
    NVMEVORLLinuxAdapter();
    ~NVMEVORLLinuxAdapter();

    /// Appends one new record per directly reachable drive to the list: the
    /// root-port drives in listing order, then the drives behind each VORL
    /// controller. The records' handles are their descriptors, which live
    /// until the process ends.
    void DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& devices);

    /// Discovers into the list, keeps the drives the package lists and flashes
    /// them with the payload image; 1 when at least one drive ended with
    /// status 0, else 0.
    int UpdateVorlCtrlDevices(std::string& payload, std::vector<CDeviceInfo*>& devices);

    /// Lists the controllers and probes and identifies each of them.
    void enumerateRootPortAttachedNVMEControllers(std::vector<deviceDescriptor*>& descriptors);

    /// Appends a root-port descriptor per listed controller whose PCI ids
    /// could be read from sysfs.
    void getStorageControllersDevicePathList(std::vector<deviceDescriptor*>& descriptors);

    /// Appends the controller node names (nvme0 to nvme99) the /dev listing
    /// gives; true when there was at least one.
    bool getNVMEMountedDevices(std::vector<std::string>& names);

    /// Reads a whole (sysfs) file into a buffer of `size` bytes, cut at its
    /// first line end; false when it cannot be read or does not fit.
    bool readFileContents(const char* path, char* buffer, size_t size);

    /// Probes each controller for the VORL controller and identifies it.
    void setRootPortAttachedDeviceDescriptor(std::vector<deviceDescriptor*>& descriptors);

    /// Adds the drives behind each VORL controller in the list.
    void enumerateVorlCtrlPhysicalDevices(std::vector<deviceDescriptor*>& descriptors);

    /// Appends a descriptor for each drive of one VORL controller that answered.
    void addVORLPDToDeviceDescList(std::vector<deviceDescriptor*>& descriptors, rootPortDeviceDescriptor* vorl);

    /// Appends one record per drive descriptor (the VORL controllers get none).
    void setDeviceInfo(std::vector<deviceDescriptor*>& descriptors, std::vector<CDeviceInfo*>& devices);

    /// Sends the payload image to the drive in pieces of at most 4096 bytes
    /// with the prepared download block; true when every piece was accepted.
    bool writeBuffer(const char* devicePath, nvme_passthru_cmd& cmd, std::string payload);

    /// A zero-filled buffer aligned to the page size, or null; free() it.
    void* alignedAlloc(size_t size);

    /// Sets the record's status, message and reboot flag from the commit's
    /// NVMe status.
    void setPDFirmwareActivationStatus(CDeviceInfo* device, uint32_t status, std::string devicePath);

    /// Sends the payload to a VORL drive in whole 4096-byte pieces (the last
    /// one padded with zeros), without a size check or a commit.
    bool ctrlWriteBuffer(vorlDeviceiHandle* handle, std::string payload);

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
