#include "SoftwareComponentInfo.h"

#include <libxml/parser.h>

#include <climits>
#include <cstdlib>

#include "Logger.h"
#include "PlatformLayer.h"
#include "StringUtils.h"

namespace {

const char* const kPackageFileName = "package.xml";
const char* const kSupportedDevicesXPath = "//SoftwareComponent/SupportedDevices/Device";

void cleanupXmlAtExit() { xmlCleanupParser(); }

// libxml2's global state is shared with the other parts that parse XML, so
// it is cleaned up once, when the process ends, never while a document of
// someone else may still be alive.
void registerXmlCleanup() {
    static const bool registered = (std::atexit(cleanupXmlAtExit) == 0);
    (void)registered;
}

std::string zeroFilled(const std::string& id) {
    return id.size() >= 4 ? id : std::string(4 - id.size(), '0') + id;
}

bool isElementNamed(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

bool sameIdNumber(const std::string& a, const std::string& b) {
    return CStringUtils::Hex2Dec(a) == CStringUtils::Hex2Dec(b);
}

}  // namespace

CSoftwareComponentInfo::CSoftwareComponentInfo() : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    openDebugLogOnMarker();
    ParseXMl();
}

CSoftwareComponentInfo::CSoftwareComponentInfo(const char* fileName) : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    parseInWorkingDirectory(fileName != nullptr ? fileName : "");
}

CSoftwareComponentInfo::CSoftwareComponentInfo(const std::string& xmlText) : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    openDebugLogOnMarker();
    LORP_LOG(xmlText);
    if (xmlText.size() <= static_cast<size_t>(INT_MAX))
        m_xmlDoc = xmlParseMemory(xmlText.data(), static_cast<int>(xmlText.size()));
    if (m_xmlDoc == nullptr)
        LORP_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo(string) Document " + m_xmlFilePath +
                 " not parsed successfully ");
}

CSoftwareComponentInfo::~CSoftwareComponentInfo() { releaseDocument(); }

void CSoftwareComponentInfo::openDebugLogOnMarker() {
    if (CPlatformLayer::IsFileExits(strEnableLogFileName))
        CLogger::GetInstance()->Initialize(strBaseUtilsLogFileName);
}

void CSoftwareComponentInfo::releaseDocument() {
    if (m_xmlDoc != nullptr) xmlFreeDoc(m_xmlDoc);
    m_xmlDoc = nullptr;
}

void CSoftwareComponentInfo::reparse() {
    releaseDocument();
    m_xmlDoc = xmlParseFile(m_xmlFilePath.c_str());
}

void CSoftwareComponentInfo::ParseXMl() { parseInWorkingDirectory(kPackageFileName); }

void CSoftwareComponentInfo::parseInWorkingDirectory(const std::string& fileName) {
    LORP_LOG("CSoftwareComponentInfo::Init() Entering");
    xmlKeepBlanksDefault(0);
    releaseDocument();
    m_xmlFilePath = CPlatformLayer::getCurrentDirectory() + fileName;
    if (CPlatformLayer::IsFileExits(fileName)) {
        m_xmlDoc = xmlParseFile(m_xmlFilePath.c_str());
        if (m_xmlDoc == nullptr)
            LORP_LOG("CSoftwareComponentInfo::Init() Document " + m_xmlFilePath +
                     " not parsed successfully ");
    }
    LORP_LOG("CSoftwareComponentInfo::Init() Exiting");
}

xmlXPathObjectPtr CSoftwareComponentInfo::GetNodeSet(xmlDocPtr doc, const xmlChar* xpath) {
    LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Entering");
    if (doc == nullptr || xpath == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetNodeSet() No document to search");
        return nullptr;
    }
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathNewContext");
        return nullptr;
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xpath, context);
    xmlXPathFreeContext(context);
    if (result == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathEvalExpression");
        return nullptr;
    }
    if (xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        xmlXPathFreeObject(result);
        LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Empty nodeset");
        return nullptr;
    }
    LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Exiting");
    return result;
}

std::string CSoftwareComponentInfo::attributeText(xmlNodePtr node, const char* name) {
    xmlAttrPtr attribute = xmlHasProp(node, BAD_CAST name);
    if (attribute == nullptr) return std::string();
    xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
    std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return value;
}

std::string CSoftwareComponentInfo::firstChildText(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    if (child == nullptr || child->content == nullptr) return std::string();
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) return std::string();
    return reinterpret_cast<const char*>(child->content);
}

std::vector<SPCIInfo> CSoftwareComponentInfo::GetSupportedDevices() {
    LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Entering");
    std::vector<SPCIInfo> devices;
    reparse();
    xmlXPathObjectPtr found = GetNodeSet(m_xmlDoc, BAD_CAST kSupportedDevicesXPath);
    if (found == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression");
        return devices;
    }
    xmlNodeSetPtr nodes = found->nodesetval;
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNodePtr device = nodes->nodeTab[i];
        const std::string componentID = attributeText(device, "componentID");
        for (xmlNodePtr pci = device->children; pci != nullptr; pci = pci->next) {
            if (!isElementNamed(pci, "PCIInfo")) continue;
            // Every entry starts empty: a field the package leaves out never
            // carries another entry's id or name.
            SPCIInfo entry;
            entry.strComponentID = componentID;
            struct {
                const char* attribute;
                std::string* field;
            } ids[] = {{"deviceID", &entry.strDeviceID},
                       {"subDeviceID", &entry.strSubDeviceID},
                       {"vendorID", &entry.strVendorID},
                       {"subVendorID", &entry.strSubVendorID}};
            for (const auto& id : ids) {
                std::string text = attributeText(pci, id.attribute);
                if (!text.empty()) *id.field = zeroFilled(text);
            }
            for (xmlNodePtr sibling = pci->next; sibling != nullptr; sibling = sibling->next) {
                if (!isElementNamed(sibling, "Display")) continue;
                std::string name = firstChildText(sibling);
                if (name.empty()) continue;
                entry.strMarketingName = name;
                LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Got the marketing name/Display "
                         "name for a PCI Device as " + name);
                break;
            }
            devices.push_back(entry);
        }
    }
    xmlXPathFreeObject(found);
    LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Exiting");
    return devices;
}

std::string CSoftwareComponentInfo::getMarketingNameForPCIDevice(const SPCIInfo& drive) {
    LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Entering");
    std::string name;
    for (const SPCIInfo& entry : GetSupportedDevices()) {
        if (sameIdNumber(entry.strDeviceID, drive.strDeviceID) &&
            sameIdNumber(entry.strSubDeviceID, drive.strSubDeviceID) &&
            sameIdNumber(entry.strVendorID, drive.strVendorID) &&
            sameIdNumber(entry.strSubVendorID, drive.strSubVendorID)) {
            name = entry.strMarketingName;
            LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Found a match with PCI "
                     "Devices from package.xml");
        }
    }
    LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Exiting");
    return name;
}
