// The package file list of both rollback methods: which files go where in
// the flash store, built as fDetails records and then queued in the copy
// list one by one.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnPaths.h"
#include "UpdRollbackWrapper.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/UpdRollbackWrapper";

const char* const strPkgSignFile = "package.xml.sign";
const char* const NDir = "current";
const char* const N_1Dir = "previous";
const char* const qrn022_lower = "qrn022";
const char* const fileSeparator = "/";
const char* const PAYLOAD_FOLDER_PATH = "payload";
const char* const statError = "Could not stat file ";
const char* const payload = " in the Payload Directory";
const char* const noPayload = "No Files found in Payload Directory";
const char* const noCompID = "Could not get Component ID";
const char* const startcopyError = "StartCopyFile Error : ";
const char* const startcopySuccess = "StartCopyFile done successfully";
const char* const createFileListError = "Could not create FileList";
const char* const addError = "Could not add files to FileList";
const char* const createFileListSuccess = "FileList constructed successfully";
const char* const currentDirError = "Could not get current working directory";

// The single-command method's folder in the drop box.
const char* const kDropBoxFolder = "/payload";
// A prefix some hosts put before a long path.
const std::string kLongPathPrefix = "\\\\?\\";

// Values of m_rollbackMethod, which decide how addPayloadToFileList turns a relative file path
// into a destination.
const int kRollbackOlder = 1;
const int kRollbackSingleCommand = 2;

// The executable's directory without the long-path prefix; it ends in "/".
std::string processDirectory() {
    std::string dir = CPlatformLayer::getCurrentProcessDirectory();
    if (dir.compare(0, kLongPathPrefix.size(), kLongPathPrefix) == 0) dir.erase(0, kLongPathPrefix.size());
    return dir;
}

// The first separator of path: "/", else "\"; npos when it has neither.
size_t firstSeparator(const std::string& path) {
    // A "/" wins even when a "\" stands before it: for a\b/c the result is 3, not 1.
    const size_t slash = path.find('/');
    return slash != std::string::npos ? slash : path.find('\\');
}

bool canStat(const std::string& path) {
    struct stat st;
    // Folders pass as well as files, and a link whose target is missing does not.
    return ::stat(path.c_str(), &st) == 0;
}

// Frees a builder's records on every way out.
class ListOwner {
public:
    ListOwner(UpdRollbackWrapper& wrapper, std::vector<fDetails*>& list) : m_wrapper(wrapper), m_list(list) {}
    // The builders often free the list themselves before returning. That is harmless, because
    // freeUpList empties the vector and this second call then finds nothing to delete.
    ~ListOwner() { m_wrapper.freeUpList(m_list); }
    // A copy would refer to the same vector and free its records as soon as the copy went away.
    ListOwner(const ListOwner&) = delete;
    ListOwner& operator=(const ListOwner&) = delete;

private:
    UpdRollbackWrapper& m_wrapper;
    std::vector<fDetails*>& m_list;
};

// The entries scandir gave, freed with the list.
struct ScanEntries {
    struct dirent** names = nullptr;
    // scandir also returns -1 on failure; the loop below then does not run, and names is still
    // null, which free accepts.
    int count = -1;
    ~ScanEntries() {
        for (int i = 0; i < count; ++i) std::free(names[i]);
        std::free(names);
    }
};

// Opens the copy list; 0, or its error byte, logged with the builder's last
// line.
int openCopyList(UpdRollbackWrapper& wrapper, const char* leaving) {
    if (!wrapper.StartCopyFile()) {
        const unsigned char e = wrapper.getPIVRError();
        QUARN_LOG(startcopyError + std::to_string(e));
        QUARN_LOG(leaving);
        return e;
    }
    QUARN_LOG(startcopySuccess);
    return 0;
}

// Queues every record, in list order, with digest; 0, or 84 at the first
// refusal, logged with the builder's last line.
int queueRecords(UpdRollbackWrapper& wrapper, std::vector<fDetails*>& fileList, digestType digest,
                 const char* leaving) {
    QUARN_LOG(createFileListSuccess);
    for (const fDetails* record : fileList) {
        if (!wrapper.AddFile(record->srcPath, record->dstPath, record->copyMode, digest)) {
            QUARN_LOG(addError);
            QUARN_LOG(leaving);
            return PIVR_ADDFILEFAILED;
        }
    }
    return 0;
}

}  // namespace

