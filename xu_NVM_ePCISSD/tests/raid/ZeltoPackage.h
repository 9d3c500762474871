// The package description and drive ids the RAID tests share.
#pragma once

#include <string>

namespace zeltotest {

/// A package listing the drives the tests flash (ids as the package writes them).
const std::string kPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SoftwareComponent schemaVersion=\"1.0\" vendorVersion=\"2.1.0\">\n"
    "  <ComponentType value=\"FRMW\"/>\n"
    "  <SupportedDevices>\n"
    "    <Device componentID=\"100001\">\n"
    "      <PCIInfo deviceID=\"0A54\" subDeviceID=\"2B01\" vendorID=\"1D79\" subVendorID=\"1F3A\"/>\n"
    "      <Display lang=\"en\"><![CDATA[Sim RAID NVMe 3.2TB]]></Display>\n"
    "    </Device>\n"
    "  </SupportedDevices>\n"
    "</SoftwareComponent>\n";

/// Stand-in scenario fields of a drive the package lists.
const std::string kListed = "vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01";

}  // namespace zeltotest
