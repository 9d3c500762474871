#include "UpdRollbackWrapper.h"

#include <unistd.h>

#include "GenerationType.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SoftwareComponentInfo.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/UpdRollbackWrapper";

const char* const secureQuarnError = "Could not create Secure Quarn object";
const char* const secureQuarnSuccess = "Secure Quarn initialized successfully";
const char* const secureInitError = "Could not initialize Secure Quarn";
const char* const completeCopyError = "CompleteCopyFile Error : ";
const char* const copySuccess = "Payload copied and copy verified successfully";
const char* const endCopyError = "EndCopyFile Error : ";

const char* const kAttemptMarker = "rollback_attempt.txt";
const int kZcPolls = 100;
const int kZcPauseSeconds = 5;
const int kZcReady = 0;
const int kZcInUse = 5;
const int kMethodOlder = 1;
const int kMethodSingleCommand = 2;
const int kNewestWithStore = 5;
const unsigned kNewestWithOlderMethod = 2;

// The marker of a rollback attempt, held open while the attempt runs.
class AttemptMarker {
public:
    AttemptMarker() : m_fd(os::openOwnFile(kAttemptMarker, false)) {}
    ~AttemptMarker() {
        // Descriptor 0 is valid, so only a negative value means the open failed. The file itself
        // is closed, not removed, on every way out of the attempt.
        if (m_fd >= 0) ::close(m_fd);
    }
    // Two copies would own the same descriptor and close it twice.
    AttemptMarker(const AttemptMarker&) = delete;
    AttemptMarker& operator=(const AttemptMarker&) = delete;

private:
    int m_fd;
};

// The prefix is joined as it is: "EndCopyFile Error : " with 7 gives "EndCopyFile Error :  with
// error code 7". The unsigned parameter makes an error byte print as a number, not as a character.
std::string withErrorCode(const char* prefix, unsigned code) {
    return std::string(prefix) + " with error code " + std::to_string(code);
}

}  // namespace

UpdRollbackWrapper::UpdRollbackWrapper() : m_rollbackMethod(0) {
    if (getPIVRError() != PIVR_SUCCESS) {
        QUARN_LOG(secureQuarnError);
        // A throw here or below skips this class's destructor; only the base part is destroyed.
        throw getPIVRError();
    }
    secureQuarnInit();
    if (!m_initDone) {
        // Also 0: an initialisation that stopped without a code.
        QUARN_LOG(std::string(" Error in Update Rollback Wrapper Constructor ") + secureInitError + " error code " +
                  std::to_string(getPIVRError()));
        throw getPIVRError();
    }
    QUARN_LOG(secureQuarnSuccess);
}

UpdRollbackWrapper::~UpdRollbackWrapper() {}

int UpdRollbackWrapper::doRollbackAndUpdate(std::list<std::string> payloadList, const char* category,
                                            const char* filePath, bool payloadIsFiles, std::string& errorText,
                                            bool stageAndUpdate, bool usePackageXmlPath,
                                            std::string packageXmlPath) {
    // A marker that cannot be created does not stop the attempt.
    AttemptMarker marker;
    QUARN_LOG("Entering to doRollbackAndUpdate");
    // This return and the one after the polling leave errorText untouched, so callers must go by
    // the return value.
    if (GenerationType > kNewestWithStore) {
        QUARN_LOG("Exiting doRollbackAndUpdate - this is GenKet server [PIVR_NOQUARNPRESENT]");
        return PIVR_NOQUARNPRESENT;
    }
    bool zcAvailable = false;
    // Each failed poll is followed by a pause, the last one included, so giving up takes at least
    // 100 x 5 = 500 seconds.
    for (int poll = 0; poll < kZcPolls && !zcAvailable; ++poll) {
        const int state = pollForZCStatus();
        // A service that is in use counts as available, just like one that is ready.
        zcAvailable = state == kZcReady || state == kZcInUse;
        if (!zcAvailable) CPlatformLayer::Sleep(kZcPauseSeconds);
    }
    if (!zcAvailable) {
        QUARN_LOG("Not able to update.Please make the ZC available");
        return PIVR_ZCNOTREADY;
    }
    // Stays -1 when the list is empty and also when no method fits; only the empty list sets
    // errorText.
    int result = -1;
    if (payloadList.empty()) {
        errorText = "Payload list is empty";
        QUARN_LOG(errorText);
    } else {
        // Parses package.xml; nothing is asked of it.
        CSoftwareComponentInfo packageInfo;
        const int generation = GetSystemGeneration();
        // The digest type is queried only once single-command support is confirmed, as the older
        // method takes none.
        if (checkIfGenRomPlusIPMISupported()) {
            // Set before the method runs, so it names the method tried even if that fails; it
            // keeps its former value when none is chosen.
            m_rollbackMethod = kMethodSingleCommand;
            QUARN_LOG("Going Through GenRom Path");
            const digestType digest = QuerySupportedSecurtyMethod();
            result = rollbackUsingGenRomMethod(payloadList, payloadIsFiles, errorText, stageAndUpdate,
                                               usePackageXmlPath, packageXmlPath, digest);
            QUARN_LOG("Return Value of rollbackUsingGenRomMethod: " + std::to_string(result));
        } else {
            QUARN_LOG("Either checkIfGenRomPlusIPMISupported() or QuerySupportedSecurtyMethod() failed. Single IPMI "
                      "command is not supported");
            // An unknown generation (-1) counts as newer too.
            if (static_cast<unsigned>(generation) > kNewestWithOlderMethod) {
                QUARN_LOG("Single IPMI command failed and system is GenPyx. So LORP can't proceed with "
                          "rollback/staging");
            } else {
                m_rollbackMethod = kMethodOlder;
                QUARN_LOG("Going via older mechanism");
                result = rollbackUsingGenTalMethod(payloadList, category, filePath, payloadIsFiles, errorText,
                                                   stageAndUpdate, usePackageXmlPath, packageXmlPath);
                QUARN_LOG("Return Value of rollbackUsingGenTalMethod: " + std::to_string(result));
            }
        }
    }
    QUARN_LOG("Leaving doRollbackAndUpdate");
    return result;
}