int UpdRollbackWrapper::addPayloadandPackageFiles(std::list<std::string> payloadList, bool payloadIsFiles,
                                                  bool usePackageXmlPath, std::string packageXmlPath,
                                                  digestType digest) {
    QUARN_LOG("Entering addPayloadandPackageFiles");
    const int opened = openCopyList(*this, "Leaving addPayloadandPackageFiles because of StartCopyFile error");
    if (opened != 0) return opened;
    if (!AddFile("", kDropBoxFolder, MODE_DIRMAKE, digest)) {
        QUARN_LOG("Leaving addPayloadandPackageFiles as AddFile failed");
        return PIVR_ADDFILEFAILED;
    }
    const std::string dir = processDirectory();
    QUARN_LOG("Current process directory is " + dir);

    std::vector<fDetails*> fileList;
    ListOwner owner(*this, fileList);
    // The digest only decides whether the signature file is listed.
    int r = addPackageXMLToList(dir, kDropBoxFolder, fileList, usePackageXmlPath, packageXmlPath,
                                digest == DIGEST_GPG ? DIGEST_GPG : DIGEST_SHA256);
    for (auto path = payloadList.begin(); r == 0 && path != payloadList.end(); ++path)
        r = addPayloadToFileList(*path, kDropBoxFolder, fileList, payloadIsFiles);
    if (r != 0) {
        QUARN_LOG(createFileListError);
        QUARN_LOG("Leaving addPayloadandPackageFiles because of file list error");
        return r;
    }
    r = queueRecords(*this, fileList, digest, "Leaving addPayloadandPackageFiles because of AddFile error");
    if (r != 0) return r;
    QUARN_LOG("Leaving addPayloadandPackageFiles");
    return 0;
}

int UpdRollbackWrapper::addPayloadFiles(std::list<std::string> payloadList, bool payloadIsFiles,
                                        bool usePackageXmlPath, std::string packageXmlPath) {
    QUARN_LOG("Entering addPayloadFiles");
    const int opened = openCopyList(*this, "Leaving addPayloadFiles");
    if (opened != 0) return opened;
    std::vector<fDetails*> fileList;
    ListOwner owner(*this, fileList);
    int r = createFileList(payloadList, fileList, payloadIsFiles, usePackageXmlPath, packageXmlPath);
    if (r != 0) {
        QUARN_LOG(createFileListError);
        QUARN_LOG("Leaving addPayloadFiles");
        return r;
    }
    r = queueRecords(*this, fileList, DIGEST_MD5, "Leaving addPayloadFiles");
    if (r != 0) return r;
    QUARN_LOG("Leaving addPayloadFiles");
    return 0;
}

