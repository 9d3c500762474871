// The update document (root element XRBExecution): one result per drive.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IDeviceXMLWriter.h"

class CUpdateXMLWriter : public IDeviceXMLWriter {
public:
    CUpdateXMLWriter();
    virtual ~CUpdateXMLWriter();

    /// Writes the whole update document; false only when opening the output
    /// file raised an exception.
    bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string outputFileName) override;

    /// Appends the XML declaration.
    void addXMLHeader();
    /// Appends the root start tag.
    void addUpdateHeader();
    /// Appends the root end tag.
    void addUpdateFooter();
    /// Appends the RebootRequired element when an updated drive needs a reboot.
    void addRebootRequiredStatus(bool rebootRequired);
    /// Sends the document to the output file or standard output, then empties the buffer.
    void print();

private:
    std::ostringstream m_xmlBuffer;
    std::ofstream m_outFile;
};
