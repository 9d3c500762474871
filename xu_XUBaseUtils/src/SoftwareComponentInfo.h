// Reader of the package description "package.xml": which drives the package
// is made for, their display names and the package's other facts. Nothing
// is cached: every question reads and parses the file again.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "Logger.h"

/// One context type of the package.
struct CContextList {
    std::string strContextName;
    std::string strInvInterface;
    std::string strUpdateInterface;
    std::string strInvModule;
    std::string strUpdateModule;
};

/// True when a package entry names the drive: device, subsystem device,
/// vendor and subsystem vendor id equal as hexadecimal numbers. An id the
/// entry leaves out matches nothing (read as a number it would be 0 and match
/// a drive whose ids could not be read). The device filter and the
/// display-name lookup both decide by it.
bool packageEntryMatches(const SPCIInfo& entry, const SPCIInfo& drive);

/// The two halves of the inventory extract's expression around the id:
/// every Device of the inventory document whose componentID is the id.
extern const std::string QUERYCOMPID;
extern const std::string XPATH_SUFFIX;

class CSoftwareComponentInfo {
public:
    /// Reader of "package.xml" in the working directory; opens the debug log
    /// as "baseutils.log" when the debug marker file is there, and parses the
    /// file once when it exists.
    CSoftwareComponentInfo();
    /// Reader of the named file, always taken inside the working directory.
    explicit CSoftwareComponentInfo(const char* fileName);
    /// Reader of an XML text held in memory; it has no file to read again.
    explicit CSoftwareComponentInfo(const std::string& xmlText);
    /// Releases the held document.
    ~CSoftwareComponentInfo();

    CSoftwareComponentInfo(const CSoftwareComponentInfo&) = delete;
    CSoftwareComponentInfo& operator=(const CSoftwareComponentInfo&) = delete;

    /// Parses "package.xml" of the working directory into the held document
    /// (none when the file is missing or not well-formed).
    void ParseXMl();

    /// The nodes the expression selects in the document; null when there is
    /// no document, the evaluation fails or nothing matches. The caller frees
    /// a non-null result with xmlXPathFreeObject.
    xmlXPathObjectPtr GetNodeSet(xmlDocPtr doc, const xmlChar* xpath);

    /// One entry per PCIInfo of the supported devices, in document order,
    /// ids zero-filled to four characters; read from the file anew.
    std::vector<SPCIInfo> GetSupportedDevices();

    /// The display name the package gives the drive's four ids (compared as
    /// hexadecimal numbers, the last matching entry decides), else empty.
    std::string getMarketingNameForPCIDevice(const SPCIInfo& drive);

    /// The supported Device elements of "package.xml" in the working
    /// directory, parsed anew; null when the file is missing or lists none.
    /// The caller frees a non-null result.
    xmlXPathObjectPtr ParseXmlUsingXpath();
    /// The nodes the expression selects in the file, parsed anew; null when
    /// none. The caller frees a non-null result.
    xmlXPathObjectPtr ParseXmlUsingXpath(const xmlChar* xpath);
    /// GetNodeSet with the inventory code's log lines; an empty result is
    /// not logged.
    xmlXPathObjectPtr getnodeset(xmlDocPtr doc, const xmlChar* xpath);
    /// The text of the element's attribute, or null when it is missing or has
    /// no text. The text belongs to the document.
    static const xmlChar* GetAttributeValue(xmlNodePtr node, const xmlChar* name);

    /// The value of the last ComponentType; read from the file anew.
    std::string GetComponentType();
    /// The vendorVersion of the last SoftwareComponent; read from the file anew.
    std::string GetComponentVersion();
    /// The text of the ComponentType's Display, from the held document.
    std::string GetComponentTypeDisplayString();
    /// The text that opens the first SoftwareComponent, from the held document.
    std::string GetPackageID();
    /// In the held document, the first node the expression selects that has
    /// the attribute with a text (when a name is given) or a text of its own;
    /// empty when none has.
    std::string GetValue(const std::string& xpath, const std::string& attribute);

