/*
 * Runs one discovery on the caller's services, checks the documents of the records found while
 * those services are still installed, then deletes the records and restores the previous services.
 */
#include "NvmeDiscovery.h"

#include <vector>

#include "DeviceInfo.h"
#include "FuzzSupport.h"
#include "NVMEVORLLinuxAdapter.h"

namespace nvmefuzz {

void discoverOn(os::IDeviceIo& io, os::IShell& shell, os::IFiles& files) {
    os::IDeviceIo* previousIo = os::setDeviceIo(&io);
    os::IShell* previousShell = os::setShell(&shell);
    os::IFiles* previousFiles = os::setFiles(&files);
    std::vector<CDeviceInfo*> devices;
    {
        // The adapter is gone before the records are written out and deleted.
        NVMEVORLLinuxAdapter adapter;
        adapter.DiscoverVorlCtrlDevices(devices);
    }
    fuzzsupport::requireWellFormedDocuments(devices);
    for (CDeviceInfo* device : devices) delete device;
    os::setDeviceIo(previousIo);
    os::setShell(previousShell);
    os::setFiles(previousFiles);
}

}  // namespace nvmefuzz
