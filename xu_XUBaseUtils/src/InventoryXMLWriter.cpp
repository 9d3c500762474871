/*
 * Builds the inventory document in a memory buffer and sends it out in one go. GetXML opens the
 * output first, then appends the declaration, the root start tag, one element per reportable
 * record and the root end tag, and finally calls print. The add methods only append to the shared
 * buffer, so their call order is the document order. A record's status and device type select the
 * form of its element.
 */
#include "InventoryXMLWriter.h"

#include <exception>

#include "DeviceInfo.h"
#include "Logger.h"
#include "XMLWriterUtils.h"

namespace {
const std::string kWriter = "CInventoryXMLWriter";

// The outer display is the record's display text, the inner one its device name; nonPciForm keeps
// the same split but identifies the drive by component id instead of the four PCI ids.
std::string pciForm(const CDeviceInfo& device) {
    const SPCIInfo pci = device.getPCIInfo();
    return "<Device  vendorID=\"" + xmlEscape(pci.strVendorID) + "\" deviceID=\"" + xmlEscape(pci.strDeviceID) +
           "\" subVendorID=\"" + xmlEscape(pci.strSubVendorID) + "\" subDeviceID=\"" +
           xmlEscape(pci.strSubDeviceID) + "\"  display=\"" + xmlEscape(device.getDisplay()) + "\" " +
           xmlEnumPiece(device.getEnumId()) + "><Application componentType=\"" +
           xmlEscape(device.getComponentType()) + "\"  version=\"" + xmlEscape(device.getVersion()) +
           "\"  display=\"" + xmlEscape(device.getDeviceName()) + "\"/></Device>";
}

std::string nonPciForm(const CDeviceInfo& device) {
    return "<Device  componentID=\"" + xmlEscape(device.getComponentID()) + "\" display=\"" +
           xmlEscape(device.getDisplay()) + "\" " + xmlEnumPiece(device.getEnumId()) +
           "><Application componentType=\"" + xmlEscape(device.getComponentType()) + "\" version=\"" +
           xmlEscape(device.getVersion()) + "\" display=\"" + xmlEscape(device.getDeviceName()) +
           "\"/></Device>";
}
}  // namespace

CInventoryXMLWriter::CInventoryXMLWriter() { LORP_LOG("CInventoryXMLWriter::CInventoryXMLWriter()"); }

CInventoryXMLWriter::~CInventoryXMLWriter() {
    LORP_LOG("CInventoryXMLWriter::~CInventoryXMLWriter()");
    if (m_outFile.is_open()) m_outFile.close();
}

void CInventoryXMLWriter::addXMLHeader() {
    LORP_LOG("CInventoryXMLWriter::addXMLHeader()");
    m_xmlBuffer << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

void CInventoryXMLWriter::addInventoryHeader() {
    LORP_LOG("CInventoryXMLWriter::addInventoryHeader()");
    m_xmlBuffer << "<XRBInventory lang=\"en\">";
}

void CInventoryXMLWriter::addInventoryFooter() {
    LORP_LOG("CInventoryXMLWriter::addInventoryFooter()");
    m_xmlBuffer << "</XRBInventory>";
}

void CInventoryXMLWriter::print() {
    printXMLDocument(m_xmlBuffer, m_outFile, kWriter,
                     "CInventoryXMLWriter::print() exception caught during file is_open function ");
}

bool CInventoryXMLWriter::GetXML(const std::vector<CDeviceInfo*>& devices, std::string outputFileName) {
    LORP_LOG("CInventoryXMLWriter::GetXML() Entering");
    try {
        openXMLOutputFile(m_outFile, outputFileName, kWriter);
    } catch (const std::exception& e) {
        LORP_LOG(std::string("CInventoryXMLWriter::GetXML() exception caught during file opening ") + e.what());
        // Nothing has been appended yet, so a failed open leaves the buffer as it was.
        return false;
    }

    addXMLHeader();
    addInventoryHeader();
    for (const CDeviceInfo* device : devices) {
        const int status = device->getStatus();
        const int type = device->getDeviceType();
        // Status is decisive before type: a PCI drive with status 0 gets pciForm, but with status
        // -1 (not set) it becomes a failure element carrying its message id and text.
        if (status == 0 && type == CDeviceInfo::NON_PCI_DEVICE) {
            m_xmlBuffer << nonPciForm(*device);
        } else if (status == 0 && type == CDeviceInfo::PCI_DEVICE) {
            m_xmlBuffer << pciForm(*device);
        } else if (status != 0) {
            LORP_LOG("CInventoryXMLWriter::GetXML() Update failed for one Device");
            m_xmlBuffer << xmlStatusElement(false, device->getMessageID(), device->getErrorMsg());
            continue;
        } else {
            // Reached with status 0 and NO_DEVICE_TYPE: the record leaves no trace in the
            // document.
            continue;
        }
        // Only drive elements get here, as both other branches continue.
        LORP_LOG("CInventoryXMLWriter::GetXML() Added one Device");
    }
    // The root must be closed before print, which sends the buffer and empties it; an empty record
    // list still gives a complete document with an empty root.
    addInventoryFooter();
    print();
    LORP_LOG("CInventoryXMLWriter::GetXML() Exiting");
    return true;
}