int UpdRollbackWrapper::rollbackUsingGenRomMethod(std::list<std::string> payloadList, bool payloadIsFiles,
                                                  std::string& errorText, bool stageAndUpdate,
                                                  bool usePackageXmlPath, std::string packageXmlPath,
                                                  digestType digest) {
    QUARN_LOG("Entering rollbackUsingGenRomMethod");
    // Queuing comes first because the staging step takes no file arguments and works from the copy
    // list filled here. Both steps must get the same digest type.
    const int listed = addPayloadandPackageFiles(payloadList, payloadIsFiles, usePackageXmlPath, packageXmlPath, digest);
    if (listed != 0) {
        errorText = "PIVR addPayloadFiles failed";
        QUARN_LOG("PIVR addPayloadandPackageFiles failed");
        return listed;
    }
    const int staged = updateFirmwarePartitionGenRom(stageAndUpdate, digest);
    if (staged != 0) {
        errorText = "PIVR updateFirmwarePartition failed";
        QUARN_LOG("PIVR updateFirmwarePartitionGenRom failed");
    } else {
        QUARN_LOG("Leaving rollbackUsingGenRomMethod");
    }
    return staged;
}

int UpdRollbackWrapper::updateFirmwarePartitionGenRom(bool stageAndUpdate, digestType digest) {
    QUARN_LOG("Entering updateFirmwarePartitionGenRom");
    if (!CompleteCopyFileGenRomPlus(digest)) {
        // Saved before the cleanup, whose own controller calls may store another error. The normal
        // deletion further down is not reached on this path.
        const unsigned char error = getPIVRError();
        QUARN_LOG(withErrorCode(completeCopyError, error));
        removeDropBoxLeftBehind();
        return error;
    }
    QUARN_LOG(copySuccess);
    int result = 0;
    // A failed stage command does not return early, so the drop box is still deleted and the copy
    // still ended.
    if (!sendIPMICommandToStageAndUpdate(stageAndUpdate, digest)) {
        result = getPIVRError();
        QUARN_LOG(withErrorCode(completeCopyError, static_cast<unsigned>(result)));
    }
    // The drop box goes whatever the stage command gave.
    QUARN_LOG(DeleteDropBox(0) ? "DeleteDropBox Success" : "DeleteDropBox Failed");
    // Runs even after a failed stage command; if it fails too, its error replaces the earlier one
    // in the result.
    if (!EndCopyFile()) {
        result = getPIVRError();
        QUARN_LOG(withErrorCode(endCopyError, static_cast<unsigned>(result)));
    }
    QUARN_LOG("Leaving updateFirmwarePartitionGenRom");
    return result;
}

