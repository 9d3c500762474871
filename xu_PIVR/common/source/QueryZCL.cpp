// Questions put to the controller through the drop box: its log records
// (current, history, event) and the check of the package's dependencies.
// Each writes a short control file of its own into a fresh drop box, hands
// it over with the older copy command and reads the controller's reply file
// "output.xml" back from the drop box.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "DropBoxFiles.h"
#include "MD5Wrapper.h"
#include "OSTypes.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnConvention.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"
#include "StagingSteps.h"
#include "XMLWriterUtils.h"

std::vector<cfgEntry> ZclRequest;

namespace {
const char* const kSource = "xu_PIVR/common/source/QueryZCL";

const unsigned kOneMeg = 0x100000;
const char* const kReplyFile = "output.xml";
const char* const kPassed = "<status>0</status>";

std::string tabs(int count) { return std::string(static_cast<size_t>(count), '\t'); }

std::string modeLines(const cfgEntry& entry) {
    static md5wrapper md5;
    switch (entry.mode) {
    case MODE_ZCL_UPDATE_RECORDS:
        return tabs(4) + "<Mode>zcl_update_records</Mode>\n" + tabs(4) + "<Source>input.xml</Source>\n";
    case MODE_ZCL_UPDATE_ENTIRE_INVENTORY:
        return tabs(2) + "<Hash>" + xmlEscape(entry.hash) + "</Hash>\n" + tabs(2) + "<Source>" +
               xmlEscape(entry.source) + "</Source>\n" + tabs(2) + "<Mode>zcl_update_entire_inventory</Mode>\n";
    case MODE_ZCL_QUERY_HISTORY_RECORDS:
        return tabs(4) + "<Mode>zcl_query_history_records</Mode>\n";
    case MODE_ZCL_QUERY_EVENT_RECORDS:
        return tabs(4) + "<Mode>zcl_query_event_records</Mode>\n";
    case MODE_ZCL_QUERY_DEPENDENCY:
        return tabs(2) + "<Source>package.xml</Source>\n" + tabs(2) + "<Hash>" + md5.getHashFromFile(PackageFileName) +
               "</Hash>\n" + tabs(2) + "<Mode>zcl_query_dependency</Mode>\n";
    default:
        return tabs(4) + "<Mode>zcl_query_current_records</Mode>\n";
    }
}

/// How the two questions differ.
struct Question {
    bool dependency;
    const char* failed;     // "QueryZCL failed"
    const char* succeeded;  // "QueryZCL succeeded"
};
const Question kRecords{false, "QueryZCL failed", "QueryZCL succeeded"};
const Question kDependency{true, "doDepCheck failed", "doDepCheck succeeded"};

/// Attaches the drop box of mask and gives its mount directory; the log
/// texts of the first and of the second attach differ.
std::string attachForQuestion(secureQuarn& store, unsigned short mask, bool again) {
    if (!store.AttachPartition(0, mask, 0)) {
        QUARN_LOG("AttachPartition failed.");
        throw PIVR_DROPBOXATTACHFAILED;
    }
    char mountDir[1024] = {};
    if (!again) {
        QUARN_LOG("AttachPartition succeeded");
        QUARN_LOG("Finding where the dynamic partition was attached.");
        if (!store.getDynPartDrive(dynDriveName.c_str(), mountDir)) {
            QUARN_LOG("Unable to find Mount Point of the Dynamic Partition");
            throw PIVR_MOUNTFAILED;
        }
        QUARN_LOG("Dynamic Partition Mount Point: ");
        QUARN_LOG(mountDir);
        if (quarnPartInfo[0].partName.empty()) {
            QUARN_LOG("Dynamic Partition volumeLabel is empty");
            QUARN_LOG("update.xml path could not be constructed");
            throw PIVR_MOUNTFAILED;
        }
    } else {
        QUARN_LOG("AttachPartition succeeded.");
        if (!store.getDynPartDrive(dynDriveName.c_str(), mountDir)) {
            QUARN_LOG("Dynamic Partition mount point NOT found");
            throw PIVR_MOUNTFAILED;
        }
        QUARN_LOG("Dynamic Partition mount point: ");
        QUARN_LOG(mountDir);
        if (quarnPartInfo[0].partName.empty()) {
            QUARN_LOG("DynamicPartition volumeLabel empty");
            throw PIVR_MOUNTFAILED;
        }
    }
    return mountDir;
}

void detachForQuestion(secureQuarn& store, unsigned short mask) {
    if (!store.DetachPartition(0, mask, 0, false)) {
        QUARN_LOG("DetachPartition failed");
        throw PIVR_DETACHFAILED;
    }
    QUARN_LOG("DetachPartition succeeded");
}

/// The question's whole exchange from the drop box's creation on; the
/// reply's text, or false when the drop box could not be created (the
/// error stays as CreateDropBox stored it).
bool ask(secureQuarn& store, const Question& q, unsigned size, unsigned short& mask, std::string& reply) {
    static md5wrapper md5;
    std::ostringstream document;
    CreateZCLConfigFile(&document, ZclRequest);
    unsigned granted = 0;
    if (!store.CreateDropBox(dynDriveName.c_str(), size, &granted)) {
        QUARN_LOG("CreateDropBox failed");
        QUARN_LOG(q.failed);
        return false;
    }
    if (granted < size) {
        QUARN_LOG("PartitionSize obtained is < ONE MEG");
        throw PIVR_DROPBOXUNDERSIZE;
    }
    mask = quarnPartInfo[0].partBitMap;
    const std::string hash = md5.getHashFromString(document.str());
    QUARN_LOG(hash);
    QUARN_LOG("Initiating the update.");

    std::string mountDir = attachForQuestion(store, mask, false);
    char path[1024];
    std::snprintf(path, sizeof path, "%s%s", mountDir.c_str(), updFileName);
    QUARN_LOG("update.xml path: ");
    QUARN_LOG(path);
    QUARN_LOG(q.dependency ? "update.xml Hash: " : "Update.xml Hash: ");
    QUARN_LOG(hash);
    QUARN_LOG(q.dependency ? "update.xml Content: " : "Update.xml Content: ");
    QUARN_LOG(document.str());
    // A control file written short fails the controller's check of its digest.
    writeInMount(mountDir, updFileName, document.str());
    if (!q.dependency) os::shell().system("sync");
    QUARN_LOG("update.xml written");
    if (q.dependency) {
        if (doCopy(mountDir, PackageFileName, PackageFileName, MODE_FILECOPY) < 0) {
            QUARN_LOG("doCopy failed");
            throw PIVR_INTERNALERROR;
        }
        QUARN_LOG("package.xml written");
    }
    syncAll(mountDir);
    detachForQuestion(store, mask);

    if (!store.SecureQuarnCopy(store.m_sessionHandle, hash, 0)) {
        QUARN_LOG("SecureQuarnCopy failed");
        throw PIVR_COPYFAILED;
    }
    // The controller has answered once the copy command is done.
    QUARN_LOG("SecureQuarnCopy succeeded");

    mountDir = attachForQuestion(store, mask, true);
    std::snprintf(path, sizeof path, "%s%s", mountDir.c_str(), kReplyFile);
    QUARN_LOG("output.xml path: ");
    QUARN_LOG(path);
    const std::string hostPath = hostPathInMount(mountDir, kReplyFile);
    if (!CPlatformLayer::IsFileExistsAbs(hostPath)) {
        QUARN_LOG(q.dependency ? "output.xml file does NOT exist" : "Output.xml file does NOT exist");
        throw PIVR_NOREPLYFILE;
    }
    if (!readZclReplyFile(hostPath, reply)) {
        QUARN_LOG("Open of output.xml failed.");
        throw PIVR_NOREPLYFILE;
    }
    return true;
}

/// Deletes the drop box after the reply was read.
void giveBack(secureQuarn& store, unsigned short mask) {
    detachForQuestion(store, mask);
    if (!store.DeleteDropBox(0)) {
        QUARN_LOG("Delete Drop Box Failed.");
        throw PIVR_DROPBOXCLEANUPFAILED;
    }
    QUARN_LOG("Delete Drop Box succeeded.");
}

/// After a raised code (the convention stored and logged it): the drop box
/// given back and deleted.
void questionFailed(secureQuarn& store, PIVRErrorCode code, unsigned short mask) {
    try {
        // The controller deletes no drop box it still shows the host: a
        // package copy that failed (31) left it attached as well.
        if (code == PIVR_DROPBOXATTACHFAILED || code == PIVR_MOUNTFAILED || code == PIVR_NOREPLYFILE ||
            code == PIVR_INTERNALERROR) {
            if (!store.DetachPartition(0, mask, 0, false)) QUARN_LOG("DetachPartition Failed.");
        }
        if (!store.DeleteDropBox(0)) QUARN_LOG("DeleteDropBox Failed.");
    } catch (...) {
        // The clean-up's own failure leaves the drop box to the next start-up.
    }
    if (code == PIVR_USBPOLICYBLOCKED) QUARN_LOG("BitLocker Policy Detected for USB");
}

/// The single entry of a question's request.
void setRequest(exmlMode mode, const char* source, const char* destination) {
    ZclRequest.clear();
    cfgEntry entry;
    entry.order = 1;
    entry.mode = mode;
    entry.algorithm = 1;
    entry.source = source;
    entry.destination = destination;
    ZclRequest.push_back(entry);
}

}  // namespace

