#include "NVMEZELTOAdapter.h"

#include "Logger.h"

namespace ZELTO_ATTACHED {

NVMEZELTOAdapter::NVMEZELTOAdapter() {}

NVMEZELTOAdapter::~NVMEZELTOAdapter() {}

bool NVMEZELTOAdapter::DiscoverZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& /*devices*/) { return true; }

bool NVMEZELTOAdapter::UpdateZeltoRAIDNVMeDevices(std::vector<CDeviceInfo*>& devices, std::string& /*payload*/) {
    DiscoverZeltoRAIDNVMeDevices(devices);
    if (devices.empty()) {
        LORP_LOG("UpdateZeltoRAIDNVMeDevices: No NVME devices behind ZELTO");
        return false;
    }
    return false;
}

}  // namespace ZELTO_ATTACHED
