/*
 * Reads a package description with libxml2 and answers queries about its devices, names, versions,
 * contexts and dependencies. The constructors fill m_xmlDoc from a file in the working directory
 * or from text. Queries that go through ParseXmlUsingXpath or supportedDevices first free that
 * document and parse m_xmlFilePath again, so nodes and XPath results of an earlier query must be
 * gone by then; GetValue searches the document already held. XPath results pass through evaluate,
 * which turns an empty set into null, and the answers are copied into strings and records that
 * outlive the document.
 */
#include "SoftwareComponentInfo.h"

#include <libxml/parser.h>

#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <new>

#include "Logger.h"
#include "PlatformLayer.h"
#include "StringUtils.h"
#include "XmlFiles.h"

namespace {

const char* const kPackageFileName = "package.xml";
const char* const kSupportedDevicesXPath = "//SoftwareComponent/SupportedDevices/Device";

const char* const kComponentTypeXPath = "//SoftwareComponent/ComponentType";
const char* const kSoftwareComponentXPath = "//SoftwareComponent";
const char* const kComponentTypeDisplayXPath = "//SoftwareComponent/ComponentType/Display";
const char* const kRollbackXPath = "//SoftwareComponent/SupportedDevices/Device/RollbackInformation";
const char* const kContextTypeXPath = "//CONTEXT/CONTEXT_TYPE";
// The bar joins two paths, so one evaluation finds both kinds of dependency; dependencyRecord
// tells them apart by element name.
const char* const kDependencyXPath =
    " //SoftwareComponent/SupportedDevices/Device/Dependency | "
    "//SoftwareComponent/SupportedDevices/Device/SoftDependency";

void cleanupXmlAtExit() { xmlCleanupParser(); }

// libxml2's global state is shared with the other parts that parse XML, so
// it is cleaned up once, when the process ends, never while a document of
// someone else may still be alive.
void registerXmlCleanup() {
    // A function-local static is initialised once, so atexit gets the handler a single time
    // however many readers are constructed.
    static const bool registered = (std::atexit(cleanupXmlAtExit) == 0);
    (void)registered;
}

// Fills an id up to four characters: "5A" becomes "005A", and "12345" stays as it is. An empty id
// would become "0000", a real number, so supportedDevices does not pass one in.
std::string zeroFilled(const std::string& id) {
    return id.size() >= 4 ? id : std::string(4 - id.size(), '0') + id;
}

// Names are compared without regard to case. The type test comes first because text and comment
// nodes also lie among the children.
bool isElementNamed(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

// Looks at direct children only; a match deeper down does not count.
bool hasChildNamed(xmlNodePtr node, const char* name) {
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next)
        if (isElementNamed(child, name)) return true;
    return false;
}

// Compares the converted numbers, not the text, so an id filled with zeros still matches the short
// form. An empty id matches nothing, not even another empty one; otherwise a field left out of the
// package would pass as equal.
bool sameIdNumber(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    return CStringUtils::Hex2Dec(a) == CStringUtils::Hex2Dec(b);
}

/// Logs an entering line now and an exiting line when the query returns,
/// both naming the line where the query placed it.
class QueryLog {
public:
    // The object needs a name in the query: an unnamed temporary would be destroyed at the end of
    // its statement and log the exit before the work starts.
    explicit QueryLog(const char* name, CLogSite site = CLogSite()) : m_name(name), m_site(site) {
        CLogger::GetInstance()->log(m_site, m_name + " Entering");
    }
    ~QueryLog() { CLogger::GetInstance()->log(m_site, m_name + " Exiting"); }
    // A copy would log a second exiting line.
    QueryLog(const QueryLog&) = delete;
    QueryLog& operator=(const QueryLog&) = delete;

private:
    std::string m_name;
    CLogSite m_site;
};

/// Owns an XPath result (null: nothing found) and frees it when it goes.
class NodeSet {
public:
    explicit NodeSet(xmlXPathObjectPtr result) : m_result(result) {}
    ~NodeSet() {
        if (m_result != nullptr) xmlXPathFreeObject(m_result);
    }
    // A copy would free the same result twice.
    NodeSet(const NodeSet&) = delete;
    NodeSet& operator=(const NodeSet&) = delete;

