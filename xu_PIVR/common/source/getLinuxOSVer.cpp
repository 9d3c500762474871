/*
 * Works out which platform the process runs on and keeps the answer in m_osType, so the release
 * files are read for one successful call and later calls return at once. The kernel name is tested
 * first, then the release files in a fixed order, and the first match wins. What matches nothing
 * ends as REDHAT, so failure means only that root could not be had.
 */
#include <strings.h>
#include <sys/utsname.h>

#include <sstream>

#include "OSTypes.h"
#include "OsServices.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/getLinuxOSVer";
const size_t kLineLimit = 1023;

// The lines of a release file, each cut to the line limit; none when it
// cannot be read.
std::vector<std::string> releaseLines(const std::string& path) {
    std::string content;
    std::vector<std::string> lines;
    if (!os::readFile(path, content)) return lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, kLineLimit));
    return lines;
}

std::string firstLine(const std::string& path) {
    std::vector<std::string> lines = releaseLines(path);
    return lines.empty() ? std::string() : lines.front();
}

bool anyLineHas(const std::string& path, const char* word) {
    for (const std::string& line : releaseLines(path))
        if (line.find(word) != std::string::npos) return true;
    return false;
}

bool has(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

}  // namespace

bool secureQuarn::getLinuxOSVer() {
    // -1 means not yet determined. A type set beforehand also skips the root check below.
    if (m_osType != -1) {
        QUARN_LOG("getLinuxOSVer OS Version previously set");
        return true;
    }
    // A failure here leaves m_osType at -1, so the next call tries again.
    if (os::host().setuid(0) != 0) {
        QUARN_LOG("getLinuxOSVer:user is not root");
        return false;
    }
    // Stores the type and returns true, so that each match can record and leave in one statement;
    // a null line logs nothing.
    auto found = [this](int type, const char* line) {
        m_osType = type;
        if (line != nullptr) QUARN_LOG(line);
        return true;
    };
    struct utsname name;
    if (os::host().uname(&name) == 0 && strcasecmp(name.sysname, ESXiKernel.c_str()) == 0)
        return found(ESXi, "getLinuxOSVer: ESXi Found");
    if (systemPathExists(ESXRel)) {
        const std::string line = firstLine(ESXRel);
        if (has(line, "VMware ESX Server 3")) return found(ESX, "getLinuxOSVer: ESX 3 Found");
        // 4.1 has to come before 4, since "VMware ESX 4.1" also contains "VMware ESX 4".
        if (has(line, "VMware ESX 4.1")) return found(ESX4_1, "getLinuxOSVer: ESX 4 Found");
        if (has(line, "VMware ESX 4")) return found(ESX4, "getLinuxOSVer: ESX 4 Found");
        // No return here: the release files below may still settle the type.
        QUARN_LOG("getLinuxOSVer: Unrecognized VMWare Found");
    }
    if (systemPathExists(RedHatRel)) {
        const std::string line = firstLine(RedHatRel);
        if (has(line, "Red Hat")) return found(REDHAT, "getLinuxOSVer REDHAT found");
        if (has(line, "XenServer")) return found(XENSERVER, "getLinuxOSVer Xenserver found");
        if (systemPathExists(NewWXPRel)) {
            // A newer YRL environment; without its marker the CentOS test is skipped.
            if (anyLineHas(NewWXPRel, "RVQ_MAJOR_VERSION")) return found(YRL_NEW, "getLinuxOSVer: NEW YRL(WXP) Found");
        } else if (has(line, "Cent")) {
            return found(CENTOS, "getLinuxOSVer CentOS found");
        }
    }
    // The file's presence is enough here, while the two tests below also want a marker line.
    if (systemPathExists(SuseRel)) return found(SUSE, "getLinuxOSVer: SLES Found");
    if (systemPathExists(RVQRel) && anyLineHas(RVQRel, "RVQ_MAJOR_VERSION"))
        return found(YRL, "getLinuxOSVer: YRL(RVQ) Found");
    if (systemPathExists(WXPRel) && anyLineHas(WXPRel, "WXP_MAJOR_VERSION"))
        return found(YRL, "getLinuxOSVer: YRL(WXP) Found");
    return found(REDHAT, nullptr);
}
