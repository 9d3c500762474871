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

    // --- the rollback step and its two methods ---------------------------------
    /// Marks the attempt ("rollback_attempt.txt"), waits for the ZC service
    /// and hands the payload over by the method the controller takes; 0
    /// success, 20 on GenKet, 69 ZC never ready, -1 empty list or no method,
    /// else the method's error byte.
    int doRollbackAndUpdate(std::list<std::string> payloadList, const char* category, const char* filePath,
                            bool payloadIsFiles, std::string& errorText, bool stageAndUpdate,
                            bool usePackageXmlPath, std::string packageXmlPath);
    /// Single-command method: queues the package under "/payload", stages it
    /// and has the controller stage it; 0 or the error byte.
    int rollbackUsingGenRomMethod(std::list<std::string> payloadList, bool payloadIsFiles, std::string& errorText,
                                  bool stageAndUpdate, bool usePackageXmlPath, std::string packageXmlPath,
                                  digestType digest);
    /// Older method: rotates and fills the component's folders in QRN022
    /// (nothing on ESXi, which gives 0); 0 or the error byte.
    int rollbackUsingGenTalMethod(std::list<std::string> payloadList, const char* category, const char* filePath,
                                  bool payloadIsFiles, std::string& errorText, bool stageAndUpdate,
                                  bool usePackageXmlPath, std::string packageXmlPath);
    /// Stages the queued files for the single-command method, sends the stage
    /// command and deletes the drop box; 0 or the error byte.
    int updateFirmwarePartitionGenRom(bool stageAndUpdate, digestType digest);
    /// Stages, copies and verifies the queued files by the older method, then
    /// copies the package descriptions beside the verified files; 0 or the
    /// error byte.
    int updateFirmwarePartition();
    /// Deletes the drop box; true when it was deleted. Nothing calls it.
    bool deleteDynPartition();

    int m_rollbackMethod;
    /// The older method's package descriptions ("package.xml" for each
    /// folder that gets the package): copied in a pass of their own once the
    /// payload's copies are verified, so that no folder holds a description
    /// beside a file the host has not checked.
    std::vector<fDetails> m_descriptions;

    // --- package file list --------------------------------------------------------
    /// Opens the copy list and queues the single-command method's entries
    /// (folder "/payload", package.xml, its signature under GPG, the payload)
    /// with digest; 0, or the error byte.
    int addPayloadandPackageFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                                  std::string packageXmlPath, digestType digest);
    /// Opens the copy list and queues the older method's entries (folder
    /// rotation, the payload) with MD5, and keeps the package descriptions
    /// for their own pass; 0, or the error byte.
    int addPayloadFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                        std::string packageXmlPath);
    /// The older method's file list into fileList after QRN022 was examined
    /// (the package descriptions into m_descriptions); 0, or the error byte.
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

    // --- component-id and task files -------------------------------------------
    /// Writes the component-id file into directory and queues it; 0 or the
    /// error byte.
    int createComponentIdFile(std::string category, std::string filePath, std::string directory);
    /// Writes the task file "ssibinput.xml" into directory and queues it; 0 or
    /// the error byte.
    int createSSIBUpdateFile(std::string filePath, std::string directory, std::string category);

private:
    /// After a failed staging: detaches and deletes the drop box when the
    /// controller still holds it; the last error is kept.
    void removeDropBoxLeftBehind();
    /// After the payload's copies were verified: copies the package
    /// descriptions into their folders through one more pass; 0 or the error
    /// byte.
    int copyDescriptions();
    /// The older method's hand-over of the copy list (CompleteCopyFile, with
    /// the read-back when readBack); 0, or its error byte once what it left
    /// with the controller (the drop box, QRN022 attached) was taken back.
    int handOverCopyList(bool readBack);
};