    // Testing for null is enough for results from evaluate, which frees an empty set and returns
    // null in its place.
    bool empty() const { return m_result == nullptr; }
    /// The nodes found, in document order.
    std::vector<xmlNodePtr> nodes() const {
        // The vector copies the pointers only; the nodes belong to the document and go with it.
        std::vector<xmlNodePtr> found;
        if (m_result != nullptr && m_result->nodesetval != nullptr)
            found.assign(m_result->nodesetval->nodeTab, m_result->nodesetval->nodeTab + m_result->nodesetval->nodeNr);
        return found;
    }

private:
    xmlXPathObjectPtr m_result;
};

/// A decimal number as unsigned 32 bits: leading white space skipped, read up
/// to the first non-digit, no digit 0, too large the largest value.
uint32_t decimalUnsigned(const std::string& text) {
    size_t at = 0;
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    uint64_t value = 0;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
        // Tested after every digit, so value is at most UINT32_MAX before the next multiplication
        // and 64 bits cannot overflow. "42abc" gives 42, "abc" gives 0, and "4294967296" gives
        // 4294967295.
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

// All four ids must agree. A package entry that leaves one of them out matches no drive.
bool packageEntryMatches(const SPCIInfo& entry, const SPCIInfo& drive) {
    return sameIdNumber(entry.strDeviceID, drive.strDeviceID) &&
           sameIdNumber(entry.strSubDeviceID, drive.strSubDeviceID) &&
           sameIdNumber(entry.strVendorID, drive.strVendorID) &&
           sameIdNumber(entry.strSubVendorID, drive.strSubVendorID);
}

const std::string QUERYCOMPID = "/XRBInventory/Device[@componentID = \"";
const std::string XPATH_SUFFIX = "\"]";

CSoftwareComponentInfo::CSoftwareComponentInfo() : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    // Done before the parse, so that the lines the parse logs reach the file.
    openDebugLogOnMarker();
    ParseXMl();
}

CSoftwareComponentInfo::CSoftwareComponentInfo(const char* fileName) : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    // A null name becomes an empty one, since a std::string cannot be built from null.
    parseInWorkingDirectory(fileName != nullptr ? fileName : "");
}

CSoftwareComponentInfo::CSoftwareComponentInfo(const std::string& xmlText) : m_xmlDoc(nullptr) {
    registerXmlCleanup();
    openDebugLogOnMarker();
    LORP_LOG(xmlText);
    // xmlParseMemory takes the length as an int. A longer text is not parsed, leaves m_xmlDoc null
    // and is logged like a failed parse.
    if (xmlText.size() <= static_cast<size_t>(INT_MAX))
        m_xmlDoc = xmlParseMemory(xmlText.data(), static_cast<int>(xmlText.size()));
    if (m_xmlDoc == nullptr)
        LORP_LOG("CSoftwareComponentInfo::CSoftwareComponentInfo(string) Document " + m_xmlFilePath +
                 " not parsed successfully ");
}

CSoftwareComponentInfo::~CSoftwareComponentInfo() { releaseDocument(); }

void CSoftwareComponentInfo::openDebugLogOnMarker() {
    // Every reader may ask for the log: Initialize leaves one that is already open untouched, so a
    // second reader does not empty it.
    if (CPlatformLayer::IsFileExits(strEnableLogFileName))
        CLogger::GetInstance()->Initialize(strBaseUtilsLogFileName);
}

void CSoftwareComponentInfo::releaseDocument() {
    if (m_xmlDoc != nullptr) xmlFreeDoc(m_xmlDoc);
    // The null marks the document as gone, so that a second release, for instance by the
    // destructor, does not free it again.
    m_xmlDoc = nullptr;
}

// Replaces the document by a fresh reading of the file, so a query sees the file as it is now.
// Every xmlNodePtr and every pointer from GetAttributeValue taken from the old document is invalid
// afterwards.
void CSoftwareComponentInfo::reparse() {
    releaseDocument();
    m_xmlDoc = parseXmlFile(m_xmlFilePath);
}

void CSoftwareComponentInfo::ParseXMl() { parseInWorkingDirectory(kPackageFileName); }

void CSoftwareComponentInfo::parseInWorkingDirectory(const std::string& fileName) {
    LORP_LOG("CSoftwareComponentInfo::Init() Entering");
    // Tells libxml2 to leave out text nodes that hold only the white space between elements, for
    // parses that follow this default. It has to come before the parse. GetComponentDisplayString
    // looks at a Device's first child alone and would meet such a text node in an indented file.
    xmlKeepBlanksDefault(0);
    releaseDocument();
    // The parts are joined without a separator, so the directory must already end in one. The path
    // is stored even when the file is missing, because reparse uses it later.
    m_xmlFilePath = CPlatformLayer::getCurrentDirectory() + fileName;
    // A missing file is no parse error: m_xmlDoc stays null, and queries on it find nothing.
    if (CPlatformLayer::IsFileExits(fileName)) {
        m_xmlDoc = parseXmlFile(m_xmlFilePath);
        if (m_xmlDoc == nullptr)
            LORP_LOG("CSoftwareComponentInfo::Init() Document " + m_xmlFilePath +
                     " not parsed successfully ");
    }
    LORP_LOG("CSoftwareComponentInfo::Init() Exiting");
}