    /// The componentID of the first supported Device, else empty.
    std::string GetComponentID();
    /// The lowest componentID of the supported Devices as a decimal number,
    /// else empty.
    std::string GetMinComponentID();
    /// The Display of the first supported Device that begins with one, else
    /// empty.
    std::string GetComponentDisplayString();
    /// Display name by componentID of the supported Devices.
    std::map<std::string, std::string> getCompIDMarkNameInfo();
    /// The display name of the component id (case ignored), else empty.
    std::string getMarketingNameForNonPCIDevice(const std::string& componentID);

    /// True when a supported Device carries rollback information.
    bool getPresenceOfRollbackInfo();
    /// Adds the package's context types to the map by priority, keeping the
    /// first of equal priorities; true when the map holds any.
    bool GetSupportedContextTypes();
    /// The context types read so far, by priority.
    const std::map<uint32_t, CContextList>& getContextMap() const { return m_contextMap; }
    /// GetSupportedDevices, plus one entry holding only the component id for
    /// each Device without PCIInfo.
    std::vector<SPCIInfo> GetAllSupportedDevices();

    /// One record per dependency of the supported Devices (one per PCI
    /// identity when the dependency names some), duplicates dropped. The
    /// records belong to the caller.
    std::list<CDeviceInfo*> getDependencyInfo();
    /// Appends the record unless the list has an equal one of the same parent
    /// component; the list takes the record, and a duplicate is deleted and
    /// the pointer set to null.
    void AddDependencyInfo(std::list<CDeviceInfo*>& list, CDeviceInfo*& record);
    /// "0x" and the systemID of every Model of the Brand elements among the
    /// node and its later siblings.
    std::vector<std::string> getPlatformInfo(xmlNodePtr node);

    /// Writes every Device element of the inventory document in `input`
    /// whose componentID is `componentID` to `output`; false when the input
    /// is no XML, the id holds a double quote, or a buffer cannot be made.
    bool GetInvFromZCL(const std::string& componentID, std::ostringstream& output, std::istringstream& input);

private:
    /// Parses m_xmlFilePath anew, replacing the held document.
    void reparse();
    /// The supported-device walk; with `componentOnly`, a Device without
    /// PCIInfo gives an entry holding only its component id.
    std::vector<SPCIInfo> supportedDevices(bool componentOnly);
    /// Evaluates the expression; null (and the matching line under the
    /// caller's line, when given) when there is no context, no result or no node.
    static xmlXPathObjectPtr evaluate(xmlDocPtr doc, const xmlChar* xpath, const char* contextError,
                                      const char* evaluationError, const char* emptyLine,
                                      CLogSite site = CLogSite());
    /// The attribute of the last node the expression selects in the file,
    /// parsed anew; empty when none.
    std::string lastAttributeText(const char* xpath, const char* attribute);
    /// One dependency element as a record, with the PCI identities it
    /// names; null when memory runs out.
    CDeviceInfo* dependencyRecord(xmlNodePtr dependency, std::vector<SPCIInfo>& pciIds);
    /// Releases the held document, if any.
    void releaseDocument();
    /// Sets m_xmlFilePath to the working directory plus the name and parses
    /// it when it exists there.
    void parseInWorkingDirectory(const std::string& fileName);
    /// Opens the debug log when the marker file is in the working directory.
    static void openDebugLogOnMarker();
    /// The attribute's text; empty when it is missing or has none.
    static std::string attributeText(xmlNodePtr node, const char* name);
    /// The text of the element's first child when that is text or CDATA;
    /// empty otherwise.
    static std::string firstChildText(xmlNodePtr node);

    std::string m_xmlFilePath;
    xmlDocPtr m_xmlDoc;
    std::map<uint32_t, CContextList> m_contextMap;
};
