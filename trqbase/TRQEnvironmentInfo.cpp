/*
 * Finds out whether the host is VMware ESX or ESXi and keeps the answer for later queries.
 * TRQEnvironmentInfo creates the version object on its first Initialize, which runs the detection,
 * and its getters then forward to that object. Until then they answer 0 or null.
 */
#include "TRQEnvironmentInfo.h"

#include <strings.h>
#include <sys/utsname.h>

#include <string>

#include "OsServices.h"

namespace {

const TRQString strESXVerFile("/etc/vmware-release", TRQString::TRQ_ENCODING_UTF8);
const char* const kEsxiSystemName = "VMkernel";

}  // namespace

TRQOperatingSystemVersion::TRQOperatingSystemVersion()
    : mOSName(TRQ_OS_NAME_OTHER), mOSArch(0), mOSType(0), mOSVendorName(0) {}

TRQOperatingSystemVersion::~TRQOperatingSystemVersion() = default;

TRQLXOperatingSystemVersion::TRQLXOperatingSystemVersion()
    : mMajorVersion(0), mMinorVersion(0), mRevision(0), mBuildNumber(0) {}

TRQLXOperatingSystemVersion::~TRQLXOperatingSystemVersion() = default;

// A source that cannot be read or does not match leaves mOSName as it was, TRQ_OS_NAME_OTHER after
// construction. The result is true even then, so callers must look at the OS name.
bool TRQLXOperatingSystemVersion::Initialize() {
    std::string release;
    if (os::readFile(strESXVerFile.GetUTF8String(), release)) {
        // Without a newline, find gives npos and substr takes the whole text.
        const std::string firstLine = release.substr(0, release.find('\n'));
        if (firstLine.find("VMware ESX") != std::string::npos) mOSName = TRQ_OS_NAME_VMWARE_ESX;
    }
    // Checked second so that an ESXi host wins over its release file.
    struct utsname names = {};
    if (os::host().uname(&names) == 0) {
        // Ends the text inside the array, so the comparison below cannot run past it.
        names.sysname[sizeof names.sysname - 1] = '\0';
        // Ignores case but needs the whole name to match, unlike the substring search above.
        if (strcasecmp(names.sysname, kEsxiSystemName) == 0) mOSName = TRQ_OS_NAME_VMWARE_ESXI;
    }
    return true;
}

TRQString TRQLXOperatingSystemVersion::GetVersion() {
    TRQString version;
    version.AppendNumber(mMajorVersion);
    version += ".";
    version.AppendNumber(mMinorVersion);
    version += ".";
    version.AppendNumber(mRevision);
    version += ".";
    version.AppendNumber(mBuildNumber);
    version += "-";
    version.append(mBuild);
    return version;
}

TRQString TRQLXOperatingSystemVersion::GetVendorVersion() {
    mVendorVersion = TRQString("6.5", TRQString::TRQ_ENCODING_UTF8);
    return mVendorVersion;
}

TRQEnvironmentInfo::TRQEnvironmentInfo() = default;

TRQEnvironmentInfo::~TRQEnvironmentInfo() = default;

bool TRQEnvironmentInfo::Initialize() {
    // Repeated calls keep the first object, so a pointer from GetOSVersion stays valid as long as
    // this object lives.
    if (!mOSVersion) {
        mOSVersion.reset(new TRQLXOperatingSystemVersion());
        mOSVersion->Initialize();
    }
    return true;
}

// The 0 before Initialize equals TRQ_OS_NAME_OTHER, so the value alone does not show whether
// detection has run.
int TRQEnvironmentInfo::GetOSName() const { return mOSVersion ? mOSVersion->GetOSName() : 0; }

int TRQEnvironmentInfo::GetOSArch() const { return mOSVersion ? mOSVersion->GetOSArch() : 0; }

int TRQEnvironmentInfo::GetOSType() const { return mOSVersion ? mOSVersion->GetOSType() : 0; }

int TRQEnvironmentInfo::GetOSVendorName() const { return mOSVersion ? mOSVersion->GetOSVendorName() : 0; }

TRQOperatingSystemVersion* TRQEnvironmentInfo::GetOSVersion() const { return mOSVersion.get(); }