// Runs one XPath expression for GetNodeSet and getnodeset, which supply their own log texts. It
// returns null when the context cannot be made, the expression fails or nothing matches. Otherwise
// the result holds at least one node, and the caller must free it with xmlXPathFreeObject while
// the document still exists.
xmlXPathObjectPtr CSoftwareComponentInfo::evaluate(xmlDocPtr doc, const xmlChar* xpath, const char* contextError,
                                                   const char* evaluationError, const char* emptyLine,
                                                   CLogSite site) {
    CLogger* log = CLogger::GetInstance();
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    if (context == nullptr) {
        log->log(site, contextError);
        return nullptr;
    }
    xmlXPathObjectPtr result = xmlXPathEvalExpression(xpath, context);
    // The context was needed for the evaluation only; the result refers to nodes of the document
    // and not to the context.
    xmlXPathFreeContext(context);
    if (result == nullptr) {
        log->log(site, evaluationError);
        return nullptr;
    }
    // The macro also accepts a null set, so an expression that yields a number or a string instead
    // of nodes counts as empty.
    if (xmlXPathNodeSetIsEmpty(result->nodesetval)) {
        xmlXPathFreeObject(result);
        // getnodeset passes null here, so finding nothing is logged for GetNodeSet only.
        if (emptyLine != nullptr) log->log(site, emptyLine);
        return nullptr;
    }
    return result;
}

xmlXPathObjectPtr CSoftwareComponentInfo::GetNodeSet(xmlDocPtr doc, const xmlChar* xpath) {
    LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Entering");
    // This is where a failed parse ends up: a query on a null document finds nothing and does not
    // reach libxml2.
    if (doc == nullptr || xpath == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetNodeSet() No document to search");
        return nullptr;
    }
    xmlXPathObjectPtr result = evaluate(doc, xpath, "CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathNewContext",
                                        "CSoftwareComponentInfo::GetNodeSet() Error in xmlXPathEvalExpression",
                                        "CSoftwareComponentInfo::GetNodeSet() Empty nodeset");
    if (result != nullptr) LORP_LOG("CSoftwareComponentInfo::GetNodeSet() Exiting");
    return result;
}

// Returns a copy of the attribute's whole value. A missing attribute and an empty one both give an
// empty string; callers that have to act on that difference cannot use this method.
std::string CSoftwareComponentInfo::attributeText(xmlNodePtr node, const char* name) {
    xmlAttrPtr attribute = xmlHasProp(node, BAD_CAST name);
    if (attribute == nullptr) return std::string();
    xmlChar* text = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(attribute));
    std::string value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    // xmlNodeGetContent returns a new buffer that belongs to the caller, and value has its own
    // copy by now.
    xmlFree(text);
    return value;
}

// Reads the first child only and does not gather text from further down: an element that begins
// with another element gives an empty string, even if text follows it.
std::string CSoftwareComponentInfo::firstChildText(xmlNodePtr node) {
    xmlNodePtr child = node->children;
    if (child == nullptr || child->content == nullptr) return std::string();
    // A comment node has content too; without this test its words would be taken for the element's
    // text.
    if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) return std::string();
    return reinterpret_cast<const char*>(child->content);
}

std::vector<SPCIInfo> CSoftwareComponentInfo::GetSupportedDevices() { return supportedDevices(false); }