int UpdRollbackWrapper::createFileList(std::list<std::string> payloadList, std::vector<fDetails*>& fileList,
                                       bool payloadIsFiles, bool usePackageXmlPath, std::string packageXmlPath) {
    QUARN_LOG("Entering UpdRollbackWrapper::createFileList");
    m_descriptions.clear();
    std::string id;
    // Only an id of letters and digits comes back: it names a folder below.
    if (!get_comp_id(id)) {
        QUARN_LOG(noCompID);
        return PIVR_NOCOMPONENTID;
    }
    const std::string src = payloadIsFiles ? processDirectory() : "";
    QUARN_LOG("strSrcDir is ");
    QUARN_LOG(src);
    const std::string componentDir = std::string(qrn022_lower) + fileSeparator + id;
    const std::string cur = componentDir + fileSeparator + NDir;
    const std::string prev = componentDir + fileSeparator + N_1Dir;

    bool sameVersion = false;
    try {
        if (!AttachAndCompare(sameVersion)) return PIVR_PAYLOADSTATFAILED;
    } catch (PIVRErrorCode code) {
        if (code == PIVR_USBPOLICYBLOCKED) {
            QUARN_LOG("BitLocker Policy detected for USB");
            return PIVR_USBPOLICYBLOCKED;
        }
        if (code == PIVR_USBBLOCKLISTED) {
            QUARN_LOG("Caught USB Blocklisted Exception in CreateFile List: returning error");
            return PIVR_USBBLOCKLISTED;
        }
        return PIVR_INTERNALERROR;
    } catch (...) {
        QUARN_LOG("PIVR Internal Error");
        return PIVR_INTERNALERROR;
    }

    // A "current" that holds no package was made anew by the decision, never
    // moved over "previous".
    if (!m_freshInstall && !sameVersion && !m_currentIncomplete) {
        // Another vendor version over a stored one: current becomes previous.
        QUARN_LOG("Creating CompID DIR and moving content from current to preivous");
        addToList(fileList, src + fileSeparator + id, componentDir, MODE_DIRMAKE);
        addToList(fileList, prev, "", MODE_DIRDELETE);
        addToList(fileList, cur, prev, MODE_DIRMOVE);
        addToList(fileList, src + fileSeparator + id, cur, MODE_DIRMAKE);
    }

    // The descriptions wait for a pass of their own after the read-back: a
    // folder holds one only beside files the host has checked.
    std::vector<fDetails*> descriptions;
    ListOwner descriptionsOwner(*this, descriptions);
    const std::string base = payloadIsFiles ? src : src + fileSeparator + "..";
    int r = addPackageXMLToList(base, cur, descriptions, usePackageXmlPath, packageXmlPath, DIGEST_SHA256);
    if (r == 0 && m_previousGetsPackage)
        r = addPackageXMLToList(base, prev, descriptions, usePackageXmlPath, packageXmlPath, DIGEST_SHA256);
    if (r != 0) return r;
    for (const std::string& path : payloadList) {
        r = addPayloadToFileList(path, cur, fileList, payloadIsFiles);
        if (r != 0) return r;
    }
    if (m_previousGetsPackage) {
        for (const std::string& path : payloadList) {
            r = addPayloadToFileList(path, prev, fileList, payloadIsFiles);
            if (r != 0) return r;
        }
    }
    for (const fDetails* record : descriptions) m_descriptions.push_back(*record);
    return r;
}

int UpdRollbackWrapper::addPackageXMLToList(std::string srcDir, std::string dstDir, std::vector<fDetails*>& fileList,
                                            bool usePackageXmlPath, std::string packageXmlPath, digestType digest) {
    std::string path = packageXmlPath;
    if (!usePackageXmlPath) {
        path = srcDir + fileSeparator + PackageFileName;
        if (!canStat(path)) {
            QUARN_LOG(statError + path);
            return PIVR_PACKAGESTATFAILED;
        }
    }
    // A given path is listed unchecked; AddFile examines what it queues.
    QUARN_LOG("PackageXMLPath  " + path);
    addToList(fileList, path, dstDir + fileSeparator + PackageFileName, MODE_FILECOPY);
    if (digest == DIGEST_GPG) {
        QUARN_LOG("Adding Package.xml Sign File to file list");
        addToList(fileList, path + ".sign", dstDir + fileSeparator + strPkgSignFile, MODE_FILECOPY);
    }
    return 0;
}

