// The drive record that carries one drive (or one error message, or one
// dependency entry of the package) from discovery to the result documents,
// and the value types it holds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

/// Result status of a record.
constexpr int DEVICE_STATUS_NOT_SET = -1;      ///< nothing reported yet; reported as a failure
constexpr int DEVICE_STATUS_SUCCESS = 0;       ///< drive present, or its firmware updated
constexpr int DEVICE_STATUS_FAILED = 1;        ///< update failed; the message says why
constexpr int DEVICE_STATUS_ERROR_RECORD = 2;  ///< no drive, only a message

/// PCI identity of a drive or of a package entry.
struct SPCIInfo {
    std::string strComponentID;
    std::string strDeviceID;
    std::string strSubDeviceID;
    std::string strVendorID;
    std::string strSubVendorID;
    std::string strMarketingName;
};

/// Operating system named by a dependency entry of the package.
struct SOSInfo {
    std::string strMajorVersion;
    std::string strMinorVersion;
    std::string strSPMajorVersion;
    std::string strSPMinorVersion;
    std::string strOSVendor;
    std::string strOSArch;
    std::string strReserved1;
    std::string strReserved2;
    std::string strBuildNumber;
};

/// Application record a drive record may own; nothing fills it yet.
struct CDeviceApplicationInfo {
    std::string strName;
    std::string strVersion;
    std::string strPath;
    std::string strDescription;
};

/// System record held by a drive record; nothing fills it yet.
struct XUMCSystemInfo {
    std::string strSystemID;
    std::string strSystemName;
    std::string strModel;
    std::string strServiceTag;
};

/// PCI location: segment, bus, device, function.
struct _BDFInfo {
    uint16_t segment = 0;
    uint8_t bus = 0;
    uint8_t device = 0;
    uint8_t function = 0;
};

/// Secure address of the vendor's download server that package file paths
/// are relative to.
extern const std::string strDownloadBaseAddress;

class CDeviceInfo {
public:
    enum eDeviceType { NO_DEVICE_TYPE = 0, PCI_DEVICE = 1, NON_PCI_DEVICE = 2 };
    enum eDependencyType { HARD_DEPENDENCY = 1, SOFT_DEPENDENCY = 2 };

    CDeviceInfo() = default;
    // Copies take every member; the owned application records are copied
    // too, so each record deletes only its own. The destructor deletes them
    // and leaves the device handle alone.

    std::string getReleaseID() const { return m_strReleaseID; }
    void setReleaseID(std::string value) { m_strReleaseID = std::move(value); }
    std::string getComponentID() const { return m_strComponentID; }
    void setComponentID(std::string value) { m_strComponentID = std::move(value); }
    std::string getParentComponentID() const { return m_strParentComponentID; }
    void setParentComponentID(std::string value) { m_strParentComponentID = std::move(value); }
    eDeviceType getParentDeviceType() const { return m_eParentDeviceType; }
    void setParentDeviceType(eDeviceType value) { m_eParentDeviceType = value; }
    std::string getComponentType() const { return m_strComponentType; }
    void setComponentType(std::string value) { m_strComponentType = std::move(value); }
    std::string getDeviceName() const { return m_strDeviceName; }
    void setDeviceName(std::string value) { m_strDeviceName = std::move(value); }
    std::string getVersion() const { return m_strVersion; }
    void setVersion(std::string value) { m_strVersion = std::move(value); }

    SPCIInfo getPCIInfo() const { return m_PCIInfo; }
    /// Replaces all six PCI texts.
    void setPCIInfo(SPCIInfo value) { m_PCIInfo = std::move(value); }
    /// Stores the four ids as lower-case hexadecimal without leading zeros
    /// (component id and marketing name become empty) and logs them.
    void setPCIInfo(unsigned int deviceID, unsigned int subDeviceID, unsigned int vendorID,
                    unsigned int subVendorID);

    eDeviceType getDeviceType() const { return m_eDeviceType; }
    void setDeviceType(eDeviceType value) { m_eDeviceType = value; }
    eDependencyType getDependencyType() const { return m_eDependencyType; }
    void setDependencyType(eDependencyType value) { m_eDependencyType = value; }
    std::string getDependencyContext() const { return m_strDependencyContext; }
    void setDependencyContext(std::string value) { m_strDependencyContext = std::move(value); }

    std::vector<std::string> getDepenendencyPlatforms() const { return m_dependencyPlatforms; }
    void setDependencyPlatforms(const std::vector<std::string>& value) { m_dependencyPlatforms = value; }
    std::vector<SPCIInfo> getParentPCIInfo() const { return m_parentPCIInfo; }
    void setParentPCIInfo(const std::vector<SPCIInfo>& value) { m_parentPCIInfo = value; }
    std::vector<SOSInfo> getDependencyOS() const { return m_dependencyOS; }
    void setDependencyOS(std::vector<SOSInfo> value) { m_dependencyOS = std::move(value); }

    /// The owned application records, for reading.
    const std::vector<CDeviceApplicationInfo*>* getApplicationInfo() const { return &m_applicationInfo.items; }
    /// Appends the record and takes ownership of it; null is ignored.
    void setApplicationInfo(CDeviceApplicationInfo* info);