// Lists one entry per PCIInfo element. A Device without one is left out, unless componentOnly is
// set and it has a component id. With Device 100 holding two PCIInfo elements and Device 200 none,
// false gives two entries and true gives three, the last with the id 200 and nothing else.
std::vector<SPCIInfo> CSoftwareComponentInfo::supportedDevices(bool componentOnly) {
    LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Entering");
    std::vector<SPCIInfo> devices;
    reparse();
    xmlXPathObjectPtr found = GetNodeSet(m_xmlDoc, BAD_CAST kSupportedDevicesXPath);
    if (found == nullptr) {
        LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression");
        return devices;
    }
    xmlNodeSetPtr nodes = found->nodesetval;
    // nodesetval needs no null test here because evaluate returns only results with at least one
    // node.
    for (int i = 0; i < nodes->nodeNr; ++i) {
        xmlNodePtr device = nodes->nodeTab[i];
        const std::string componentID = attributeText(device, "componentID");
        if (componentOnly && !componentID.empty() && !hasChildNamed(device, "PCIInfo")) {
            SPCIInfo entry;
            entry.strComponentID = componentID;
            LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() No PCI Info present.Pushing ComponentID " +
                     componentID);
            devices.push_back(entry);
            continue;
        }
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
                // A missing id stays empty instead of becoming "0000", so sameIdNumber can still
                // tell that there is none.
                if (!text.empty()) *id.field = zeroFilled(text);
            }
            // The name is the first non-empty Display after this PCIInfo. In the order PCIInfo A,
            // Display X, PCIInfo B, Display Y, A gets X and B gets Y. If A and B both stand before
            // a single Display X, both get X. A Display before the PCIInfo is not considered.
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
    // Frees the result alone; its nodes remain part of m_xmlDoc.
    xmlXPathFreeObject(found);
    LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Exiting");
    return devices;
}

// Parses the package again through GetSupportedDevices and compares every entry with the drive.
// The loop does not stop at a match, so the last matching entry gives the name, even if its name
// is empty.
std::string CSoftwareComponentInfo::getMarketingNameForPCIDevice(const SPCIInfo& drive) {
    LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Entering");
    std::string name;
    for (const SPCIInfo& entry : GetSupportedDevices()) {
        if (packageEntryMatches(entry, drive)) {
            name = entry.strMarketingName;
            LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Found a match with PCI "
                     "Devices from package.xml");
        }
    }
    LORP_LOG("CSoftwareComponentInfo::getMarketingNameForPCIDevice() Exiting");
    return name;
}

// Further queries on the package. No run asks them; they complete the reader
// for the tools built on it.

xmlXPathObjectPtr CSoftwareComponentInfo::ParseXmlUsingXpath() {
    if (!CPlatformLayer::IsFileExits(kPackageFileName)) {
        // Drops the document when the file has gone, so that GetValue does not go on answering
        // from its old contents.
        releaseDocument();
        return nullptr;
    }
    reparse();
    return GetNodeSet(m_xmlDoc, BAD_CAST kSupportedDevicesXPath);
}

// The caller owns the result. Its nodes lie in m_xmlDoc, so the result must be freed before the
// next query parses the file again.
xmlXPathObjectPtr CSoftwareComponentInfo::ParseXmlUsingXpath(const xmlChar* xpath) {
    reparse();
    return GetNodeSet(m_xmlDoc, xpath);
}

// Searches the document it is given and leaves m_xmlDoc alone; GetInvFromZCL uses it for an
// inventory it parsed itself.
xmlXPathObjectPtr CSoftwareComponentInfo::getnodeset(xmlDocPtr doc, const xmlChar* xpath) {
    if (doc == nullptr || xpath == nullptr) return nullptr;
    return evaluate(doc, xpath, "CIdentityModuleInventory::getnodeset :: Error in xmlXPathNewContext",
                    "CIdentityModuleInventory::getnodeset :: Error in xmlXPathEvalExpression", nullptr);
}

// Returns a pointer into the document, not a copy: the caller must not free it, and it ends with
// the document. A missing attribute and an empty value both give null, which is how other methods
// test for a usable value. Only the first piece of the value is seen, while attributeText joins
// all of them.
const xmlChar* CSoftwareComponentInfo::GetAttributeValue(xmlNodePtr node, const xmlChar* name) {
    if (node == nullptr || name == nullptr) return nullptr;
    xmlAttrPtr attribute = xmlHasProp(node, name);
    if (attribute == nullptr || attribute->children == nullptr) return nullptr;
    const xmlChar* text = attribute->children->content;
    return text != nullptr && text[0] != '\0' ? text : nullptr;
}

std::string CSoftwareComponentInfo::lastAttributeText(const char* xpath, const char* attribute) {
    std::string text;
    NodeSet found(ParseXmlUsingXpath(BAD_CAST xpath));
    // Each node overwrites the text, so the last one decides: with the values "1" and "2" the
    // answer is "2", and if the last node lacks the attribute it is empty.
    for (xmlNodePtr node : found.nodes()) text = attributeText(node, attribute);
    return text;
}

std::string CSoftwareComponentInfo::GetComponentType() {
    QueryLog entry("CSoftwareComponentInfo::GetComponentType()");
    return lastAttributeText(kComponentTypeXPath, "value");
}

std::string CSoftwareComponentInfo::GetComponentVersion() {
    QueryLog entry("CSoftwareComponentInfo::GetComponentVersion()");
    return lastAttributeText(kSoftwareComponentXPath, "vendorVersion");
}

