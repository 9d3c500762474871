// Any bytes as the package description "package.xml" in the working
// directory, read the way the inventory and update runs read it.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SoftwareComponentInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceXmlErrors();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeFile("package.xml", data, size);
    CSoftwareComponentInfo info;
    const std::vector<SPCIInfo> devices = info.GetSupportedDevices();
    SPCIInfo drive = devices.empty() ? SPCIInfo{"", "0a54", "02f1", "1b4b", "1234", ""} : devices.back();
    (void)info.getMarketingNameForPCIDevice(drive);
    return 0;
}