int UpdRollbackWrapper::rollbackUsingGenTalMethod(std::list<std::string> payloadList, const char* category,
                                                  const char* filePath, bool payloadIsFiles, std::string& errorText,
                                                  bool stageAndUpdate, bool usePackageXmlPath,
                                                  std::string packageXmlPath) {
    QUARN_LOG("Entering to rollbackUsingGenTalMethod Method");
    // Nothing is queued or copied here, yet the caller receives 0, the same value as for success.
    if (isESXiOS()) {
        QUARN_LOG("Rollback Is not Supported On ESXi. Exiting");
        return 0;
    }
    const int listed = addPayloadFiles(payloadList, payloadIsFiles, usePackageXmlPath, packageXmlPath);
    if (listed != 0) {
        errorText = "PIVR addPayloadFiles failed";
        return listed;
    }
    // The two task files are written only for a staged update with both names given. The null
    // checks also protect the conversion to std::string below, which a null pointer would break.
    // Otherwise the payload is copied without them.
    if (stageAndUpdate && category != nullptr && filePath != nullptr) {
        QUARN_LOG("Creating the compid.xml & ssibinput.xml for creating the SSIB Task");
        // Must come after addPayloadFiles, which opens the copy list, and before
        // updateFirmwarePartition, which copies what is queued.
        int written = createComponentIdFile(category, filePath, "");
        if (written != 0) {
            errorText = "PIVR createComponentIdFile failed";
            return written;
        }
        written = createSSIBUpdateFile(filePath, "", category);
        if (written != 0) {
            errorText = "PIVR createSSIBUpdateFile failed";
            return written;
        }
    }
    const int copied = updateFirmwarePartition();
    if (copied != 0)
        errorText = "PIVR updateFirmwarePartition failed";
    else
        QUARN_LOG("Leaving rollbackUsingGenTalMethod Method");
    return copied;
}

int UpdRollbackWrapper::updateFirmwarePartition() {
    const int copied = handOverCopyList(true);
    if (copied != 0) return copied;
    QUARN_LOG(copySuccess);
    const int described = copyDescriptions();
    if (described != 0) return described;
    if (!EndCopyFile()) {
        const unsigned char error = getPIVRError();
        QUARN_LOG(withErrorCode(endCopyError, error));
        return error;
    }
    return 0;
}

bool UpdRollbackWrapper::deleteDynPartition() {
    QUARN_LOG("Entering deleteDynPartition");
    const bool deleted = deleteDynamicPartition();
    QUARN_LOG(deleted ? "SECUPD delete Successful" : "SECUPD delete Unsuccessful");
    return deleted;
}

int UpdRollbackWrapper::copyDescriptions() {
    if (m_descriptions.empty()) return 0;
    QUARN_LOG("Copying the package descriptions beside the verified copies");
    bool queued = StartCopyFile();
    for (const fDetails& description : m_descriptions)
        queued = queued && AddFile(description.srcPath, description.dstPath, description.copyMode, DIGEST_MD5);
    if (!queued) {
        QUARN_LOG("Could not add the package descriptions to the copy list");
        storeErrorInfo(PIVR_ADDFILEFAILED);
        return PIVR_ADDFILEFAILED;
    }
    // A description the controller spoils reads as no package at the next
    // run: this pass needs no read-back of its own.
    const int copied = handOverCopyList(false);
    if (copied == 0) QUARN_LOG("Package descriptions copied");
    return copied;
}

int UpdRollbackWrapper::handOverCopyList(bool readBack) {
    if (CompleteCopyFile(readBack)) return 0;
    const unsigned char error = getPIVRError();
    QUARN_LOG(withErrorCode(completeCopyError, error));
    removeDropBoxLeftBehind();
    // A refused detach of QRN022 leaves it attached.
    detachStaticLeftAttached();
    storeErrorInfo(error);
    return error;
}

void UpdRollbackWrapper::removeDropBoxLeftBehind() {
    // Row 0 names the slot of the drop box this object created; whether the
    // controller still holds it, only the controller can tell.
    const unsigned short wireMask = quarnPartInfo[0].partBitMap;
    // No slot is recorded, so there is nothing to detach and the stored error stays as it is.
    if (wireMask == 0) return;
    // The calls below may overwrite the stored error, so the one that caused the cleanup is kept
    // and put back at the end.
    const unsigned char error = getPIVRError();
    // The recorded mask is in wire byte order: it is swapped for this test but passed unswapped to
    // DetachPartition.
    if ((getDynPartIndexInfo() & swapBytes(wireMask)) != 0) {
        QUARN_LOG("Removing the drop box the failed staging left behind");
        // Detached before it is deleted; a failure of either step is only logged, and the deletion
        // is tried regardless.
        QUARN_LOG(DetachPartition(0, wireMask, 0, false) ? "DetachPartition succeeded" : "DetachPartition Failed");
        QUARN_LOG(DeleteDropBox(0) ? "DeleteDropBox succeeded" : "DeleteDropBox Failed");
    }
    storeErrorInfo(error);
}
