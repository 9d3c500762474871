#include "QuarnPaths.h"

#include <sys/stat.h>

#include "OsServices.h"

const std::string RHatPartDir = "/tmp/";
const std::string StatSecQrnDev = "/dev/secqrnupd-";
const std::string dynDriveName = "SECUPD";
const char* const PackageFileName = "package.xml";

const std::string ESXRel = "/etc/vmware-release";
const std::string RedHatRel = "/etc/redhat-release";
const std::string SuseRel = "/etc/SuSE-release";
const std::string RVQRel = "/VERSION";
const std::string WXPRel = "/VER_INFO";
const std::string NewWXPRel = "/rvq-version";
const std::string ESXiKernel = "VMkernel";

const std::string RHatUdevLibDir = "/etc/udev/rules.d/";
const std::string AltUdevLibDir1 = "/lib/udev/rules.d/";
const std::string AltUdevLibDir2 = "/run/udev/rules.d/";

const char* const ESXi_RESCAN_COMMAND = "esxcli storage filesystem rescan";
const char* const ESXi_AUTOMOUNT_COMMAND = "esxcli storage filesystem automount";
const char* const ESXi_IS_SECUPD_ATTACHED_COMMAND = "lsusb | grep -i 0624:0250 > /dev/null";
const char* const ESXi_LIST_MOUNTED_DEVICES = "ls /vmfs/volumes/ | grep ";
const char* const ESXi_DEVICE_PATH = "/vmfs/volumes/SECUPD/";

bool systemPathExists(const std::string& absolutePath) {
    struct stat st;
    // stat follows links, so a dangling link counts as absent, as does a path that cannot be
    // examined for another reason.
    return ::stat(os::files().resolve(absolutePath).c_str(), &st) == 0;
}
