// Direct back end: NVMe drives on processor root ports and behind the VORL
// boot-storage controller, reached through the NVMe admin passthrough.
#pragma once

#include <string>
#include <vector>

class CDeviceInfo;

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
};
