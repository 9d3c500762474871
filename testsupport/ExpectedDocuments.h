// Result documents, and their fixed pieces, as the tests expect them byte for byte.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace expected {

const std::string kInvHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XRBInventory lang=\"en\">";
const std::string kInvTail = "</XRBInventory>";
const std::string kInvEmpty = kInvHead + kInvTail;
const std::string kUpdHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XRBExecution lang=\"en\">";
const std::string kUpdTail = "</XRBExecution>";
const std::string kNotFound =
    kUpdHead + "<SPStatus result = \"false\" ><Message id=\"1\" >Device not found</Message></SPStatus>" + kUpdTail;
const std::string kPayloadError =
    kUpdHead +
    "<SPStatus result = \"false\" ><Message id=\"0\" >Payload directory is not proper.</Message></SPStatus>" +
    kUpdTail;

/// A drive as the documents show it; ids "vendor:device:subvendor:subdevice" in the documents' hex.
struct Drive {
    std::string ids;
    std::string display, serial, version, model;
};

inline std::string pciAttributes(const Drive& d) {
    std::istringstream parts(d.ids);
    std::string v, dev, sv, sd;
    std::getline(parts, v, ':');
    std::getline(parts, dev, ':');
    std::getline(parts, sv, ':');
    std::getline(parts, sd, ':');
    return "vendorID=\"" + v + "\" deviceID=\"" + dev + "\" subVendorID=\"" + sv + "\" subDeviceID=\"" + sd + "\"";
}

/// The inventory element of a drive.
inline std::string inventoryEntry(const Drive& d) {
    return "<Device  " + pciAttributes(d) + "  display=\"" + d.display + "\" enum = \"Serial Number: " + d.serial +
           "\" ><Application componentType=\"FRMW\"  version=\"" + d.version + "\"  display=\"" + d.model +
           "\"/></Device>";
}

inline std::string inventory(const std::vector<Drive>& drives) {
    std::string doc = kInvHead;
    for (const Drive& d : drives) doc += inventoryEntry(d);
    return doc + kInvTail;
}

/// The update element of a drive with its result.
inline std::string updateEntry(const Drive& d, bool ok, const std::string& message) {
    return "<Device  " + pciAttributes(d) + " display=\"" + d.display + "\" enum = \"Serial Number: " + d.serial +
           "\" ><Application componentType=\"FRMW\" version=\"" + d.version + "\" display=\"" + d.model +
           "\" ><SPStatus result = \"" + (ok ? "true" : "false") + "\" ><Message id=\"0\" >" + message +
           "</Message></SPStatus></Application></Device>";
}

/// An update document of these elements, with the reboot element when one is due.
inline std::string update(const std::string& entries, bool reboot = false) {
    return kUpdHead + entries + (reboot ? "<RebootRequired>1</RebootRequired>" : "") + kUpdTail;
}

}  // namespace expected
