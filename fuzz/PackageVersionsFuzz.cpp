// The package descriptions the flash-store object reads for the rollback
// folders, of any bytes: the package's own package.xml (its component id,
// its vendor version) and the one QRN022 holds in the component's "current"
// folder, whose vendor version decides the rotation. The input is the own
// description, then, after a zero byte, the stored one; without a zero byte
// both are the same bytes. The id taken is checked against the
// description's component ids read on their own; the comparison runs again
// with "current" listing the stored description under another case, under
// another name, or not at all: only a folder without one, whatever its
// case, is an unfinished one.
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzedFlashStore.h"
#include "SecureQuarn.h"
#include "XmlFiles.h"

namespace {

// QRN022 as mounted, below the fuzz targets' system directory.
const char* const kMount = "/tmp/QRN022";
const char* const kComponent = "100001";

bool letters(const std::string& id) {
    if (id.empty()) return false;
    for (unsigned char c : id)
        if (c > 0x7F || !std::isalnum(c)) return false;
    return true;
}

bool isElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The componentID values (whole, entities replaced; empty ones left out) of
// the Devices of every SupportedDevices below a SoftwareComponent root;
// false when the file is no such description.
bool componentIds(const std::string& path, std::vector<std::string>& ids) {
    xmlDocPtr doc = parseXmlFile(path);
    if (doc == nullptr) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    const bool described = root != nullptr && isElement(root, "SoftwareComponent");
    for (xmlNodePtr devices = described ? root->children : nullptr; devices != nullptr; devices = devices->next) {
        if (!isElement(devices, "SupportedDevices")) continue;
        for (xmlNodePtr device = devices->children; device != nullptr; device = device->next) {
            if (!isElement(device, "Device")) continue;
            // Only an attribute the Device itself carries, not a default of its DTD.
            xmlAttrPtr attribute = xmlHasProp(device, BAD_CAST "componentID");
            if (attribute == nullptr || attribute->type != XML_ATTRIBUTE_NODE) continue;
            xmlChar* value = xmlNodeListGetString(doc, attribute->children, 1);
            if (value != nullptr && *value != '\0') ids.emplace_back(reinterpret_cast<const char*>(value));
            xmlFree(value);
        }
    }
    xmlFreeDoc(doc);
    return described;
}

// Whether a node below (and its attributes) holds an entity reference of
// the document's own, which the reader must never let through.
bool holdsEntityReference(xmlNodePtr node) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ENTITY_REF_NODE || node->type == XML_ENTITY_DECL) return true;
        if (node->type == XML_ELEMENT_NODE)
            for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next)
                if (holdsEntityReference(a->children)) return true;
        if (holdsEntityReference(node->children)) return true;
    }
    return false;
}

// Whether the stored description reads as one: at most 1 MiB, no document
// type, a SoftwareComponent root. What the reader takes is checked on its
// own: no larger than the limit, no document type, no entity reference of
// its own; what it refuses as too large is.
bool readsAsStored(const std::string& path) {
    const size_t limit = 1 << 20;
    std::error_code error;
    const uintmax_t bytes = std::filesystem::file_size(path, error);
    XmlRefusal why = XmlRefusal::None;
    xmlDocPtr doc = parseForeignXmlFile(path, limit, why);
    if (why == XmlRefusal::TooLarge && (error || bytes <= limit)) std::abort();
    if (doc == nullptr) return false;
    if (error || bytes > limit || doc->intSubset != nullptr || doc->extSubset != nullptr ||
        holdsEntityReference(doc->children))
        std::abort();
    xmlNodePtr root = xmlDocGetRootElement(doc);
    const bool described = root != nullptr && isElement(root, "SoftwareComponent");
    xmlFreeDoc(doc);
    return described;
}

bool isDescriptionName(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "package.xml";
}

// The comparison's outcome is one of its rows: "current" that holds no
// package (no description, or one that does not read) is unfinished (true,
// another version); else it is compared, or fails with 53 (the package's own
// description unreadable).
void requireComparisonRow(secureQuarn& quarn, bool described) {
    // What the comparison opens: on this disk names keep their case.
    const bool readable = readsAsStored(std::string("system") + kMount + "/" + kComponent + "/current/package.xml");
    quarn.storeErrorInfo(PIVR_SUCCESS);
    quarn.m_currentIncomplete = !described;  // set anew by every comparison
    bool same = true;
    const bool compared = quarn.compareVendorVersion(kMount, same);
    if (!compared) {
        if (!described || !readable || quarn.getPIVRError() != PIVR_NOCOMPONENTID) std::abort();
        return;
    }
    if (quarn.m_currentIncomplete != (!described || !readable)) std::abort();
    if (quarn.m_currentIncomplete && (same || quarn.getPIVRError() != PIVR_SUCCESS)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::prepareFlashStoreProcess();
    std::filesystem::create_directories(fuzzsupport::scratchWorkingDir() + "/system" + kMount + "/" + kComponent +
                                        "/current");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string own = input.substr(0, zero);
    const std::string stored = zero == std::string::npos ? own : input.substr(zero + 1);
    const std::string current = std::string("system") + kMount + "/" + kComponent + "/current";
    std::filesystem::remove_all(current);
    std::filesystem::create_directories(current);
    fuzzsupport::writeFile("package.xml", own);
    fuzzsupport::writeFile(current + "/package.xml", stored);
    {
        fuzzsupport::FuzzedFlashStore controller(nullptr, 0, 0);
        secureQuarn quarn;
        quarn.storeErrorInfo(PIVR_SUCCESS);
        // An id names a folder of the flash store: letters and digits only,
        // one of the description's ids, and only when every id there is one;
        // else 53 and the id asked for is left as it was.
        std::vector<std::string> ids;
        const bool described = componentIds("package.xml", ids);
        const bool usable = described && !ids.empty() && std::all_of(ids.begin(), ids.end(), letters);
        std::string id = "unchanged";
        if (quarn.get_comp_id(id)) {
            if (!usable || !letters(id)) std::abort();
            if (std::find(ids.begin(), ids.end(), id) == ids.end()) std::abort();
        } else if (usable || id != "unchanged" || quarn.getPIVRError() != PIVR_NOCOMPONENTID) {
            std::abort();
        }
        // Whatever the descriptions hold, the comparison decides, finds no
        // package in "current", or fails with 53; a description compared with
        // itself is the same version.
        quarn.m_componentId = kComponent;
        const bool readable = readsAsStored(current + "/package.xml");
        requireComparisonRow(quarn, true);
        quarn.storeErrorInfo(PIVR_SUCCESS);
        bool same = false;
        if (quarn.compareVendorVersion(kMount, same) && stored == own && readable && !same) std::abort();
        // The names a store may list in "current" instead.
        for (const char* name : {"PACKAGE.XML", "Package.Xml", "package.xml.part", "package.xm", ""}) {
            std::filesystem::remove_all(current);
            std::filesystem::create_directories(current);
            if (*name != '\0') fuzzsupport::writeFile(current + "/" + name, stored);
            requireComparisonRow(quarn, isDescriptionName(name));
        }
    }
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);
    return 0;
}
