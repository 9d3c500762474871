// A result-document writer: turns a record list into one XML document.
#pragma once

#include <string>
#include <vector>

class CDeviceInfo;

class IDeviceXMLWriter {
public:
    virtual ~IDeviceXMLWriter() {}
    /// Writes the document of the records to the named file (standard output
    /// when the name is empty or the file cannot be opened); false only when
    /// opening the file raised an exception.
    virtual bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string outputFileName) = 0;
};