bool CreateZCLConfigFile(std::ostringstream* stream, std::vector<cfgEntry> entries) {
    *stream << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n";
    for (const cfgEntry& entry : entries) {
        *stream << "\t<File order=\"" << entry.order << "\">\n" << modeLines(entry);
        if (entry.algorithm == 0) *stream << tabs(2) << "<Algorithm>SHA1</Algorithm>\n";
        if (entry.algorithm == 1) *stream << tabs(2) << "<Algorithm>MD5</Algorithm>\n";
        *stream << "\t</File>\n";
    }
    *stream << "</QUARN_Update>\n\n";
    return true;
}

bool readZclReplyFile(const std::string& hostPath, std::string& text) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    text.erase(std::min(text.find('\0'), text.size()));
    return true;
}

bool dependencyCheckPassed(const std::string& reply) { return reply.find(kPassed) != std::string::npos; }

std::string withoutXmlDeclaration(const std::string& reply) {
    const size_t end = reply.find("?>");
    return end == std::string::npos ? reply : reply.substr(end + 2);
}

int secureQuarn::isDepCheckSupported() {
    if (!sendRawRequest({0x30, 0xBF, 0x01}, 30)) {
        QUARN_LOG("IPMI Command ERROR");
        return -1;
    }
    if (IPMIReqBuf.ResponseBufferData[2] != 0) return 0;
    QUARN_LOG("Return Code 0");
    // Copied out now because the second request reuses the same response buffer.
    const unsigned a = IPMIReqBuf.ResponseBufferData[3];
    const unsigned b = IPMIReqBuf.ResponseBufferData[4];
    if (sendRawRequest({0x30, 0xBD}, 30)) {
        if (IPMIReqBuf.ResponseBufferData[2] == 0) {
            QUARN_LOG("Modular Varnik System");
            return a > 1 && b >= 20 ? 1 : 0;
        }
        QUARN_LOG("Monolithic Varnik System");
    } else {
        QUARN_LOG("IPMI Command ERROR");
    }
    // Reached also when the second query fails. With a = 1 and b = 30 this gives 1, while the
    // modular test above gives 0.
    return a != 0 && b >= 30 ? 1 : 0;
}

