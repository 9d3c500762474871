// Any bytes as "package.xml" asked every further question of the package
// description reader (component type, versions, ids, display names,
// rollback information, context types, dependencies), and the same bytes as
// an inventory document to extract one component's entries from.
#include <cstdint>
#include <list>
#include <sstream>
#include <string>

#include "DeviceInfo.h"
#include "FuzzSupport.h"
#include "SoftwareComponentInfo.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeFile("package.xml", data, size);
    CSoftwareComponentInfo reader;
    (void)reader.GetComponentType();
    (void)reader.GetComponentVersion();
    (void)reader.GetComponentTypeDisplayString();
    (void)reader.GetPackageID();
    (void)reader.GetValue("//SoftwareComponent/SupportedDevices/Device/Display", "lang");
    const std::string componentID = reader.GetComponentID();
    (void)reader.GetMinComponentID();
    (void)reader.GetComponentDisplayString();
    (void)reader.getCompIDMarkNameInfo();
    (void)reader.getMarketingNameForNonPCIDevice(componentID);
    (void)reader.getPresenceOfRollbackInfo();
    (void)reader.GetSupportedContextTypes();
    (void)reader.GetAllSupportedDevices();
    for (CDeviceInfo* record : reader.getDependencyInfo()) delete record;

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string& id : {componentID, std::string("100")}) {
        std::istringstream input(bytes);
        std::ostringstream output;
        (void)reader.GetInvFromZCL(id, output, input);
    }
    return 0;
}
