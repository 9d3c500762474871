/*
 * Picks the component id that a package should use, out of those listed in package.xml.
 * get_comp_id walks the libxml2 tree from the SoftwareComponent root through SupportedDevices to
 * Device, collects the ids that isUsableId accepts, and returns the one that idValue ranks lowest.
 * A failure on the way stores PIVR_NOCOMPONENTID and returns false, leaving out untouched. The ids
 * are copied into strings because GetAttribute hands out pointers into the document, which end
 * with xmlFreeDoc.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdlib>
#include <vector>

#include "QuarnLog.h"
#include "SecureQuarn.h"
#include "XmlFiles.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AddNFile";

const char* const kPackageFile = "package.xml";
const char* const kSoftwareComponent = "SoftwareComponent";
const char* const kSupportedDevices = "SupportedDevices";
const char* const kDevice = "Device";
const char* const kComponentId = "componentID";

bool isElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The rank of an id: strtol's reading, cut to its low 32 bits.
int32_t idValue(const std::string& id) {
    // Text without leading digits ranks 0, so "AB1" comes before "100", while "12AB" ranks 12.
    // Where long has 64 bits, "4294967295" is cut to -1 and ranks below 0.
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(id.c_str(), nullptr, 10)));
}

// The id names a folder of the flash store: only ASCII letters and digits.
bool isUsableId(const std::string& id) {
    if (id.empty()) return false;
    // The unsigned char keeps the argument of isalnum in its valid range, and bytes above 0x7F are
    // refused first because a locale might count them as letters. Dots and slashes fail too, so an
    // id cannot form a path.
    for (unsigned char c : id)
        if (c > 0x7F || !std::isalnum(c)) return false;
    return true;
}

}  // namespace

const unsigned char* GetAttribute(struct _xmlNode* node, const unsigned char* name) {
    xmlAttrPtr attribute = xmlHasProp(node, name);
    // An attribute with an empty value has no child node and so reads like a missing one. The
    // caller must not free the result.
    if (attribute == nullptr || attribute->children == nullptr) return nullptr;
    return attribute->children->content;
}

bool secureQuarn::get_comp_id(std::string& out) {
    QUARN_LOG("Getting component id from package.xml");
    // libxml2's global state is shared with the package description reader,
    // which cleans it up once, at exit.
    xmlDocPtr doc = parseXmlFile(kPackageFile);
    if (doc == nullptr) {
        QUARN_LOG("Could not open package.xml");
        storeErrorInfo(PIVR_NOCOMPONENTID);
        return false;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || !isElement(root, kSoftwareComponent)) {
        xmlFreeDoc(doc);
        QUARN_LOG(root == nullptr ? "Could not get root node" : "Root node is not SoftwareComponent");
        storeErrorInfo(PIVR_NOCOMPONENTID);
        return false;
    }
    std::vector<std::string> ids;
    for (xmlNodePtr devices = root->children; devices != nullptr; devices = devices->next) {
        if (!isElement(devices, kSupportedDevices)) continue;
        for (xmlNodePtr device = devices->children; device != nullptr; device = device->next) {
            if (!isElement(device, kDevice)) continue;
            QUARN_LOG("Found comp id:");
            const unsigned char* value = GetAttribute(device, BAD_CAST kComponentId);
            // A Device without an id, or with one that is no plain folder
            // name, gives none.
            if (value == nullptr) {
                QUARN_LOG("Device has no componentID");
                continue;
            }
            const std::string id = reinterpret_cast<const char*>(value);
            QUARN_LOG(id);
            if (!isUsableId(id)) {
                QUARN_LOG("componentID is not made of letters and digits only");
                continue;
            }
            ids.push_back(id);
        }
    }
    xmlFreeDoc(doc);
    if (ids.empty()) {
        QUARN_LOG("Did not find SupportedDevices or Device or componentID");
        storeErrorInfo(PIVR_NOCOMPONENTID);
        return false;
    }
    std::string best = ids.front();
    int32_t lowest = idValue(best);
    QUARN_LOG("List of ComponentIds:");
    for (const std::string& id : ids) {
        QUARN_LOG(id);
        const int32_t value = idValue(id);
        // The strict comparison keeps the earlier id on a tie: of "007" and "7", both ranked 7,
        // the first in the document wins, with its zeros intact.
        if (value < lowest) {
            QUARN_LOG("This component id is lower");
            best = id;
            lowest = value;
        }
    }
    out = best;
    QUARN_LOG("The lowest component id is");
    QUARN_LOG(best);
    return true;
}
