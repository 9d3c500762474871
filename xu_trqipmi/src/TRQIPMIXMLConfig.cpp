/*
 * Reads integer settings from an XML file that is parsed on the first call that needs it.
 * Initialize and GetConfigInt both go through initializeLocked, which keeps the parsed tree in
 * m_document; defaultNodeLocked then descends two levels of name="Default" elements and caches the
 * node it reaches. Public calls take m_lock and the Locked helpers expect it to be held, because
 * one thread must not lock a std::mutex twice. Nodes point into the document, so a node handed out
 * is valid only until Release frees the tree.
 */
#include "TRQIPMIXMLConfig.h"

#include "PlatformLayer.h"
#include "TRQIPMILog.h"
#include "XmlFiles.h"

#include <libxml/parser.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

const xmlChar* const kNameAttribute = reinterpret_cast<const xmlChar*>("name");
const xmlChar* const kDefaultName = reinterpret_cast<const xmlChar*>("Default");

// The first child element whose attribute "name" is exactly "Default".
xmlNodePtr firstDefaultChild(xmlNodePtr parent) {
    for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlHasProp(child, kNameAttribute) == nullptr) continue;
        // xmlGetProp returns an allocated copy, so the comparison is finished first and the copy
        // is freed whether or not it matched.
        xmlChar* name = xmlGetProp(child, kNameAttribute);
        bool match = name != nullptr && xmlStrcmp(name, kDefaultName) == 0;
        xmlFree(name);
        if (match) return child;
    }
    return nullptr;
}

}  // namespace

TRQIPMIXMLConfig::TRQIPMIXMLConfig(TRQString fileName)
    : m_fileName(fileName), m_initialized(false), m_document(nullptr), m_defaultNode(nullptr) {}

TRQIPMIXMLConfig::~TRQIPMIXMLConfig() {}

void TRQIPMIXMLConfig::SetConfigurationFileName(TRQString name) {
    std::lock_guard<std::mutex> guard(m_lock);
    // A new name matters only before a successful parse: once m_initialized is set,
    // initializeLocked returns without opening a file.
    m_fileName = name;
}

bool TRQIPMIXMLConfig::Initialize() {
    std::lock_guard<std::mutex> guard(m_lock);
    return initializeLocked();
}

bool TRQIPMIXMLConfig::initializeLocked() {
    const std::string name = m_fileName.GetUTF8String();
    TRQIPMI_INFO("TRQIPMIXMLConfig::Initialize(%s) Entering", name.c_str());
    // Parsing again would replace m_document while m_defaultNode still points into the old tree.
    if (m_initialized) return true;
    if (CPlatformLayer::IsFileExits(name)) {
        TRQIPMI_INFO("TRQIPMIXMLConfig::Initialize() File exist");
        // A missing file or a failed parse leaves m_initialized false, so the next call tries
        // again.
        m_document = parseXmlFile(name);
        if (m_document != nullptr)
            m_initialized = true;
        else
            TRQIPMI_ERROR("Parse unsuccessful");
    } else {
        TRQIPMI_ERROR("TRQIPMIXMLConfig::Initialize() - File Not Found");
    }
    TRQIPMI_ERROR("TRQIPMIXMLConfig::Initialize() Leaving");
    return m_initialized;
}

xmlNodePtr TRQIPMIXMLConfig::GetDefaultConfigNode() {
    std::lock_guard<std::mutex> guard(m_lock);
    return defaultNodeLocked();
}

xmlNodePtr TRQIPMIXMLConfig::defaultNodeLocked() {
    TRQIPMI_INFO("TRQIPMIXMLConfig::GetDefaultConfigNode entering");
    // Only a node that was found is cached; an unsuccessful search is repeated on the next call.
    if (m_defaultNode == nullptr) {
        xmlNodePtr root = m_document != nullptr ? xmlDocGetRootElement(m_document) : nullptr;
        if (root == nullptr) {
            TRQIPMI_ERROR("TRQRoot is NULL");
            return nullptr;
        }
        xmlNodePtr device = firstDefaultChild(root);
        if (device == nullptr) {
            TRQIPMI_INFO("No default device configuration node found");
            return nullptr;
        }
        m_defaultNode = firstDefaultChild(device);
        if (m_defaultNode == nullptr) return nullptr;
    }
    TRQIPMI_INFO("TRQIPMIXMLConfig::GetDefaultConfigNode leaving");
    return m_defaultNode;
}

bool TRQIPMIXMLConfig::GetConfigInt(const TRQString& key, int* value) {
    const std::string name = key.GetUTF8String();
    TRQIPMI_INFO("TRQIPMIXMLConfig::GetConfigInt(%s) Entering", name.c_str());
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_initialized && !initializeLocked()) {
        TRQIPMI_ERROR("IPMI configuration not initialized");
        return false;
    }
    xmlNodePtr node = defaultNodeLocked();
    if (node == nullptr) {
        TRQIPMI_ERROR("No default IPMI config found");
        return false;
    }
    // The first element with this exact, case-sensitive name decides. If its text is unusable, a
    // later duplicate is not tried.
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE ||
            xmlStrcmp(child->name, reinterpret_cast<const xmlChar*>(name.c_str())) != 0)
            continue;
        xmlChar* content = xmlNodeGetContent(child);
        const char* text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
        char* end = nullptr;
        // strtol sets errno on a range error but does not clear it on success, so an old ERANGE
        // would reject a good number.
        errno = 0;
        // Trailing text is ignored: "12abc" gives 12. "abc" and an empty text leave end at text
        // and are refused, as is 3000000000, which does not fit an int.
        long number = std::strtol(text, &end, 10);
        // A text without a number, or one out of range, says nothing: the
        // caller keeps its default.
        bool usable = end != text && errno != ERANGE && number >= INT_MIN && number <= INT_MAX;
        if (!usable) TRQIPMI_ERROR("Value \"%s\" of %s is not a usable number, keeping the default", text, name.c_str());
        else *value = static_cast<int>(number);
        // text points into content, so this must come after the conversion and the log line.
        xmlFree(content);
        return usable;
    }
    return false;
}

bool TRQIPMIXMLConfig::Release() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_document != nullptr) xmlFreeDoc(m_document);
    m_document = nullptr;
    // The cached node belonged to the tree just freed.
    m_defaultNode = nullptr;
    return true;
}