// Unlike lastAttributeText, this does not read the file again and stops at the first non-empty
// value. An empty attribute name asks for the element's text; the text is also what is returned
// when the named attribute is missing or empty.
std::string CSoftwareComponentInfo::GetValue(const std::string& xpath, const std::string& attribute) {
    QueryLog entry("CSoftwareComponentInfo::GetValue()");
    if (m_xmlDoc == nullptr) return std::string();
    NodeSet found(GetNodeSet(m_xmlDoc, BAD_CAST xpath.c_str()));
    std::string value;
    for (xmlNodePtr node : found.nodes()) {
        const xmlChar* text = attribute.empty() ? nullptr : GetAttributeValue(node, BAD_CAST attribute.c_str());
        value = text != nullptr ? reinterpret_cast<const char*>(text) : firstChildText(node);
        if (!value.empty()) break;
    }
    return value;
}

std::string CSoftwareComponentInfo::GetComponentTypeDisplayString() {
    // The empty attribute name makes GetValue return the text of the Display element.
    return GetValue(kComponentTypeDisplayXPath, "");
}

std::string CSoftwareComponentInfo::GetPackageID() { return GetValue(kSoftwareComponentXPath, ""); }

std::string CSoftwareComponentInfo::GetComponentID() {
    QueryLog entry("CSoftwareComponentInfo::GetComponentID()");
    NodeSet found(ParseXmlUsingXpath());
    if (found.empty()) return std::string();
    // Takes the first Device only. front() needs at least one node, which a non-null result from
    // evaluate has.
    const std::string id = attributeText(found.nodes().front(), "componentID");
    LORP_LOG("Found the component id as " + id);
    return id;
}

// Compares the ids as numbers: of "100" and "99" the answer is "99", although "100" sorts first as
// text. The result is written anew from the number, so "0099" comes back as "99".
std::string CSoftwareComponentInfo::GetMinComponentID() {
    QueryLog entry("CSoftwareComponentInfo::GetMinComponentID()");
    NodeSet found(ParseXmlUsingXpath());
    // Tells whether a number has been seen at all; lowest cannot tell this, since 0 is also a
    // possible id.
    bool any = false;
    long long lowest = 0;
    for (xmlNodePtr device : found.nodes()) {
        // A Device without a component id has no number to offer.
        const std::string id = attributeText(device, "componentID");
        if (id.empty()) continue;
        long long number = std::strtoll(id.c_str(), nullptr, 10);
        if (!any || number < lowest) lowest = number;
        any = true;
    }
    return any ? std::to_string(lowest) : std::string();
}

std::string CSoftwareComponentInfo::GetComponentDisplayString() {
    QueryLog entry("CSoftwareComponentInfo::GetComponentDisplayString()");
    NodeSet found(ParseXmlUsingXpath());
    std::string display;
    for (xmlNodePtr device : found.nodes()) {
        xmlNodePtr first = device->children;
        // Only a Device whose very first child is a Display is considered; others are passed over.
        if (first == nullptr || !isElementNamed(first, "Display")) continue;
        display = firstChildText(first);
        if (display.empty())
            LORP_LOG("CSoftwareComponentInfo::GetComponentDisplayString() failed to get the Display info from "
                     "package.xml for device");
        else
            LORP_LOG("CSoftwareComponentInfo::GetComponentDisplayString()  " + display);
        // The first such Device ends the search even when its Display is empty, and the result is
        // then empty.
        break;
    }
    return display;
}

// Maps each component id to the first non-empty Display directly under its Device. Devices without
// an id or a name do not appear.
std::map<std::string, std::string> CSoftwareComponentInfo::getCompIDMarkNameInfo() {
    QueryLog entry("CSoftwareComponentInfo::getCompIDMarkNameInfo()");
    std::map<std::string, std::string> names;
    NodeSet found(ParseXmlUsingXpath());
    for (xmlNodePtr device : found.nodes()) {
        const std::string id = attributeText(device, "componentID");
        if (id.empty()) continue;
        for (xmlNodePtr child = device->children; child != nullptr; child = child->next) {
            if (!isElementNamed(child, "Display")) continue;
            std::string name = firstChildText(child);
            if (name.empty()) continue;
            // When two Devices share an id, the later one in the list replaces the name.
            names[id] = name;
            break;
        }
    }
    return names;
}