bool secureQuarn::QueryZCL(std::stringstream& reply, exmlMode mode) {
    unsigned short mask = 0;
    return QUARN_GUARDED(kRecords.failed, false, [&] {
        const unsigned size = m_osType == ESXi ? staging::kEsxiDropBox : kOneMeg;
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (!IsSessionActive()) {
            QUARN_LOG("QueryZCL called with NO active session");
            throw PIVR_NOSESSION;
        }
        if (mode < MODE_ZCL_QUERY_CURRENT_RECORDS || mode > MODE_ZCL_QUERY_EVENT_RECORDS) {
            QUARN_LOG("Invalid update ZCL request.");
            throw PIVR_INVALIDZCLREQUEST;
        }
        setRequest(mode, "Update.xml", "Output.xml");
        std::string text;
        if (!ask(*this, kRecords, size, mask, text)) return false;
        reply << text;
        QUARN_LOG("Contents of Output.xml");
        QUARN_LOG(reply.str());
        giveBack(*this, mask);
        QUARN_LOG(kRecords.succeeded);
        return true;
    }, [&](PIVRErrorCode code) { questionFailed(*this, code, mask); });
}

bool secureQuarn::doDepCheck(std::stringstream& reply, exmlMode mode) {
    unsigned short mask = 0;
    return QUARN_GUARDED(kDependency.failed, false, [&] {
        if (isDepCheckSupported() == 0) {
            QUARN_LOG("Dependency Checking is NOT supported by the Varnik FW.  Reporting success");
            return true;
        }
        QUARN_LOG("Dependency Checking is supported by the Varnik FW");
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (mode != MODE_ZCL_QUERY_DEPENDENCY) {
            QUARN_LOG("doDepCheck called with incorrect queryType");
            throw PIVR_INVALIDQUERYTYPE;
        }
        if (!IsSessionActive()) {
            QUARN_LOG("doDepCheck called with NO active session");
            throw PIVR_NOSESSION;
        }
        setRequest(MODE_ZCL_QUERY_DEPENDENCY, "update.xml", "output.xml");
        std::string text;
        if (!ask(*this, kDependency, kOneMeg, mask, text)) return false;
        QUARN_LOG("Contents of output.xml");
        QUARN_LOG(text);
        giveBack(*this, mask);
        QUARN_LOG(kDependency.succeeded);
        if (dependencyCheckPassed(text)) {
            QUARN_LOG("Dependency Check successful");
            return true;
        }
        QUARN_LOG("Dependency Check failed");
        const std::string rest = withoutXmlDeclaration(text);
        QUARN_LOG(rest);
        reply << rest;
        return false;
    }, [&](PIVRErrorCode code) {
        questionFailed(*this, code, mask);
        if (code == PIVR_USBPOLICYBLOCKED) throw code;
    });
}
