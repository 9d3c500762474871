// RAID back end: NVMe drives behind ZELTO RAID controllers, reached only
// through the storelib libraries.
#pragma once

#include <string>
#include <vector>

class CDeviceInfo;

namespace ZELTO_ATTACHED {

class NVMEZELTOAdapter {
public:
    NVMEZELTOAdapter();
    ~NVMEZELTOAdapter();

    /// Appends one new record per NVMe drive behind the controllers; always true.
    bool DiscoverZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices);

    /// Discovers into the list, keeps the drives the package lists and flashes
    /// them with the payload image; true when at least one drive ended with
    /// status 0.
    bool UpdateZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices, std::string& payload);
};

}  // namespace ZELTO_ATTACHED