std::string CSoftwareComponentInfo::getMarketingNameForNonPCIDevice(const std::string& componentID) {
    QueryLog entry("CSoftwareComponentInfo::getMarketingNameForNonPCIDevice()");
    std::string name;
    // The ids are compared without regard to case, so the map cannot be asked directly. If two
    // keys differ in case only, the later one in map order gives the name.
    for (const auto& [id, display] : getCompIDMarkNameInfo())
        if (::strcasecmp(id.c_str(), componentID.c_str()) == 0) name = display;
    return name;
}

bool CSoftwareComponentInfo::getPresenceOfRollbackInfo() {
    QueryLog entry("CSoftwareComponentInfo::getPresenceOfRollbackInfo()");
    NodeSet found(ParseXmlUsingXpath(BAD_CAST kRollbackXPath));
    // The answer rests on the element's presence alone; nothing inside RollbackInformation is
    // read.
    if (found.empty()) {
        LORP_LOG("ParseXmlUsingXpath failed");
        return false;
    }
    LORP_LOG("GUID Tag found in package.xml");
    return true;
}

// Builds one record per CONTEXT_TYPE element and files it in m_contextMap under its priority.
// Element names are compared exactly here, so "priority" would not be taken for "Priority", and
// elements with other names are ignored.
bool CSoftwareComponentInfo::GetSupportedContextTypes() {
    QueryLog entry("CSoftwareComponentInfo::GetSupportedContextTypes()");
    NodeSet found(ParseXmlUsingXpath(BAD_CAST kContextTypeXPath));
    if (found.empty()) {
        LORP_LOG("CSoftwareComponentInfo::GetSupportedDevices() Error during calculating xpath expression");
        return false;
    }
    for (xmlNodePtr type : found.nodes()) {
        CContextList context;
        context.strContextName = attributeText(type, "name");
        uint32_t priority = 0;
        for (xmlNodePtr child = type->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            const std::string name = reinterpret_cast<const char*>(child->name);
            const std::string value = attributeText(child, "value");
            if (name == "Priority") {
                // A missing or empty value keeps the priority at 0. Other text goes through
                // decimalUnsigned, so "2" files the context under 2.
                if (GetAttributeValue(child, BAD_CAST "value") != nullptr) priority = decimalUnsigned(value);
            } else if (name == "INV_INTERFACE") {
                context.strInvInterface = value;
            } else if (name == "UPDATE_INTERFACE") {
                context.strUpdateInterface = value;
            } else if (name == "INV_MODULE") {
                context.strInvModule = value;
            } else if (name == "UPDATE_MODULE") {
                context.strUpdateModule = value;
            }
        }
        m_contextMap.emplace(priority, context);
    }
    return !m_contextMap.empty();
}

// Includes Devices that have a component id but no PCIInfo, which GetSupportedDevices leaves out.
std::vector<SPCIInfo> CSoftwareComponentInfo::GetAllSupportedDevices() { return supportedDevices(true); }

// Walks from the given node through all its later siblings, not just that one element, and takes
// the models from every brand on the way. A model with the system id 0A1B gives "0x0A1B". A null
// node gives an empty list.
std::vector<std::string> CSoftwareComponentInfo::getPlatformInfo(xmlNodePtr node) {
    std::vector<std::string> platforms;
    for (; node != nullptr; node = node->next) {
        if (!isElementNamed(node, "Brand") && !isElementNamed(node, "DepBrand")) continue;
        for (xmlNodePtr model = node->children; model != nullptr; model = model->next) {
            if (!isElementNamed(model, "Model") && !isElementNamed(model, "DepModel")) continue;
            // A model without a system id names no platform.
            const std::string id = attributeText(model, "systemID");
            if (!id.empty()) platforms.push_back("0x" + id);
        }
    }
    return platforms;
}

