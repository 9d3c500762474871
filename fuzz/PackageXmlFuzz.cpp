// Any bytes as the package description "package.xml" in the working
// directory, read the way the inventory and update runs read it: the
// supported devices, a drive's display name in both result documents and
// the filter of found drives.
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "FuzzSupport.h"
#include "NVMECommonUtils.h"
#include "SoftwareComponentInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeFile("package.xml", data, size);
    CSoftwareComponentInfo info;
    const std::vector<SPCIInfo> entries = info.GetSupportedDevices();

    // One drive the package lists (when it lists any) and one it does not.
    std::vector<CDeviceInfo*> drives;
    for (int i = 0; i < 2; ++i) {
        CDeviceInfo* drive = new CDeviceInfo();
        drive->setPCIInfo(i == 0 && !entries.empty() ? entries.back()
                                                     : SPCIInfo{"", "0a54", "02f1", "1b4b", "1f3a", ""});
        if (i == 0) setBasicDeviceInfo(drive, "NVMe drive", "FRMW");
        drives.push_back(drive);
    }
    // The display name the package gave goes into both documents.
    fuzzsupport::requireWellFormedDocuments(drives);
    FilterSupportedDeviceInfo(drives);
    for (CDeviceInfo* drive : drives) delete drive;
    return 0;
}
