/*
 * Supplies the parts of the drive record that go beyond plain getters and setters: deep copies of
 * the owned application records, PCI ids turned into text, the download address and three
 * different tests for sameness. Copying a record relies on the nested owning list to duplicate its
 * pointers, so the record needs no copy code of its own. The tests compare stored texts exactly,
 * so the format a setter chooses decides what matches.
 */
#include "DeviceInfo.h"

#include <algorithm>
#include <cstdio>

#include "Logger.h"

const std::string strDownloadBaseAddress = "https://downloads.zorv.com/";

namespace {

// A 32-bit value needs at most eight digits plus the terminator, so the buffer cannot cut it;
// 0x0A3F becomes "a3f".
std::string lowerHex(unsigned int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

bool sameIds(const SPCIInfo& a, const SPCIInfo& b) {
    return a.strComponentID == b.strComponentID && a.strDeviceID == b.strDeviceID &&
           a.strSubDeviceID == b.strSubDeviceID && a.strVendorID == b.strVendorID &&
           a.strSubVendorID == b.strSubVendorID;
}

}  // namespace

CDeviceInfo::OwnedApplications::OwnedApplications(const OwnedApplications& other) {
    items.reserve(other.items.size());
    for (const CDeviceApplicationInfo* info : other.items)
        items.push_back(new CDeviceApplicationInfo(*info));
}

CDeviceInfo::OwnedApplications& CDeviceInfo::OwnedApplications::operator=(
    const OwnedApplications& other) {
    if (this != &other) {
        // The copy is complete before the swap, so a failed allocation leaves this list as it was;
        // the temporary then deletes the old records.
        OwnedApplications copy(other);
        std::swap(items, copy.items);
    }
    return *this;
}

CDeviceInfo::OwnedApplications::~OwnedApplications() {
    for (CDeviceApplicationInfo* info : items) delete info;
}

void CDeviceInfo::setPCIInfo(unsigned int deviceID, unsigned int subDeviceID, unsigned int vendorID,
                             unsigned int subVendorID) {
    // Starting from an empty struct drops an earlier PCI component id, which sameIds would still
    // compare; m_strComponentID is not touched.
    m_PCIInfo = SPCIInfo();
    m_PCIInfo.strDeviceID = lowerHex(deviceID);
    m_PCIInfo.strSubDeviceID = lowerHex(subDeviceID);
    m_PCIInfo.strVendorID = lowerHex(vendorID);
    m_PCIInfo.strSubVendorID = lowerHex(subVendorID);
    LORP_LOG("CDeviceInfo::setPCIInfo() Device id  " + m_PCIInfo.strDeviceID);
    LORP_LOG("CDeviceInfo::setPCIInfo() SubDevice id  " + m_PCIInfo.strSubDeviceID);
    LORP_LOG("CDeviceInfo::setPCIInfo() Vendor id  " + m_PCIInfo.strVendorID);
    LORP_LOG("CDeviceInfo::setPCIInfo() SubVendor id  " + m_PCIInfo.strSubVendorID);
}

// The pointer must come from new and be handed over only once, because the destructor deletes each
// entry.
void CDeviceInfo::setApplicationInfo(CDeviceApplicationInfo* info) {
    if (info != nullptr) m_applicationInfo.items.push_back(info);
}

// Rewrites the stored path itself, so a later operator== sees the slashes; "a\b.bin" yields the
// base address plus "a/b.bin".
std::string CDeviceInfo::getFilePath() {
    std::replace(m_strFilePath.begin(), m_strFilePath.end(), '\\', '/');
    return strDownloadBaseAddress + m_strFilePath;
}

void CDeviceInfo::setBDFInfo(unsigned char bus, unsigned char device, unsigned char function,
                             unsigned short segment) {
    m_BDFInfo.segment = segment;
    m_BDFInfo.bus = bus;
    m_BDFInfo.device = device;
    m_BDFInfo.function = function;
    LORP_LOG("CDeviceInfo::setBDFInfo() Bus Number is  " + std::to_string(bus));
    LORP_LOG("CDeviceInfo::setBDFInfo() Device Number is  " + std::to_string(device));
    LORP_LOG("CDeviceInfo::setBDFInfo() Function Number is  " + std::to_string(function));
}

bool CDeviceInfo::operator==(CDeviceInfo other) {
    return m_strComponentType == other.m_strComponentType &&
           m_strComponentID == other.m_strComponentID &&
           m_eDependencyType == other.m_eDependencyType && m_strVersion == other.m_strVersion &&
           m_strDisplay == other.m_strDisplay && m_strDetail == other.m_strDetail &&
           m_strFilePath == other.m_strFilePath && sameIds(m_PCIInfo, other.m_PCIInfo);
}

// The enumeration id, FQDD and location keep two identical drives in different places apart, while
// display texts do not count; other must not be null.
bool CDeviceInfo::checkForEquality(const CDeviceInfo* other) const {
    return m_strComponentType == other->m_strComponentType &&
           m_strComponentID == other->m_strComponentID && m_strVersion == other->m_strVersion &&
           m_strEnumId == other->m_strEnumId && m_strFQDD == other->m_strFQDD &&
           sameIds(m_PCIInfo, other->m_PCIInfo) && m_BDFInfo.bus == other->m_BDFInfo.bus &&
           m_BDFInfo.device == other->m_BDFInfo.device &&
           m_BDFInfo.function == other->m_BDFInfo.function;
}

// The empty-version wildcard makes this test non-transitive: "" matches both "1.0" and "2.0",
// which do not match each other, so it cannot serve as a grouping or sort key.
bool CDeviceInfo::checkForEqualityMIC(const CDeviceInfo* other) const {
    const SPCIInfo& mine = m_PCIInfo;
    const SPCIInfo& theirs = other->m_PCIInfo;
    return mine.strDeviceID == theirs.strDeviceID && mine.strSubDeviceID == theirs.strSubDeviceID &&
           mine.strVendorID == theirs.strVendorID && mine.strSubVendorID == theirs.strSubVendorID &&
           m_strComponentType == other->m_strComponentType &&
           m_strComponentID == other->m_strComponentID &&
           mine.strComponentID == theirs.strComponentID &&
           (m_strVersion == other->m_strVersion || m_strVersion.empty() ||
            other->m_strVersion.empty());
}