// Turns one dependency element into a new record that the caller owns, or returns null when memory
// runs out. The PCI identities go into pciIds because a record holds one at a time;
// getDependencyInfo makes a record for each of them.
CDeviceInfo* CSoftwareComponentInfo::dependencyRecord(xmlNodePtr dependency, std::vector<SPCIInfo>& pciIds) {
    CDeviceInfo* record = new (std::nothrow) CDeviceInfo();
    if (record == nullptr) return nullptr;
    // An attribute the package leaves out stays empty and is logged.
    auto logged = [](xmlNodePtr node, const char* name, const char* where) {
        // GetAttributeValue is null for an empty attribute as well, so that is logged like a
        // missing one.
        if (GetAttributeValue(node, BAD_CAST name) == nullptr)
            LORP_LOG(std::string("CSoftwareComponentInfo::getDependencyInfo() No ") + name + " in the " + where);
        return attributeText(node, name);
    };
    // These ids are kept as the package writes them: "5A" stays "5A" here, while supportedDevices
    // turns it into "005A".
    auto idsAsWritten = [](xmlNodePtr pci) {
        SPCIInfo ids;
        ids.strDeviceID = attributeText(pci, "deviceID");
        ids.strSubDeviceID = attributeText(pci, "subDeviceID");
        ids.strVendorID = attributeText(pci, "vendorID");
        ids.strSubVendorID = attributeText(pci, "subVendorID");
        return ids;
    };

    // Holds until a PCIInfo or DepPCIInfo child is found in the loop below.
    record->setDeviceType(CDeviceInfo::NON_PCI_DEVICE);
    record->setDependencyType(isElementNamed(dependency, "SoftDependency") ? CDeviceInfo::SOFT_DEPENDENCY
                                                                           : CDeviceInfo::HARD_DEPENDENCY);

    // kDependencyXPath selects dependencies directly under a Device, so the parent is that Device.
    xmlNodePtr device = dependency->parent;
    record->setParentComponentID(logged(device, "componentID", "Device of the dependency"));
    std::vector<SPCIInfo> parentIds;
    for (xmlNodePtr child = device->children; child != nullptr; child = child->next)
        if (isElementNamed(child, "PCIInfo")) parentIds.push_back(idsAsWritten(child));
    // The type of the parent follows from its children: a single PCIInfo is enough to make it a
    // PCI device.
    record->setParentDeviceType(parentIds.empty() ? CDeviceInfo::NON_PCI_DEVICE : CDeviceInfo::PCI_DEVICE);
    record->setParentPCIInfo(parentIds);

    // A dependency whose context is missing or empty is taken to belong to "OS".
    const bool hasContext = GetAttributeValue(dependency, BAD_CAST "context") != nullptr;
    record->setDependencyContext(hasContext ? attributeText(dependency, "context") : "OS");
    record->setComponentID(logged(dependency, "componentID", "dependency"));
    record->setComponentType(logged(dependency, "componentType", "dependency"));
    record->setVersion(logged(dependency, "version", "dependency"));
    record->setFilePath(logged(dependency, "path", "dependency"));
    record->setReleaseID(logged(dependency, "releaseID", "dependency"));

    // getPlatformInfo walks on through the siblings, so calling it for Brand A and again for Brand
    // B would replace the list of A and B with that of B alone.
    bool platformsRead = false;
    std::vector<SOSInfo> systems;
    for (xmlNodePtr child = dependency->children; child != nullptr; child = child->next) {
        if (isElementNamed(child, "Display") || isElementNamed(child, "Detail")) {
            const bool display = isElementNamed(child, "Display");
            const std::string text = firstChildText(child);
            if (text.empty())
                LORP_LOG(std::string("CSoftwareComponentInfo::getDependencyInfo() No text in the dependency's ") +
                         (display ? "Display" : "Detail"));
            else if (display)
                record->setDisplay(text);
            else
                record->setDetail(text);
        } else if (isElementNamed(child, "Brand") || isElementNamed(child, "DepBrand")) {
            // The first Brand's walk takes in the later ones, so each model
            // is listed once.
            if (!platformsRead) record->setDependencyPlatforms(getPlatformInfo(child));
            platformsRead = true;
        } else if (isElementNamed(child, "OperatingSystem") || isElementNamed(child, "DepOperatingSystem")) {
            // One record per operating system element; they are gathered and set together after
            // the loop.
            SOSInfo os;
            os.strMajorVersion = logged(child, "majorVersion", "operating system");
            os.strMinorVersion = logged(child, "minorVersion", "operating system");
            os.strSPMajorVersion = logged(child, "spMajorVersion", "operating system");
            os.strSPMinorVersion = logged(child, "spMinorVersion", "operating system");
            os.strOSVendor = logged(child, "osVendor", "operating system");
            os.strOSArch = logged(child, "osArch", "operating system");
            os.strBuildNumber = logged(child, "buildNumber", "operating system");
            systems.push_back(os);
        } else if (isElementNamed(child, "PCIInfo") || isElementNamed(child, "DepPCIInfo")) {
            record->setDeviceType(CDeviceInfo::PCI_DEVICE);
            pciIds.push_back(idsAsWritten(child));
            // With several identities each call replaces the one before, so the record ends up
            // with the last; the copies made in getDependencyInfo get their own.
            record->setPCIInfo(pciIds.back());
        }
    }
    record->setDependencyOS(systems);
    return record;
}

