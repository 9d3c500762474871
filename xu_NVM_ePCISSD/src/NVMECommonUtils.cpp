#include "NVMECommonUtils.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <sstream>

#include "Logger.h"
#include "SoftwareComponentInfo.h"
#include "StringUtils.h"

namespace {
// The four ids as the filter's log lines show them.
std::string idText(const SPCIInfo& pci) {
    return "Device ID " + pci.strDeviceID + " SubDevice ID " + pci.strSubDeviceID + " Vendor ID " +
           pci.strVendorID + " SubVendor ID " + pci.strSubVendorID;
}

// Every byte outside printable ASCII made '?'.
std::string printableAscii(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    return text;
}

}  // namespace

std::string identifyText(const uint8_t* field, size_t width) {
    const std::string raw(reinterpret_cast<const char*>(field), width);
    return printableAscii(CStringUtils::trim_string(raw.substr(0, raw.find('\0'))));
}

std::string raidIdentifyText(const uint8_t* field, size_t width) {
    std::string text = CStringUtils::trim_string(std::string(reinterpret_cast<const char*>(field), width));
    text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
    return printableAscii(text);
}

void setBasicDeviceInfo(CDeviceInfo* device, std::string deviceName, std::string componentType) {
    device->setDeviceName(deviceName);
    device->setComponentType(componentType);
    device->setDeviceType(CDeviceInfo::PCI_DEVICE);
    CSoftwareComponentInfo package;
    // The ids must already be in the record here; they are the key for the marketing name.
    SPCIInfo pci = device->getPCIInfo();
    const std::string marketingName = package.getMarketingNameForPCIDevice(pci);
    device->setDisplay(marketingName.empty() ? deviceName : marketingName);
}

std::vector<SPCIInfo> GetSupportedPCIDevicesFrmPkgXML() {
    CSoftwareComponentInfo package;
    return package.GetSupportedDevices();
}

bool FilterSupportedDeviceInfo(std::vector<CDeviceInfo*>& devices) {
    const std::vector<SPCIInfo> supported = GetSupportedPCIDevicesFrmPkgXML();
    if (supported.empty()) {
        LORP_LOG("NVMECommonUtils::FilterDeviceInfo Could not find any devies from package.xml or package.xml is "
                 "not present \n");
        for (CDeviceInfo* device : devices) delete device;
        devices.clear();
        return false;
    }

    std::ostringstream line;
    line << "NVMECommonUtils::FilterDeviceInfo Found " << supported.size()
         << " set of supported devies from package.xml ";
    LORP_LOG(line);
    line.str("");
    line << "NVMECommonUtils::FilterDeviceInfo Device vector size before filtering " << devices.size();
    LORP_LOG(line);
    line.str("");

    bool matched = false;
    size_t counter = 0;
    for (auto it = devices.begin(); it != devices.end(); ++counter) {
        const SPCIInfo pci = (*it)->getPCIInfo();
        LORP_LOG("NVMECommonUtils::FilterDeviceInfo From system  " + idText(pci));
        bool found = false;
        for (const SPCIInfo& entry : supported) {
            LORP_LOG("NVMECommonUtils::FilterDeviceInfo From package.xml " + idText(entry));
            if (packageEntryMatches(entry, pci)) {
                found = true;
                break;
            }
        }
        if (found) {
            line << "NVMECommonUtils::FilterDeviceInfo Match Found with package.xml for device for element "
                 << counter << " in device vector ";
            LORP_LOG(line);
            line.str("");
            matched = true;
            ++it;
        } else {
            line << "NVMECommonUtils::FilterDeviceInfo Failed to find a match with package.xml for device element "
                 << counter << " in device vector and  hence skipping this Drive ";
            LORP_LOG(line);
            line.str("");
            delete *it;
            it = devices.erase(it);
        }
    }
    line << "NVMECommonUtils::FilterDeviceInfo device vector size after filtering " << devices.size();
    LORP_LOG(line);
    return matched;
}

bool generateXML(std::unique_ptr<IDeviceXMLWriter>& writer, std::vector<CDeviceInfo*>& devices,
                 std::string& outputFileName) {
    if (!writer) {
        LORP_LOG("ERROR: Failed to create auto_ptr to CUpdateXMLWriter");
        return false;
    }
    bool result = false;
    try {
        result = writer->GetXML(devices, outputFileName);
    } catch (const std::exception& e) {
        LORP_LOG("ERROR: pDeviceXmlWriter->GetXML() created an exception and it is caught !");
        const char* what = e.what();
        if (what != nullptr && *what != '\0') LORP_LOG(std::string("Exception Is: ") + what);
        std::exit(1);
    } catch (...) {
        LORP_LOG("ERROR: pDeviceXmlWriter->GetXML() created an unkown exception");
        std::exit(1);
    }
    if (result) {
        LORP_LOG("INFO: Successfully created XML file for update.");
        // An empty list does not turn the writer's success into a failure; it only adds this
        // warning.
        if (devices.empty()) LORP_LOG("WARNING: deviceInfo is empty. There seems to be no NVMe PCISSD disk ??");
    } else {
        LORP_LOG("ERROR: Failed to create XML file for update.");
    }
    return result;
}

void setErrorDeviceInfo(std::vector<CDeviceInfo*>& devices, const char* message) {
    try {
        CDeviceInfo* record = new CDeviceInfo();
        record->setStatus(2);
        record->setErrorMsg(message != nullptr ? message : "");
        // Until push_back succeeds nothing else owns the record, so it is deleted before the
        // exception travels on to the outer handler.
        try {
            devices.push_back(record);
        } catch (...) {
            delete record;
            throw;
        }
    } catch (const std::bad_alloc& e) {
        LORP_LOG(std::string("NVMECommonUtils::setErrorDeviceInfo bad allocation exception ") + e.what());
    }
}
