#include <libxml/parser.h>
#include <libxml/tree.h>

#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "OsServices.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"
#include "StringUtils.h"
#include "XmlFiles.h"


namespace {
const char* const kSource = "xu_PIVR/common/source/AddNFile";

const char* const qrn022_upper = "QRN022";
const char* const qrn022_lower = "qrn022";
const char* const current = "current";
const char* const previous = "previous";
const char* const vendorVersion = "vendorVersion";
const char* const kSoftwareComponent = "SoftwareComponent";
const char* const kSupportedDevices = "SupportedDevices";
const char* const kDevice = "Device";
const char* const kComponentId = "componentID";

bool isElement(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// The rank of an id: strtol's reading, cut to its low 32 bits.
int32_t idValue(const std::string& id) {
    // Text without leading digits ranks 0, so "AB1" comes before "100", while "12AB" ranks 12.
    // Where long has 64 bits, "4294967295" is cut to -1 and ranks below 0.
    return static_cast<int32_t>(static_cast<uint32_t>(std::strtol(id.c_str(), nullptr, 10)));
}

// The id names a folder of the flash store: only ASCII letters and digits.
bool isUsableId(const std::string& id) {
    if (id.empty()) return false;
    // The unsigned char keeps the argument of isalnum in its valid range, and bytes above 0x7F are
    // refused first because a locale might count them as letters. Dots and slashes fail too, so an
    // id cannot form a path.
    for (unsigned char c : id)
        if (c > 0x7F || !std::isalnum(c)) return false;
    return true;
}

// A description the caller parsed (null when it could not be read), kept
// only when its root is SoftwareComponent; null with PIVR_NOCOMPONENTID
// stored otherwise.
xmlDocPtr describedBy(secureQuarn& store, xmlDocPtr doc) {
    if (doc == nullptr) {
        QUARN_LOG("Could not open package.xml");
        store.storeErrorInfo(PIVR_NOCOMPONENTID);
        return nullptr;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || !isElement(root, kSoftwareComponent)) {
        xmlFreeDoc(doc);
        QUARN_LOG(root == nullptr ? "Could not get root node" : "Root node is not SoftwareComponent");
        store.storeErrorInfo(PIVR_NOCOMPONENTID);
        return nullptr;
    }
    return doc;
}

// The package's own description.
xmlDocPtr openPackageDescription(secureQuarn& store, const std::string& path) {
    return describedBy(store, parseXmlFile(path));
}

// A description QRN022 holds is the controller's, outside input: read only
// up to this size and without a document type of its own.
const size_t kStoredDescriptionLimit = 1 << 20;

xmlDocPtr openStoredDescription(secureQuarn& store, const std::string& path) {
    XmlRefusal why = XmlRefusal::None;
    xmlDocPtr doc = parseForeignXmlFile(path, kStoredDescriptionLimit, why);
    if (why == XmlRefusal::TooLarge) QUARN_LOG("Stored package.xml is larger than 1 MiB");
    if (why == XmlRefusal::DocumentType) QUARN_LOG("Stored package.xml declares a document type");
    return describedBy(store, doc);
}

// A path of the mounted partition written with "\" as its separator, as the
// host writes it.
std::string slashed(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Where the host reads a path: mount directories through os::files().
std::string hostPath(const std::string& path) {
    return !path.empty() && path[0] == '/' ? os::files().resolve(path) : path;
}

// The vendor version of the description at file, opened with open; false
// when it holds none.
bool vendorVersionOf(secureQuarn& store, const std::string& file, std::string& out,
                     xmlDocPtr (*open)(secureQuarn&, const std::string&)) {
    QUARN_LOG("Entering getVendorVersion");
    out.clear();
    const std::string path = slashed(file);
    QUARN_LOG("path at 1:");
    QUARN_LOG(file);
    QUARN_LOG("path at 2:");
    QUARN_LOG(path);
    xmlDocPtr doc = open(store, hostPath(path));
    if (doc == nullptr) return false;
    // A root without a vendor version has the empty one.
    GetAttribute(xmlDocGetRootElement(doc), BAD_CAST vendorVersion, out);
    QUARN_LOG("VendorVersion from ");
    QUARN_LOG(file);
    QUARN_LOG(out);
    xmlFreeDoc(doc);
    return true;
}

// Whether the folder of QRN022 at host path folder, whose names are listed,
// holds a package: its package.xml is there and reads as a description.
bool holdsPackage(secureQuarn& store, const std::string& folder, const std::vector<std::string>& names) {
    if (!string_in_list(PackageFileName, names)) return false;
    const unsigned char kept = store.getPIVRError();
    xmlDocPtr doc = openStoredDescription(store, hostPath(slashed(folder + "\\" + PackageFileName)));
    store.storeErrorInfo(kept);
    if (doc == nullptr) return false;
    xmlFreeDoc(doc);
    return true;
}

// The component's folders in the flash store.
std::string componentDir(const secureQuarn& store) { return std::string(qrn022_lower) + "/" + store.m_componentId; }
std::string currentDir(const secureQuarn& store) { return componentDir(store) + "/" + current; }
std::string previousDir(const secureQuarn& store) { return componentDir(store) + "/" + previous; }

// The host paths of the component's folder in QRN022 mounted at mount, and
// of one of its sub-folders.
std::string hostComponentDir(const secureQuarn& store, const std::string& mount) {
    return mount + "\\" + store.m_componentId;
}
std::string hostSubDir(const secureQuarn& store, const std::string& mount, const char* sub) {
    return hostComponentDir(store, mount) + "\\" + sub;
}

bool queueFolderEntry(secureQuarn& store, const std::string& destination, exmlMode mode) {
    return store.AddFile("", destination, mode, DIGEST_MD5);
}

// The rotation of another vendor version entry by entry: "previous" emptied,
// every entry of "current" moved into it (each folder made when missing).
bool queueRotation(secureQuarn& store, const std::string& mount, const std::vector<std::string>& inside) {
    const std::string cur = currentDir(store), prev = previousDir(store);
    std::vector<std::string> names;
    if (!string_in_list(previous, inside)) {
        if (!queueFolderEntry(store, prev, MODE_DIRMAKE)) return false;
    } else {
        if (!store.system_specific_list_dir(hostSubDir(store, mount, previous), names)) return false;
        for (const std::string& name : names)
            if (!queueFolderEntry(store, prev + "/" + name, MODE_FILEDELETE)) return false;
    }
    if (!string_in_list(current, inside)) return queueFolderEntry(store, cur, MODE_DIRMAKE);
    if (!store.system_specific_list_dir(hostSubDir(store, mount, current), names)) return false;
    for (const std::string& name : names)
        if (!store.AddFile(cur + "/" + name, prev + "/" + name, MODE_FILEMOVE, DIGEST_MD5)) return false;
    return true;
}

// A folder of the flash store made anew: deleted first when it is there
// (a folder deletion names its folder as the source).
bool renewFolder(secureQuarn& store, const std::string& folder, bool there) {
    return (!there || store.AddFile(folder, "", MODE_DIRDELETE, DIGEST_MD5)) &&
           queueFolderEntry(store, folder, MODE_DIRMAKE);
}

// The per-file form's decision on folders that exist: the vendor versions
// compared, another one (or a "current" without a description) rotated entry
// by entry, the same one's "current" emptied.
bool compareAndRotate(secureQuarn& store, std::string& mount, const std::vector<std::string>& inside,
                      bool& sameVersion) {
    if (!store.compareVendorVersion(mount, sameVersion)) {
        QUARN_LOG("CompareVendorVersion Failed");
        return false;
    }
    if (!sameVersion) return queueRotation(store, mount, inside);
    if (store.ReplaceCurrentFolder(mount)) return true;
    QUARN_LOG("ReplaceCurrentFolder Failed");
    return false;
}

// The decision on folders that exist, by the packages they hold: a
// "current" that holds one is compared (another vendor version is left to
// the file list's rotation, the same one's "current" emptied); one that
// holds none (missing, without its description, or with one that cannot be
// read) is made anew, never moved over "previous". A "previous" that holds
// none, and that no rotation replaces, is made anew and gets the package.
bool decideByPackagesHeld(secureQuarn& store, std::string& mount, const std::vector<std::string>& inside,
                          bool& sameVersion) {
    const bool currentThere = string_in_list(current, inside);
    const bool previousThere = string_in_list(previous, inside);
    bool previousHolds = false;
    if (previousThere) {
        std::vector<std::string> names;
        if (!store.system_specific_list_dir(hostSubDir(store, mount, previous), names)) {
            QUARN_LOG("List Previous folder failed");
            return false;
        }
        previousHolds = holdsPackage(store, hostSubDir(store, mount, previous), names);
    }
    if (!currentThere) {
        QUARN_LOG("Current folder not there or package.xml not found in QRN partition");
        store.m_currentIncomplete = true;
    } else if (!store.compareVendorVersion(mount, sameVersion)) {
        QUARN_LOG("CompareVendorVersion Failed");
        return false;
    }
    if (!store.m_currentIncomplete && !sameVersion) return true;
    if (store.m_currentIncomplete) {
        QUARN_LOG("Current folder holds no package, so make it anew");
        if (!renewFolder(store, currentDir(store), currentThere)) return false;
    } else if (!store.ReplaceCurrentFolder(mount)) {
        QUARN_LOG("ReplaceCurrentFolder Failed");
        return false;
    }
    if (previousHolds) return true;
    QUARN_LOG("Previous folder holds no package, so it gets this one");
    store.m_previousGetsPackage = true;
    // A missing "previous" beside an emptied "current" is made already.
    if (!store.m_currentIncomplete && !previousThere) return true;
    return renewFolder(store, previousDir(store), previousThere);
}

// What follows the attach of QRN022: its state read, the decision made and
// the folder entries queued (with rotate, the per-file form's, which also
// queues the rotation of another vendor version); true at the success end.
// QRN022 stays attached.
bool decideFolders(secureQuarn& store, bool& sameVersion, bool rotate) {
    return failsOnAnyThrow(store, QUARN_SITE, nullptr, true, false, [&] {
        std::string mount;
        store.getPartDrive(qrn022_upper, &mount);
        std::vector<std::string> top;
        if (!store.system_specific_list_dir(mount, top)) {
            QUARN_LOG("Listing files from Mount Point Failed");
            return false;
        }
        if (!string_in_list(store.m_componentId, top)) {
            QUARN_LOG("Component ID Dir not there, so make it");
            store.m_freshInstall = true;
            store.m_previousGetsPackage = true;
            return queueFolderEntry(store, componentDir(store), MODE_DIRMAKE) && store.MakeFreshInstall();
        }
        QUARN_LOG("Component ID dir already there");
        std::vector<std::string> inside;
        if (!store.system_specific_list_dir(hostComponentDir(store, mount), inside)) {
            QUARN_LOG("Listing files from MountPoint\\CompId Failed");
            return false;
        }
        store.IsFreshInstall(inside, store.m_freshInstall);
        if (store.m_freshInstall) {
            QUARN_LOG("isFreshInstall is ON");
            store.m_previousGetsPackage = true;
            if (store.MakeFreshInstall()) return true;
            QUARN_LOG("MakeFreshInstall Failed");
            return false;
        }
        return rotate ? compareAndRotate(store, mount, inside, sameVersion)
                      : decideByPackagesHeld(store, mount, inside, sameVersion);
    });
}

// How both forms begin: the component id read and QRN022 attached.
// throwUsb: a host without USB storage (65) or under a USB policy (70) is
// thrown on to the caller; otherwise it fails like any refused attach.
bool idAndQrn022Attached(secureQuarn& store, bool throwUsb) {
    if (!store.get_comp_id(store.m_componentId)) {
        QUARN_LOG("Get Component ID failed");
        return false;
    }
    QUARN_LOG("Attaching QRN022 and getting mount point");
    try {
        if (store.AttachQuarnPartition(qrn022_upper)) return true;
        QUARN_LOG("AttachQuarnParition Failed");
        return false;
    } catch (PIVRErrorCode code) {
        store.storeErrorInfo(code);
        if (!throwUsb) {
            QUARN_LOG("AttachQuarnParition Failed");
            return false;
        }
        if (code == PIVR_USBBLOCKLISTED) {
            QUARN_LOG("Throwing USBBlocklisted Error from AttachAndCompares");
            throw;
        }
        if (code == PIVR_USBPOLICYBLOCKED) {
            QUARN_LOG("BitLocker Policy Detected for USB");
            throw;
        }
    } catch (...) {
    }
    QUARN_LOG("PIVR internal error");
    store.storeErrorInfo(PIVR_INTERNALERROR);
    return false;
}

}  // namespace

bool GetAttribute(struct _xmlNode* node, const unsigned char* name, std::string& value) {
    value.clear();
    xmlAttrPtr attribute = xmlHasProp(node, name);
    if (attribute == nullptr || attribute->children == nullptr) return false;
    // The parser keeps a value with entity references in pieces: all of
    // them make the value, not the first alone.
    xmlChar* whole = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    if (whole != nullptr) value = reinterpret_cast<const char*>(whole);
    xmlFree(whole);
    return !value.empty();
}

bool secureQuarn::get_comp_id(std::string& out) {
    QUARN_LOG("Getting component id from package.xml");
    // libxml2's global state is shared with the package description reader,
    // which cleans it up once, at exit.
    xmlDocPtr doc = openPackageDescription(*this, PackageFileName);
    if (doc == nullptr) return false;
    xmlNodePtr root = xmlDocGetRootElement(doc);
    std::vector<std::string> ids;
    bool unusable = false;
    for (xmlNodePtr devices = root->children; devices != nullptr && !unusable; devices = devices->next) {
        if (!isElement(devices, kSupportedDevices)) continue;
        for (xmlNodePtr device = devices->children; device != nullptr; device = device->next) {
            if (!isElement(device, kDevice)) continue;
            QUARN_LOG("Found comp id:");
            std::string id;
            // A Device without an id gives none.
            if (!GetAttribute(device, BAD_CAST kComponentId, id)) {
                QUARN_LOG("Device has no componentID");
                continue;
            }
            QUARN_LOG(id);
            // An id that is no plain folder name leaves the package without
            // one: another Device's id would name a folder the package does
            // not mean as its own.
            if (!isUsableId(id)) {
                QUARN_LOG("componentID is not made of letters and digits only");
                unusable = true;
                break;
            }
            ids.push_back(id);
        }
    }
    xmlFreeDoc(doc);
    if (unusable) {
        storeErrorInfo(PIVR_NOCOMPONENTID);
        return false;
    }
    if (ids.empty()) {
        QUARN_LOG("Did not find SupportedDevices or Device or componentID");
        storeErrorInfo(PIVR_NOCOMPONENTID);
        return false;
    }
    std::string best = ids.front();
    int32_t lowest = idValue(best);
    QUARN_LOG("List of ComponentIds:");
    for (const std::string& id : ids) {
        QUARN_LOG(id);
        const int32_t value = idValue(id);
        if (value < lowest) {
            QUARN_LOG("This component id is lower");
            best = id;
            lowest = value;
        }
    }
    out = best;
    QUARN_LOG("The lowest component id is");
    QUARN_LOG(best);
    return true;
}

bool string_in_list(std::string name, std::vector<std::string> list) {
    QUARN_LOG("List of folder contents:");
    for (const std::string& element : list) {
        QUARN_LOG(element);
        // FAT holds no two names that differ only in case: a store that
        // writes 8.3 names without long ones lists "CURRENT" for "current".
        if (CStringUtils::toLowerCase(element) == CStringUtils::toLowerCase(name)) return true;
    }
    QUARN_LOG("END of List of folder contents:");
    return false;
}

bool secureQuarn::system_specific_list_dir(std::string path, std::vector<std::string>& out) {
    out.clear();
    QUARN_LOG("entering secureQuarn::system_specific_list_dir");
    QUARN_LOG("path at 1:");
    QUARN_LOG(path);
    path = slashed(path) + "/";
    QUARN_LOG("path at 2:");
    QUARN_LOG(path);
    DIR* folder = ::opendir(hostPath(path).c_str());
    if (folder == nullptr) {
        storeErrorInfo(PIVR_INTERNALERROR);
        QUARN_LOG("Exit at 1");
        return false;
    }
    // The file system's order, every kind of entry.
    while (const struct dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") out.push_back(name);
    }
    ::closedir(folder);
    return true;
}

void secureQuarn::IsFreshInstall(const std::vector<std::string>& listing, bool& fresh) {
    QUARN_LOG("Entering IsFreshInstall");
    fresh = false;
    if (string_in_list(current, listing)) {
        QUARN_LOG("Current dir present in Quarn");
        return;
    }
    QUARN_LOG("Current Folder not present in Quarn");
    if (string_in_list(previous, listing)) {
        QUARN_LOG("Preivous Folder present in Quarn");
        return;
    }
    QUARN_LOG("Previous Folder not present in Quarn");
    fresh = true;
}

bool secureQuarn::MakeFreshInstall() {
    QUARN_LOG("Entering MakeFreshInstall");
    if (!m_freshInstall) {
        QUARN_LOG("isFreshInstall is OFF");
        return false;
    }
    return queueFolderEntry(*this, previousDir(*this), MODE_DIRMAKE) &&
           queueFolderEntry(*this, currentDir(*this), MODE_DIRMAKE);
}

bool secureQuarn::getVendorVersion(const std::string& file, std::string& out) {
    return vendorVersionOf(*this, file, out, openPackageDescription);
}

bool secureQuarn::compareVendorVersion(const std::string& mountDir, bool& sameVersion) {
    QUARN_LOG("Entering compareVendorVersion");
    sameVersion = false;
    m_currentIncomplete = false;
    const std::string currentFolder = hostSubDir(*this, mountDir, current);
    std::vector<std::string> names;
    if (!system_specific_list_dir(currentFolder, names)) {
        QUARN_LOG("List Current folder failed");
        return false;
    }
    if (!string_in_list(PackageFileName, names)) {
        QUARN_LOG("Current folder not there or package.xml not found in QRN partition");
        m_currentIncomplete = true;
        return true;
    }
    QUARN_LOG("Found package.xml");
    std::string stored, own;
    const unsigned char kept = getPIVRError();
    if (!vendorVersionOf(*this, currentFolder + "\\" + PackageFileName, stored, openStoredDescription)) {
        QUARN_LOG("getVendorVersion from QRN022 Failed");
        // A description that cannot be read holds no package: "current" is
        // as unfinished as one without it.
        QUARN_LOG("Current folder holds no readable package.xml");
        storeErrorInfo(kept);
        m_currentIncomplete = true;
        return true;
    }
    if (!getVendorVersion(PackageFileName, own)) {
        QUARN_LOG("getVendorVersion from LORP Failed");
        return false;
    }
    stored = CStringUtils::toLowerCase(stored);
    own = CStringUtils::toLowerCase(own);
    QUARN_LOG("tolower of Vendor Version from Quarn");
    QUARN_LOG(stored);
    QUARN_LOG("tolower of Vendor Version from LORP");
    QUARN_LOG(own);
    // Texts only: any difference, higher or lower, is another version.
    if (stored == own) {
        QUARN_LOG("Vendor Version Matched");
        sameVersion = true;
    }
    return true;
}

bool secureQuarn::ReplaceCurrentFolder(std::string& mountDir) {
    QUARN_LOG("Entering ReplaceCurrentFolder");
    std::vector<std::string> names;
    if (!system_specific_list_dir(hostSubDir(*this, mountDir, current), names)) {
        QUARN_LOG("Listing files from MountPoint\\CompId\\current Failed");
        return false;
    }
    for (const std::string& name : names)
        if (!queueFolderEntry(*this, currentDir(*this) + "/" + name, MODE_FILEDELETE)) return false;
    std::vector<std::string> inside;
    if (!system_specific_list_dir(hostComponentDir(*this, mountDir), inside)) return false;
    if (string_in_list(previous, inside)) return true;
    QUARN_LOG("Previous dir not there, so make it");
    return queueFolderEntry(*this, previousDir(*this), MODE_DIRMAKE);
}

bool secureQuarn::AttachAndCompare(bool& sameVersion) {
    QUARN_LOG("Entering AttachAndCompare");
    sameVersion = false;
    // Not every state found reaches the comparison.
    m_currentIncomplete = false;
    m_previousGetsPackage = false;
    if (!idAndQrn022Attached(*this, true)) return false;
    const bool ready = decideFolders(*this, sameVersion, false);
    // Detached on both ends; its own failure is logged and stored there.
    DetachQuarnPartition(qrn022_upper);
    return ready;
}

bool secureQuarn::AddNFile(std::string payloadPath) {
    const size_t cut = payloadPath.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? payloadPath : payloadPath.substr(cut + 1);
    if (m_firstFileAdded == 0) {
        m_firstFileAdded = 1;
        QUARN_LOG("Adding first N payload file");
        if (!idAndQrn022Attached(*this, false)) return false;
        bool sameVersion = false;
        const bool ready = decideFolders(*this, sameVersion, true);
        DetachQuarnPartition(qrn022_upper);
        if (!ready) return false;
        const std::string packageName = std::string("/") + PackageFileName;
        if (!AddFile(PackageFileName, currentDir(*this) + packageName, MODE_FILECOPY, DIGEST_MD5)) return false;
        if (m_freshInstall && !AddFile(PackageFileName, previousDir(*this) + packageName, MODE_FILECOPY, DIGEST_MD5))
            return false;
    } else {
        QUARN_LOG("Adding subsequent N payload file");
    }
    if (!AddFile(payloadPath, currentDir(*this) + "/" + name, MODE_FILECOPY, DIGEST_MD5)) return false;
    if (!m_freshInstall) return true;
    return AddFile(payloadPath, previousDir(*this) + "/" + name, MODE_FILECOPY, DIGEST_MD5);
}
