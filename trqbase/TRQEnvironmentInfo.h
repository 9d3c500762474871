// Host information of the TRQ base types: whether the library runs on a
// VMware ESX or ESXi host, where it leaves the IPMI modules alone.
#pragma once

#include <memory>

#include "TRQString.h"

/// OS name values of the version object.
enum TRQOSNameEnum {
    TRQ_OS_NAME_OTHER = 0,
    TRQ_OS_NAME_VMWARE_ESX = 18,
    TRQ_OS_NAME_VMWARE_ESXI = 19,
};

/// What is known of the host's operating system.
class TRQOperatingSystemVersion {
public:
    virtual ~TRQOperatingSystemVersion();
    /// The version as text.
    virtual TRQString GetVersion() = 0;
    /// Detects the host; true.
    virtual bool Initialize() = 0;

    int GetOSName() const { return mOSName; }
    int GetOSArch() const { return mOSArch; }
    int GetOSType() const { return mOSType; }
    int GetOSVendorName() const { return mOSVendorName; }

protected:
    TRQOperatingSystemVersion();

    int mOSName;
    int mOSArch;
    int mOSType;
    int mOSVendorName;
    TRQString mText;
};

/// The Linux host: VMware ESX from its release file, ESXi from its
/// system name.
class TRQLXOperatingSystemVersion : public TRQOperatingSystemVersion {
public:
    TRQLXOperatingSystemVersion();
    ~TRQLXOperatingSystemVersion() override;

    /// Reads "/etc/vmware-release" and the system name; true.
    bool Initialize() override;
    /// The four version numbers joined by "." then "-" and the build text.
    TRQString GetVersion() override;
    /// Sets the vendor version text to "6.5" and returns it.
    TRQString GetVendorVersion();

private:
    int mMajorVersion;
    int mMinorVersion;
    int mRevision;
    int mBuildNumber;
    TRQString mBuild;
    TRQString mVendorVersion;
};

class TRQEnvironmentInfo {
public:
    TRQEnvironmentInfo();
    ~TRQEnvironmentInfo();
    TRQEnvironmentInfo(const TRQEnvironmentInfo&) = delete;
    TRQEnvironmentInfo& operator=(const TRQEnvironmentInfo&) = delete;

    /// Detects the host once per object; true.
    bool Initialize();
    /// 18 VMware ESX, 19 VMware ESXi, 0 any other host (0 before Initialize).
    int GetOSName() const;
    int GetOSArch() const;
    int GetOSType() const;
    int GetOSVendorName() const;
    /// The version object, owned here; null before Initialize.
    TRQOperatingSystemVersion* GetOSVersion() const;

private:
    std::unique_ptr<TRQOperatingSystemVersion> mOSVersion;
};
