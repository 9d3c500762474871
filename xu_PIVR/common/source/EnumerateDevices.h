// Finds the disk of an attached flash-store partition among the host's SCSI
// devices by its FAT volume label. The normal mode pairs each SCSI generic
// node on an emulated host (how USB mass storage shows up) with the disk of
// the same SCSI address; the SD-only mode reads the label of every disk.
#pragma once

#include <scsi/sg.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLinuxEnumerateDevices {
public:
    /// One SG node and the disk paired with it.
    struct sg_device_info {
        struct sg_scsi_id scsiId;  ///< as SG_GET_SCSI_ID fills it (unused in the SD-only mode)
        std::string diskName;      ///< empty until a disk of the same address is found
    };

    /// What SCSI_IOCTL_GET_IDLUN fills: target id in bits 0-7, lun 8-15,
    /// channel 16-23, host 24-31; then the host's unique id.
    struct scsi_idlun {
        uint32_t fourInOne;
        uint32_t hostUniqueId;
    };

    /// Empty map and list, mode not set, no log line.
    CLinuxEnumerateDevices();
    /// Empty map and list in the given mode.
    explicit CLinuxEnumerateDevices(bool sdOnly);
    ~CLinuxEnumerateDevices();

    /// The search: true when the scans ran; device is set only when a disk
    /// (or its first partition) carries exactly the label wanted.
    bool GetDeviceWithLabel(const std::string& label, std::string& device);
    /// Collects the SG node names from sysfs, else by trying the fallback
    /// names; 0 when the sysfs listing fails, else 1.
    int GetAllSGDevices();
    /// Keeps the collected SG nodes on an emulated host with their address;
    /// true when at least one was kept.
    bool GetEumlatedSGDevices();
    /// Asks every disk node for its address and pairs it (normal mode) or
    /// keeps it (SD-only mode); true when at least one disk answered.
    bool GetSDDevices();
    /// Gives disk to every kept SG node of that address; true when any matched.
    bool SearchSGDevice(std::string disk, scsi_idlun& idlun, int host);
    /// Writes prefix (null: "/dev/sg") and the index, in decimal when numeric
    /// is not 0, else as a disk-style letter suffix; out must hold the prefix
    /// and 12 more bytes.
    void MakeDeviceName(char* out, const char* prefix, int index, int numeric);

private:
    std::map<std::string, sg_device_info> m_deviceMap;
    std::vector<std::string> m_sgDeviceNames;
    bool m_sdOnly = false;
};
