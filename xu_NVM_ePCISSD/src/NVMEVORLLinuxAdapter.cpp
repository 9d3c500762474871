#include "NVMEVORLLinuxAdapter.h"

#include "Logger.h"

NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::NVMEVORLLinuxAdapter()"); }

NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter() { LORP_LOG("NVMEVORLLinuxAdapter::~NVMEVORLLinuxAdapter()"); }

void NVMEVORLLinuxAdapter::DiscoverVorlCtrlDevices(std::vector<CDeviceInfo*>& /*devices*/) {}

int NVMEVORLLinuxAdapter::UpdateVorlCtrlDevices(std::string& /*payload*/, std::vector<CDeviceInfo*>& devices) {
    DiscoverVorlCtrlDevices(devices);
    if (devices.empty()) {
        LORP_LOG("UpdateVorlCtrlDevices: No NVME/VORL devices discovered");
        return 0;
    }
    return 0;
}
