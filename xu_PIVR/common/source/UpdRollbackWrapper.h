// The rollback object: the flash-store object that hands the package to the
// controller's rollback store.
#pragma once

#include <list>
#include <string>

#include "SecureQuarn.h"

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
    /// Stages, copies and verifies the queued files by the older method; 0 or
    /// the error byte.
    int updateFirmwarePartition();
    /// Deletes the drop box; true when it was deleted. Nothing calls it.
    bool deleteDynPartition();

    // --- package file list --------------------------------------------------------
    /// Opens the copy list and queues "/payload", package.xml (and its
    /// signature under DIGEST_GPG) and the payload; 0 or the error byte.
    int addPayloadandPackageFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                                  std::string packageXmlPath, digestType digest);
    /// Opens the copy list and queues the rotation of the component's folders
    /// in QRN022, package.xml and the payload; 0 or the error byte.
    int addPayloadFiles(std::list<std::string> payloadList, bool payloadIsFiles, bool usePackageXmlPath,
                        std::string packageXmlPath);

    // --- component-id and task files -------------------------------------------
    /// Writes the component-id file into directory and queues it; 0 or the
    /// error byte.
    int createComponentIdFile(std::string category, std::string filePath, std::string directory);
    /// Writes the task file "ssibinput.xml" into directory and queues it; 0 or
    /// the error byte.
    int createSSIBUpdateFile(std::string filePath, std::string directory, std::string category);

    int m_rollbackMethod;

private:
    /// After a failed staging: detaches and deletes the drop box when the
    /// controller still holds it; the last error is kept.
    void removeDropBoxLeftBehind();
};
