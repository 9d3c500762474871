// Reader of the package description "package.xml": which drives the package
// is made for and their display names. Nothing is cached: every question
// reads and parses the file again.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "DeviceInfo.h"

/// One context type of the package.
struct CContextList {
    std::string strContextName;
    std::string strInvInterface;
    std::string strUpdateInterface;
    std::string strInvModule;
    std::string strUpdateModule;
};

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

private:
    /// Parses m_xmlFilePath anew, replacing the held document.
    void reparse();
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