// Returns records created with new, which the caller has to delete. An empty list means that no
// dependency was found or that the query failed.
std::list<CDeviceInfo*> CSoftwareComponentInfo::getDependencyInfo() {
    QueryLog entry("CSoftwareComponentInfo::getDependencyInfo()");
    std::list<CDeviceInfo*> dependencies;
    NodeSet found(ParseXmlUsingXpath(BAD_CAST kDependencyXPath));
    if (found.empty()) {
        LORP_LOG("CSoftwareComponentInfo::getDependencyInfo() ParseXmlUsingXpath failed");
        return dependencies;
    }
    for (xmlNodePtr dependency : found.nodes()) {
        // Starts empty for each dependency, so identities of one do not spread to the next.
        std::vector<SPCIInfo> pciIds;
        CDeviceInfo* record = dependencyRecord(dependency, pciIds);
        if (record == nullptr) {
            LORP_LOG("CSoftwareComponentInfo::getDependencyInfo() failed to get Memory allocation");
            break;
        }
        // Without PCI identities the record itself goes into the list and must not be deleted
        // here.
        if (pciIds.empty()) {
            AddDependencyInfo(dependencies, record);
            continue;
        }
        // One record per PCI identity; the record they are copied from is
        // not offered and goes.
        for (const SPCIInfo& ids : pciIds) {
            // A dependency with two PCI identities gives two records that differ in their PCI ids
            // only.
            CDeviceInfo* copy = new (std::nothrow) CDeviceInfo(*record);
            if (copy == nullptr) {
                LORP_LOG("CSoftwareComponentInfo::getDependencyInfo() failed to get Memory allocation");
                continue;
            }
            copy->setPCIInfo(ids);
            AddDependencyInfo(dependencies, copy);
        }
        // Its copies are in the list or were dropped as duplicates; the pattern itself was never
        // added, so it is freed here.
        delete record;
    }
    return dependencies;
}

// Takes over the record: it either joins the list or, as a duplicate, is deleted and the caller's
// pointer set to null. The caller must not use the record to decide ownership afterwards.
void CSoftwareComponentInfo::AddDependencyInfo(std::list<CDeviceInfo*>& list, CDeviceInfo*& record) {
    if (record == nullptr) return;
    for (CDeviceInfo* element : list) {
        // The parent's component id is compared as well, so the same dependency under two
        // different Devices is kept twice.
        if (*element == *record && element->getParentComponentID() == record->getParentComponentID()) {
            LORP_LOG("CSoftwareComponentInfo::AddDependencyInfo() Found a duplicate entry");
            delete record;
            record = nullptr;
            return;
        }
    }
    list.push_back(record);
}

// Copies the Device elements with the given component id from an inventory text to the output as
// XML. False means a refused id, a text that is too long or cannot be parsed, or a lack of memory.
// An inventory without a matching Device gives true and writes nothing.
bool CSoftwareComponentInfo::GetInvFromZCL(const std::string& componentID, std::ostringstream& output,
                                           std::istringstream& input) {
    QueryLog entry("CSoftwareComponentInfo::GetInvFromZCL()");
    // The id is pasted into the expression between double quotes; one of its
    // own would change what the expression selects.
    if (componentID.find('"') != std::string::npos) {
        LORP_LOG("CSoftwareComponentInfo::GetInvFromZCL() Refused a component id holding a double quote: " +
                 componentID);
        return false;
    }
    // str() returns the stream's whole text, whatever part of it has been read before.
    const std::string text = input.str();
    if (text.size() > static_cast<size_t>(INT_MAX)) return false;
    xmlDocPtr inventory = xmlParseMemory(text.data(), static_cast<int>(text.size()));
    if (inventory == nullptr) return false;

    bool written = true;
    {
        // For the id 12345 the expression is /XRBInventory/Device[@componentID = "12345"]. The
        // enclosing block ends the life of found before xmlFreeDoc, because freeing an XPath
        // result still looks at nodes of the document.
        const std::string xpath = QUERYCOMPID + componentID + XPATH_SUFFIX;
        NodeSet found(getnodeset(inventory, BAD_CAST xpath.c_str()));
        for (xmlNodePtr device : found.nodes()) {
            xmlBufferPtr buffer = xmlBufferCreate();
            if (buffer == nullptr) {
                // Elements written before this point stay in the output, so after false it may
                // hold a part of the answer.
                written = false;
                break;
            }
            // The last two arguments start at indentation level 0 and ask for indented output.
            xmlNodeDump(buffer, inventory, device, 0, 1);
            output << reinterpret_cast<const char*>(xmlBufferContent(buffer));
            xmlBufferFree(buffer);
        }
    }
    xmlFreeDoc(inventory);
    return written;
}