    int getMessageID() const { return m_nMessageID; }
    void setMessageID(int value) { m_nMessageID = value; }
    int getStatus() const { return m_nStatus; }
    void setStatus(int value) { m_nStatus = value; }
    std::string getErrorMsg() const { return m_strErrorMsg; }
    void setErrorMsg(std::string value) { m_strErrorMsg = std::move(value); }
    int getUpdateStatus() const { return m_nUpdateStatus; }
    void setUpdateStatus(int value) { m_nUpdateStatus = value; }
    std::string getDisplay() const { return m_strDisplay; }
    void setDisplay(std::string value) { m_strDisplay = std::move(value); }
    std::string getDetail() const { return m_strDetail; }
    void setDetail(std::string value) { m_strDetail = std::move(value); }

    /// The download address of the package file: the base address followed
    /// by the path, whose backslashes are turned into slashes in the member.
    std::string getFilePath();
    void setFilePath(std::string value) { m_strFilePath = std::move(value); }

    std::string getCurrentVersion() const { return m_strCurrentVersion; }
    void setCurrentVersion(std::string value) { m_strCurrentVersion = std::move(value); }
    std::string getEnumId() const { return m_strEnumId; }
    void setEnumId(std::string value) { m_strEnumId = std::move(value); }
    bool getRebootRequired() const { return m_bRebootRequired; }
    void setRebootRequired(bool value) { m_bRebootRequired = value; }
    bool getColdPowerCycleRequired() const { return m_bColdPowerCycleRequired; }
    void setColdPowerCycleRequired(bool value) { m_bColdPowerCycleRequired = value; }

    _BDFInfo getBDFInfo() const { return m_BDFInfo; }
    void setBDFInfo(_BDFInfo value) { m_BDFInfo = value; }
    /// Stores the location and logs bus, device and function.
    void setBDFInfo(unsigned char bus, unsigned char device, unsigned char function,
                    unsigned short segment);

    std::string getDeviceIdentifier() const { return m_strDeviceIdentifier; }
    void setDeviceIdentifier(std::string value) { m_strDeviceIdentifier = std::move(value); }
    unsigned int getDeviceUdpateID() const { return m_nDeviceUpdateID; }
    void setDeviceUdpateID(unsigned int value) { m_nDeviceUpdateID = value; }
    unsigned short getDeviceSpecificID() const { return m_nDeviceSpecificID; }
    void setDeviceSpecificID(unsigned short value) { m_nDeviceSpecificID = value; }
    int getBus() const { return m_nBus; }
    void setBus(int value) { m_nBus = value; }
    int get_DeviceBus() const { return m_nDeviceBus; }
    void setDeviceBus(int value) { m_nDeviceBus = value; }
    int get_DeviceBusFunction() const { return m_nDeviceBusFunction; }
    void setDeviceBusFunction(int value) { m_nDeviceBusFunction = value; }
    /// The back end's own handle of the drive; not owned by the record.
    void* getDeviceHandle() const { return m_pDeviceHandle; }
    void setDeviceHandle(void* value) { m_pDeviceHandle = value; }
    std::string getFQDDInfo() const { return m_strFQDD; }
    void setFQDDInfo(std::string value) { m_strFQDD = std::move(value); }

    /// The held system record.
    const XUMCSystemInfo* getSystemInfo() const { return &m_systemInfo; }
    /// Copies the given record's texts; the pointer must not be null.
    void setSystemInfo(XUMCSystemInfo* info) { m_systemInfo = *info; }

    /// Identity of two dependency entries (marketing name not compared).
    bool operator==(CDeviceInfo other);
    /// Identity of two found devices, PCI location without segment included.
    bool checkForEquality(const CDeviceInfo* other) const;
    /// Identity by PCI ids and component; an empty version matches any.
    bool checkForEqualityMIC(const CDeviceInfo* other) const;

private:
    /// Owning list of application records: copies are deep, destruction deletes.
    struct OwnedApplications {
        OwnedApplications() = default;
        OwnedApplications(const OwnedApplications& other);
        OwnedApplications& operator=(const OwnedApplications& other);
        ~OwnedApplications();
        std::vector<CDeviceApplicationInfo*> items;
    };

    std::string m_strReleaseID;
    std::string m_strComponentID;
    std::string m_strParentComponentID;
    eDeviceType m_eParentDeviceType = NO_DEVICE_TYPE;
    std::string m_strComponentType;
    std::string m_strDeviceName;
    std::string m_strVersion;
    SPCIInfo m_PCIInfo;
    eDeviceType m_eDeviceType = NO_DEVICE_TYPE;
    eDependencyType m_eDependencyType = HARD_DEPENDENCY;
    std::string m_strDependencyContext;
    std::vector<std::string> m_dependencyPlatforms;
    std::vector<SPCIInfo> m_parentPCIInfo;
    std::vector<SOSInfo> m_dependencyOS;
    OwnedApplications m_applicationInfo;
    int m_nMessageID = 0;
    int m_nStatus = DEVICE_STATUS_NOT_SET;
    std::string m_strErrorMsg;
    int m_nUpdateStatus = 0;
    std::string m_strDisplay;
    std::string m_strDetail;
    std::string m_strFilePath;
    std::string m_strCurrentVersion;
    std::string m_strEnumId;
    bool m_bRebootRequired = false;
    bool m_bColdPowerCycleRequired = false;
    _BDFInfo m_BDFInfo;
    std::string m_strDeviceIdentifier;
    unsigned int m_nDeviceUpdateID = 0;
    unsigned short m_nDeviceSpecificID = 0;
    int m_nBus = 0;
    int m_nDeviceBus = 0;
    int m_nDeviceBusFunction = 0;
    void* m_pDeviceHandle = nullptr;
    std::string m_strFQDD;
    XUMCSystemInfo m_systemInfo;
};
