// The rollback object: the flash-store object that hands the package to the
// controller's rollback store.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "SecureQuarn.h"

/// One file operation of the package file list.
struct fDetails {
    std::string srcPath;  ///< host path; for a folder deletion or move the flash-store folder
    std::string dstPath;  ///< flash-store path; empty for a folder deletion
    exmlMode copyMode;
};

class UpdRollbackWrapper : public secureQuarn {
public:
    /// Builds and initialises the flash-store access; throws the stored
    /// PIVRErrorCode when either stage fails (the base is then already gone).
    UpdRollbackWrapper();
    virtual ~UpdRollbackWrapper();

    int m_rollbackMethod;

    // --- package file list --------------------------------------------------------
    /// Opens the copy list and queues the single-command method's entries
    /// (folder "/payload", package.xml, its signature under GPG, the payload)
    /// with digest; 0, or the error byte.
    int addPayloadandPackageFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                                  std::string packageXmlPath, digestType digest);
    /// Opens the copy list and queues the older method's entries (folder
    /// rotation, package.xml, the payload) with MD5; 0, or the error byte.
    int addPayloadFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                        std::string packageXmlPath);
    /// The older method's file list into fileList after QRN022 was examined;
    /// 0, or the error byte.
    int createFileList(std::list<std::string> payloadList, std::vector<fDetails*>& fileList, bool payloadIsFiles,
                       bool usePackageXmlPath, std::string packageXmlPath);
    /// Lists package.xml (and its signature under GPG) for dstDir; 0, or 85
    /// when it cannot be examined.
    int addPackageXMLToList(std::string srcDir, std::string dstDir, std::vector<fDetails*>& fileList,
                            bool usePackageXmlPath, std::string packageXmlPath, digestType digest);
    /// Lists one payload file, or a folder's content, for dstDir; 0, 86 when
    /// a path cannot be examined, 87 for an empty folder.
    int addPayloadToFileList(std::string srcPath, std::string dstDir, std::vector<fDetails*>& fileList,
                             bool payloadIsFiles);
    /// Appends one record to fileList.
    void addToList(std::vector<fDetails*>& fileList, std::string srcPath, std::string dstPath, exmlMode mode);
    /// Deletes every record of fileList.
    void freeUpList(std::vector<fDetails*>& fileList);
    /// The text before the first separator; empty when there is none.
    std::string getBaseFolder(std::string path);
    /// The text after the first separator; path itself when there is none.
    std::string stripBaseFolder(std::string path);
    /// The folder part of path; empty when it names no folder.
    std::string getDirectoryFromPath(std::string path);
    /// The text after the last separator; path itself when there is none.
    std::string getFileNameFromPath(std::string path);
    /// text with every from replaced by to (from not empty, to not holding it).
    std::string replaceWith(std::string text, std::string from, std::string to);
    /// True when path begins with "/".
    bool isAbsolutePath(std::string path);
    /// The working directory; empty when it cannot be read.
    std::string getCurrentDir();
    /// Queues the single-command method's entries and fills the drop box
    /// without a hand-over; 0, the list's error byte, or -1.
    int populateDynamicPartition(std::list<std::string> payloadList, bool payloadIsFiles, std::string& errorText,
                                 bool unused, bool usePackageXmlPath, std::string packageXmlPath, digestType digest);
};
