/*
 * Builds one XML document from a list of drive records and sends it to a file or to standard
 * output. GetXML drives the rest: it opens the file, appends the header parts, a piece for each
 * reported drive, the reboot element and the footer to m_xmlBuffer, and then calls print. The add
 * methods just append to that buffer, so the order of the calls is the order of the elements.
 * Nothing reaches the output before print hands buffer and file to printXMLDocument.
 */
#include "UpdateXMLWriter.h"

#include <exception>

#include "DeviceInfo.h"
#include "Logger.h"
#include "XMLWriterUtils.h"

namespace {
const std::string kWriter = "CUpdateXMLWriter";

// The Application element with the drive's result inside, closing the Device.
std::string applicationPart(const CDeviceInfo& device, bool result) {
    return "<Application componentType=\"" + xmlEscape(device.getComponentType()) + "\" version=\"" +
           xmlEscape(device.getVersion()) + "\" display=\"" + xmlEscape(device.getDeviceName()) + "\" >" +
           xmlStatusElement(result, device.getMessageID(), device.getErrorMsg()) + "</Application></Device>";
}

// Serves both outcomes: the result flag only changes the SPStatus element, so a failed PCI drive
// is still identified by its ids.
std::string pciForm(const CDeviceInfo& device, bool result) {
    const SPCIInfo pci = device.getPCIInfo();
    return "<Device  vendorID=\"" + xmlEscape(pci.strVendorID) + "\" deviceID=\"" + xmlEscape(pci.strDeviceID) +
           "\" subVendorID=\"" + xmlEscape(pci.strSubVendorID) + "\" subDeviceID=\"" +
           xmlEscape(pci.strSubDeviceID) + "\" display=\"" + xmlEscape(device.getDisplay()) + "\" " +
           xmlEnumPiece(device.getEnumId()) + ">" + applicationPart(device, result);
}

// Reports success without asking, so GetXML may call it for drives with status 0 only.
std::string nonPciForm(const CDeviceInfo& device) {
    return "<Device  componentID=\"" + xmlEscape(device.getComponentID()) + "\" display=\"" +
           xmlEscape(device.getDisplay()) + "\" " + xmlEnumPiece(device.getEnumId()) + ">" +
           applicationPart(device, true);
}
}  // namespace

CUpdateXMLWriter::CUpdateXMLWriter() { LORP_LOG("CUpdateXMLWriter::CUpdateXMLWriter()"); }

CUpdateXMLWriter::~CUpdateXMLWriter() {
    LORP_LOG("CUpdateXMLWriter::~CUpdateXMLWriter()");
    // Printing closes the file, so it is still open here only if printing was never reached or was
    // cut short by an exception.
    if (m_outFile.is_open()) m_outFile.close();
}

void CUpdateXMLWriter::addXMLHeader() {
    LORP_LOG("CUpdateXMLWriter::addXMLHeader()");
    m_xmlBuffer << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
}

void CUpdateXMLWriter::addUpdateHeader() {
    LORP_LOG("CUpdateXMLWriter::addUpdateHeader()");
    m_xmlBuffer << "<XRBExecution lang=\"en\">";
}

void CUpdateXMLWriter::addUpdateFooter() {
    LORP_LOG("CUpdateXMLWriter::addUpdateFooter()");
    m_xmlBuffer << "</XRBExecution>";
}

void CUpdateXMLWriter::addRebootRequiredStatus(bool rebootRequired) {
    LORP_LOG("CUpdateXMLWriter::addRebootRequiredStatus()");
    if (!rebootRequired) return;
    m_xmlBuffer << "<RebootRequired>1</RebootRequired>";
    LORP_LOG("CUpdateXMLWriter::addRebootRequiredStatus() Device need reboot");
}

void CUpdateXMLWriter::print() {
    printXMLDocument(m_xmlBuffer, m_outFile, kWriter,
                     "CUpdateXMLWriter::print() exception caught during file is_open function ");
}

bool CUpdateXMLWriter::GetXML(const std::vector<CDeviceInfo*>& devices, std::string outputFileName) {
    LORP_LOG("CUpdateXMLWriter::GetXML() Entering");
    try {
        openXMLOutputFile(m_outFile, outputFileName, kWriter);
    } catch (const std::exception& e) {
        LORP_LOG(std::string("CUpdateXMLWriter::GetXML() exception caught during file opening ") + e.what());
        // Nothing has been appended yet, so the buffer is unchanged. A file that merely fails to
        // open does not throw; the document then goes to standard output and the result is true.
        return false;
    }

    addXMLHeader();
    addUpdateHeader();
    bool rebootRequired = false;
    if (devices.empty())
        m_xmlBuffer << xmlStatusElement(false, 1, "Device not found");
    for (const CDeviceInfo* device : devices) {
        const int status = device->getStatus();
        const int type = device->getDeviceType();
        // Status 0 with any other device type falls through to the last branch and leaves no trace
        // in the document. A nonzero status, including the unset value -1, counts as a failure.
        if (status == 0 && (type == CDeviceInfo::NON_PCI_DEVICE || type == CDeviceInfo::PCI_DEVICE)) {
            // One successful drive is enough to set the flag; failed drives are not asked.
            if (device->getRebootRequired()) rebootRequired = true;
            m_xmlBuffer << (type == CDeviceInfo::PCI_DEVICE ? pciForm(*device, true) : nonPciForm(*device));
        } else if (status != 0) {
            LORP_LOG("CUpdateXMLWriter::GetXML() Update failed for one Device");
            // Without PCI ids a failed drive gives a bare status element, with no Device around
            // it.
            if (type == CDeviceInfo::PCI_DEVICE)
                m_xmlBuffer << pciForm(*device, false);
            else
                m_xmlBuffer << xmlStatusElement(false, device->getMessageID(), device->getErrorMsg());
            continue;
        } else {
            continue;
        }
        LORP_LOG("CUpdateXMLWriter::GetXML() Added one Device");
    }
    addRebootRequiredStatus(rebootRequired);
    addUpdateFooter();
    print();
    LORP_LOG("CUpdateXMLWriter::GetXML() Exiting");
    return true;
}
