// The inventory document (root element XRBInventory) of every drive found.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IDeviceXMLWriter.h"

class CInventoryXMLWriter : public IDeviceXMLWriter {
public:
    CInventoryXMLWriter();
    virtual ~CInventoryXMLWriter();

    /// Writes the whole inventory document; false only when opening the
    /// output file raised an exception.
    bool GetXML(const std::vector<CDeviceInfo*>& devices, std::string outputFileName) override;

    /// Appends the XML declaration.
    void addXMLHeader();
    /// Appends the root start tag.
    void addInventoryHeader();
    /// Appends the root end tag.
    void addInventoryFooter();
    /// Sends the document to the output file or standard output, then empties the buffer.
    void print();

private:
    std::ostringstream m_xmlBuffer;
    std::ofstream m_outFile;
};