// With payloadIsFiles set, srcPath names one file and the rollback method decides how much of its
// folder path is kept. Otherwise srcPath is a folder whose whole tree is walked recursively and
// mirrored under dstDir.
int UpdRollbackWrapper::addPayloadToFileList(std::string srcPath, std::string dstDir, std::vector<fDetails*>& fileList,
                                             bool payloadIsFiles) {
    QUARN_LOG("Entering UpdRollbackWrapper::addPayloadToFileList");
    QUARN_LOG(srcPath);
    QUARN_LOG(dstDir);
    if (payloadIsFiles) {
        // A relative path is resolved against the current working directory, not the executable's
        // directory.
        if (!canStat(srcPath)) {
            QUARN_LOG(statError + srcPath + payload);
            return PIVR_PAYLOADSTATFAILED;
        }
        // An absolute path loses all its folders under either method: /a/b/fw.bin goes to
        // dstDir/fw.bin.
        if (isAbsolutePath(srcPath)) {
            addToList(fileList, srcPath, dstDir + fileSeparator + getFileNameFromPath(srcPath), MODE_FILECOPY);
            return 0;
        }
        if (m_rollbackMethod == kRollbackOlder) {
            // For ./payload/sub/fw.bin, dir becomes payload/sub and sub becomes sub, which gives a
            // folder record for dstDir/sub and a copy to dstDir/sub/fw.bin.
            std::string dir = getDirectoryFromPath(srcPath);
            std::string sub;
            if (!dir.empty()) {
                dir = replaceWith(dir, "./", "");
                // A lone folder has no separator, so it comes back whole: payload/fw.bin leaves
                // payload in sub, which the test below treats as having no subfolder.
                sub = stripBaseFolder(dir);
            }
            // The first folder of the path is always dropped here.
            if (!sub.empty() && sub != PAYLOAD_FOLDER_PATH) {
                addToList(fileList, "", dstDir + fileSeparator + sub, MODE_DIRMAKE);
                addToList(fileList, srcPath, dstDir + fileSeparator + sub + fileSeparator + getFileNameFromPath(srcPath),
                          MODE_FILECOPY);
            } else {
                addToList(fileList, srcPath, dstDir + fileSeparator + getFileNameFromPath(srcPath), MODE_FILECOPY);
            }
        } else if (m_rollbackMethod == kRollbackSingleCommand) {
            QUARN_LOG("Rollback Update Method is Single_IPMI_HOH");
            QUARN_LOG("src file name  : " + srcPath);
            std::string dir = getDirectoryFromPath(srcPath);
            QUARN_LOG("dirFile after getDirectoryFromPath: " + dir);
            if (!dir.empty()) {
                dir = replaceWith(dir, "./", "");
                // Unlike the older method, this drops the first folder only when it is named
                // payload. Thus payload/sub/fw.bin goes to dstDir/sub/fw.bin, while
                // other/sub/fw.bin goes to dstDir/other/sub/fw.bin.
                if (getBaseFolder(dir) == PAYLOAD_FOLDER_PATH) {
                    dir = stripBaseFolder(dir);
                    QUARN_LOG("dirFile After strpping base folder  : " + dir);
                }
                // For payload/fw.bin, dir is just payload; getBaseFolder gives an empty string for
                // it, so it was not stripped above. The file belongs directly in dstDir and needs
                // no folder record.
                if (dir != PAYLOAD_FOLDER_PATH) {
                    QUARN_LOG("adding dirmake: " + dstDir + fileSeparator + dir);
                    addToList(fileList, "", dstDir + fileSeparator + dir, MODE_DIRMAKE);
                }
            }
            if (!srcPath.empty()) {
                // The shortened path also becomes the queued source, whereas the older method
                // queues srcPath as it was given.
                srcPath = replaceWith(srcPath, "./", "");
                std::string relative = srcPath;
                if (getBaseFolder(relative) == PAYLOAD_FOLDER_PATH) relative = stripBaseFolder(relative);
                addToList(fileList, srcPath, dstDir + fileSeparator + relative, MODE_FILECOPY);
            }
        }
        return 0;
    }

    ScanEntries entries;
    entries.count = ::scandir(srcPath.c_str(), &entries.names, nullptr, nullptr);
    // No filter is passed, so "." and ".." are counted: 2 means an empty folder and -1 a failed
    // scan, and both give PIVR_EMPTYPAYLOAD. Through the recursion, one empty subfolder fails the
    // whole list.
    if (entries.count <= 2) {
        QUARN_LOG(noPayload);
        return PIVR_EMPTYPAYLOAD;
    }
    for (int i = 0; i < entries.count; ++i) {
        const std::string name = entries.names[i]->d_name;
        const std::string path = srcPath + fileSeparator + name;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            QUARN_LOG(statError + name + payload);
            return PIVR_PAYLOADSTATFAILED;
        }
        if ((st.st_mode & 0x4000) != 0) {
            // Following "." would lead back into the same folder without end, and ".." would climb
            // out of the payload.
            if (name == "." || name == "..") continue;
            // The folder record precedes the records of its contents, because queueRecords keeps
            // list order.
            addToList(fileList, "", dstDir + fileSeparator + name, MODE_DIRMAKE);
            const int r = addPayloadToFileList(path, dstDir + fileSeparator + name, fileList, false);
            if (r != 0) return r;
        } else {
            addToList(fileList, path, dstDir + fileSeparator + name, MODE_FILECOPY);
        }
    }
    QUARN_LOG("Leaving UpdRollbackWrapper::addPayloadToFileList");
    return 0;
}

void UpdRollbackWrapper::addToList(std::vector<fDetails*>& fileList, std::string srcPath, std::string dstPath,
                                   exmlMode mode) {
    QUARN_LOG("Entering UpdRollbackWrapper::addToList");
    QUARN_LOG(srcPath);
    QUARN_LOG(dstPath);
    // push_back can throw while growing the vector; until it has succeeded the unique_ptr still
    // owns the record. After release the list owns it, and freeUpList must delete it.
    std::unique_ptr<fDetails> record(new fDetails{srcPath, dstPath, mode});
    fileList.push_back(record.get());
    record.release();
    QUARN_LOG("Leaving UpdRollbackWrapper::addToList");
}

void UpdRollbackWrapper::freeUpList(std::vector<fDetails*>& fileList) {
    for (fDetails*& record : fileList) {
        delete record;
        record = nullptr;
    }
    // Leaving the vector empty is what allows the builders and ListOwner to free the same list one
    // after the other.
    fileList.clear();
}

// For payload/sub/a this gives payload. Without a separator the result is empty, and so it is for
// a path that starts with one.
std::string UpdRollbackWrapper::getBaseFolder(std::string path) {
    const size_t at = firstSeparator(path);
    return at == std::string::npos ? "" : path.substr(0, at);
}

// For payload/sub/a this gives sub/a. Without a separator the path comes back unchanged, where
// getBaseFolder would return an empty string.
std::string UpdRollbackWrapper::stripBaseFolder(std::string path) {
    const size_t at = firstSeparator(path);
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string UpdRollbackWrapper::getDirectoryFromPath(std::string path) {
    if (path.empty()) return "";
    // A trailing separator marks the whole path as a folder, so a/b/ gives a/b while a/b gives a.
    if (path.back() == '/' || path.back() == '\\') return path.substr(0, path.size() - 1);
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? "" : path.substr(0, at);
}

// A path ending in a separator gives an empty name, and one without a separator is returned whole.
std::string UpdRollbackWrapper::getFileNameFromPath(std::string path) {
    const size_t at = path.find_last_of("/\\");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string UpdRollbackWrapper::replaceWith(std::string text, std::string from, std::string to) {
    // Searching from the start again after each replacement ends only when
    // the replacement cannot bring the searched text back.
    if (from.empty() || to.find(from) != std::string::npos) return text;
    // A removal can join its neighbours into a new match, which is why the search restarts.
    // Removing "./" from ..//x first leaves ./x and then x.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from))
        text.replace(at, from.size(), to);
    return text;
}

bool UpdRollbackWrapper::isAbsolutePath(std::string path) {
    // Only a leading "/" counts, so C:\x is handled as a relative path.
    return !path.empty() && path[0] == '/';
}

std::string UpdRollbackWrapper::getCurrentDir() {
    char buffer[1024];
    // A directory path that does not fit into 1024 bytes with its terminator fails here and gives
    // an empty string.
    if (::getcwd(buffer, sizeof buffer) == nullptr) {
        QUARN_LOG(currentDirError);
        return "";
    }
    return buffer;
}

// Builds the list and then has it copied to the partition. A list failure returns its own PIVR
// code and a copy failure returns -1; errorText is written only in those two cases, so on success
// it keeps what the caller had in it.
int UpdRollbackWrapper::populateDynamicPartition(std::list<std::string> payloadList, bool payloadIsFiles,
                                                 std::string& errorText, bool, bool usePackageXmlPath,
                                                 std::string packageXmlPath, digestType digest) {
    QUARN_LOG("Entering populateDynamicPartition");
    int r = addPayloadandPackageFiles(payloadList, payloadIsFiles, usePackageXmlPath, packageXmlPath, digest);
    if (r != 0) {
        errorText = "PIVR addPayloadFiles failed";
        QUARN_LOG("PIVR addPayloadandPackageFiles failed");
        return r;
    }
    if (!copyPayloadtoDynamicPartition()) {
        errorText = "PIVR populateDynamicPartition failed";
        QUARN_LOG(errorText);
        r = -1;
    }
    QUARN_LOG("Leaving populateDynamicPartition");
    return r;
}
