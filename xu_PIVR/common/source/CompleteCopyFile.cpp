// Drop-box staging: the copy list handed to the controller through the drop
// box, one filling of it per pass. The older method hands over every pass
// with the copy command and verifies the copies in the end; the newer one
// fills the drop box once and has the controller check the control file's
// SHA-256.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "DropBoxFiles.h"
#include "MD5Wrapper.h"
#include "OSTypes.h"
#include "OsServices.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SHA.h"
#include "SecureQuarn.h"
#include "StagingSteps.h"

const uint64_t eps = 0x100000;
const char* const updFileName = "update.xml";
const char* const updFileNameGenRomPlus = "input_secupd.xml";
char DynMountPoint[1024];
char targetFilePath[1024];

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

const uint32_t kSmallestPayload = 0xFFFF;
const uint32_t kSmallestDropBox = 0x10000;
const uint32_t kDropBoxGrain = 0x8000;
// The reserve taken five times when the list begins with a signed archive.
const unsigned kSignedUnzipReserves = 5;

const uint16_t kChunkStateMask = 0x3F;
const uint16_t kChunkDone = 1;
const uint16_t kChunkSplitting = 2;
const unsigned kChunkIndexShift = 6;

/// left less taken, never below 0.
uint64_t less(uint64_t left, uint64_t taken) { return left > taken ? left - taken : 0; }

/// A filler's failure: logged, then the pass ends with PIVR_INTERNALERROR.
[[noreturn]] void passFails(unsigned line, const char* text) {
    logQuarnMsg(kSource, line, text);
    throw PIVR_INTERNALERROR;
}
#define PASS_FAILS(text) passFails(__LINE__, (text))

/// Writes entry's File element; the pass fails when it cannot.
void addElement(secureQuarn& store, std::ostream& stream, const cfgEntry& entry, const std::string& mountDir,
                bool useSource) {
    if (!store.AddCfgEntry(stream, entry, mountDir, useSource)) PASS_FAILS("AddCfgEntry failed");
}

/// Runs doCopy for entry in mode; the pass fails when it did not succeed.
void copyStep(const cfgEntry& entry, exmlMode mode) {
    if (doCopy(DynMountPoint, entry.destination, entry.source, mode) != 0) PASS_FAILS("doCopy failed");
    QUARN_LOG("doCopy succeeded");
}

/// The next chunk of the file of entry i into the drop box and its element
/// into stream. A chunk is capacity less the reserve eps long: the reserve
/// holds the control file and the whole files placed before it (used bytes
/// of this pass). Whole files beyond half the reserve shorten the chunk by
/// what they take beyond it, so the other half stays for the control file
/// and the file system's own tables. Ends the pass: next is where the
/// following pass starts. A chunk that can hold nothing (a drop box no
/// larger than its reserve) fails the pass: it would never move on.
void writeChunk(secureQuarn& store, size_t i, const std::string& mountDir, std::ostream& stream,
                unsigned long& next, uint64_t capacity, uint64_t used) {
    static md5wrapper md5;
    cfgEntry& entry = store.m_cfgEntries[i];
    const unsigned k = entry.chunkState >> kChunkIndexShift;
    QUARN_LOG("Split File: Creating Chunk");
    const std::string name = "FileChunk" + std::to_string(k);
    const uint64_t length = less(less(capacity, eps), less(used, eps / 2));
    if (length == 0) PASS_FAILS("Could not read file");
    const int in = os::openRegularFile(entry.source);
    if (in < 0 || ::lseek(in, static_cast<off_t>(entry.bytesCopied), SEEK_SET) < 0) {
        if (in >= 0) ::close(in);
        PASS_FAILS("Could not read file");
    }
    const int out = createInMount(mountDir, name);
    CopiedBytes copied;
    if (out >= 0) {
        // Streamed piece by piece: no buffer of the chunk's length.
        copied = copyBytes(in, out, length);
        if (::close(out) != 0) copied.writeFailed = true;
    }
    ::close(in);
    if (copied.read == 0) PASS_FAILS(out < 0 ? "Could not write file" : "Could not read file");
    if (copied.written == 0) PASS_FAILS("Could not write file");
    os::shell().system("sync");
    // Only what reached the drop box counts as copied.
    entry.bytesCopied += copied.written;

    cfgEntry chunk;
    chunk.order = static_cast<int32_t>(i);
    chunk.mode = k == 0 ? MODE_FILECOPY : MODE_FILEAPPEND;
    // The chunk's hash is an MD5 in both methods.
    chunk.algorithm = 1;
    chunk.fileSize = copied.written;
    chunk.source = name;
    chunk.destination = entry.destination;
    chunk.hash = md5.getHashFromFile(hostPathInMount(mountDir, name));
    addElement(store, stream, chunk, mountDir, true);
    if (entry.bytesCopied < entry.fileSize) {
        entry.chunkState = static_cast<uint16_t>(((k + 1) << kChunkIndexShift) | kChunkSplitting);
        next = i;
    } else {
        entry.chunkState = kChunkDone;
        QUARN_LOG("Last Split File Chunk");
        next = i + 1;
    }
    QUARN_LOG("Split File: Chunk ");
    QUARN_LOG(name);
}

/// One pass of either method from copy-list index next: whole files while
/// they fit the space left less the reserve eps, then at most one chunk.
/// The newer method (singleCommand) stages only files and folders of the
/// drop box and gives the controller no folder entry. Raises
/// PIVR_INTERNALERROR when the pass fails.
void fillPass(secureQuarn& store, const std::string& mountDir, std::ostream& stream, unsigned long& next,
              unsigned long capacity, bool singleCommand) {
    std::vector<cfgEntry>& entries = store.m_cfgEntries;
    uint64_t left = capacity;
    // The bytes of the whole files this pass placed.
    uint64_t used = 0;
    for (size_t i = next; i < entries.size(); ++i) {
        cfgEntry& entry = entries[i];
        if (!singleCommand) {
            QUARN_LOG("SrcName: ");
            QUARN_LOG(entry.source);
            QUARN_LOG("DstName: ");
            QUARN_LOG(entry.destination);
        }
        const uint64_t room = less(left, eps);
        const exmlMode mode = entry.mode;
        if (mode == MODE_FILECOPY) {
            if ((entry.chunkState & kChunkStateMask) == kChunkSplitting || entry.fileSize > less(capacity, eps)) {
                writeChunk(store, i, mountDir, stream, next, capacity, used);
                return;
            }
            if (entry.fileSize > room) {
                QUARN_LOG("FileSize > AvailableSpace");
                next = i;
                return;
            }
            QUARN_LOG("filecopy");
            copyStep(entry, MODE_FILECOPY);
            addElement(store, stream, entry, mountDir, false);
            entry.chunkState = kChunkDone;
            used += entry.fileSize;
        } else if (mode == MODE_DIRMAKE) {
            QUARN_LOG("dirmake");
            copyStep(entry, MODE_DIRMAKE);
            // The newer method's controller takes no folder entries.
            if (!singleCommand) addElement(store, stream, entry, mountDir, false);
            entry.chunkState = kChunkDone;
        } else if (!singleCommand && (mode == MODE_FILEMOVE || mode == MODE_DIRMOVE || mode == MODE_FILEDELETE ||
                                      mode == MODE_DIRDELETE)) {
            // Carried out by the controller in its store; nothing goes into the drop box.
            QUARN_LOG(exmlModeText(mode));
            addElement(store, stream, entry, mountDir, false);
            entry.chunkState = kChunkDone;
        } else if (!singleCommand && mode == MODE_SSIB) {
            QUARN_LOG("ssib");
            copyStep(entry, MODE_SSIB);
            addElement(store, stream, entry, mountDir, false);
        } else if (!singleCommand && mode == MODE_FILEAPPEND) {
            QUARN_LOG("fileappend ignored");
        } else {
            QUARN_LOG("Unhandled mode");
        }
        left = less(left, entry.fileSize);
    }
    next = entries.size();
}

/// Creates the drop box for the copy list; its capacity. esxiFloor: on ESXi
/// the drop box is at least 32 MiB before the limit is applied.
/// PIVR_DROPBOXFAILED when the controller did not create it.
unsigned createListDropBox(secureQuarn& store, bool esxiFloor = false) {
    unsigned size = 0;
    store.CalculateAndAdjustPayloadSize(size);
    if (esxiFloor) staging::raiseForEsxi(store, size);
    if (size > store.m_maxDropBoxSize) size = store.m_maxDropBoxSize;
    unsigned granted = 0;
    if (!store.CreateDropBox(dynDriveName.c_str(), size, &granted)) throw PIVR_DROPBOXFAILED;
    QUARN_LOG("CreateDropBox succeeded");
    return granted;
}

/// Attaches and mounts the drop box and finds its mount directory;
/// PIVR_MOUNTFAILED when either fails.
void attachDropBox(secureQuarn& store) {
    if (!store.AttachPartition(0, quarnPartInfo[0].partBitMap, 0)) {
        QUARN_LOG("AttachPartition failed");
        throw PIVR_MOUNTFAILED;
    }
    QUARN_LOG("AttachPartition succeeded");
    if (!store.getDynPartDrive(dynDriveName.c_str(), DynMountPoint)) {
        QUARN_LOG("Dynamic Partition Mount Point NOT found");
        throw PIVR_MOUNTFAILED;
    }
    QUARN_LOG("Dynamic Partition Mount Point: ");
    QUARN_LOG(DynMountPoint);
}

/// Removes what the passes before next left in the drop box.
void clearEarlierPasses(secureQuarn& store, unsigned long next) {
    for (unsigned long i = 0; i < next && i < store.m_cfgEntries.size(); ++i) {
        const cfgEntry& entry = store.m_cfgEntries[i];
        if (entry.mode == MODE_FILECOPY || entry.mode == MODE_FILEAPPEND)
            unlinkInMount(DynMountPoint, dropBoxPathOf(entry.destination));
    }
    os::shell().system(std::string("rm -f ") + DynMountPoint + "FileChunk*" + " > /dev/null 2>&1");
}

/// Detaches the drop box after it was filled; PIVR_DETACHFAILED when the
/// controller did not take it back.
void detachDropBox(secureQuarn& store) {
    if (!store.DetachPartition(0, quarnPartInfo[0].partBitMap, 0, false)) {
        QUARN_LOG("DetachPartition failed");
        throw PIVR_DETACHFAILED;
    }
    QUARN_LOG("DetachPartition succeeded");
}

/// Deletes the drop box and logs how it went (quiet: only a success).
bool deleteDropBoxLogged(secureQuarn& store, bool quiet = false) {
    const bool deleted = store.DeleteDropBox(0);
    if (deleted || !quiet) QUARN_LOG(deleted ? "DeleteDropBox succeeded" : "DeleteDropBox Failed");
    return deleted;
}

/// A driver's follow-up of a raised code (the convention stored and logged
/// it): the drop box given back or deleted as the code asks. quiet: only a
/// clean-up that succeeded is logged, and a USB policy gets no line of its own.
void driverFailed(secureQuarn& store, PIVRErrorCode code, const char* createFailedLine, bool quiet = false) {
    try {
        switch (code) {
        case PIVR_DROPBOXFAILED:
            QUARN_LOG(createFailedLine);
            break;
        case PIVR_MOUNTFAILED: {
            const bool detached = store.DetachPartition(0, quarnPartInfo[0].partBitMap, 0, false);
            if (detached || !quiet) QUARN_LOG(detached ? "DetachPartition succeeded" : "DetachPartition Failed");
            deleteDropBoxLogged(store, quiet);
            break;
        }
        case PIVR_COPYFAILED:
            deleteDropBoxLogged(store, quiet);
            break;
        case PIVR_USBPOLICYBLOCKED:
            if (!quiet) QUARN_LOG("BitLocker Policy Detected for USB");
            break;
        default:
            break;
        }
    } catch (...) {
        // The clean-up's own failure leaves the drop box to the next start-up.
    }
}

/// Fills one newer-method pass from next into document after its header;
/// PIVR_MOUNTFAILED when the pass failed.
void fillNewerPass(secureQuarn& store, std::ostringstream& document, unsigned long& next, unsigned capacity) {
    if (!store.populateDynPartGenRomPlus(DynMountPoint, document, next, capacity)) {
        QUARN_LOG("populateDynPart failed");
        throw PIVR_MOUNTFAILED;
    }
}

/// Ends a newer-method pass: the footer, and unless under GPG its SHA-256
/// logged and the control file written; then the flush. The SHA-256 text.
std::string finishNewerPass(secureQuarn& store, std::ostringstream& document, bool writeControl) {
    store.AddCfgFtr(document);
    QUARN_LOG("update.xml Contents: ");
    QUARN_LOG(document.str());
    std::string hash;
    if (writeControl) {
        CSHA sha;
        char text[65] = {};
        sha.CalculateSHA256(document.str(), false, text);
        hash = text;
        QUARN_LOG("update.xml Hash: ");
        QUARN_LOG(hash);
        staging::writeControlFile(document.str(), updFileNameGenRomPlus);
    }
    os::shell().system("sync");
    syncAll(DynMountPoint);
    return hash;
}

}  // namespace

namespace staging {

void raiseForEsxi(const secureQuarn& store, unsigned& size) {
    if (store.m_osType == ESXi && size < kEsxiDropBox) {
        size = kEsxiDropBox;
        QUARN_LOG("Resetting PayloadSize for ESXi");
    }
}

/// Writes the control file into the drop box's root.
void writeControlFile(const std::string& document, const char* name) {
    std::strncpy(targetFilePath, DynMountPoint, sizeof targetFilePath - 1);
    targetFilePath[sizeof targetFilePath - 1] = '\0';
    std::strncat(targetFilePath, name, sizeof targetFilePath - std::strlen(targetFilePath) - 1);
    QUARN_LOG("Dynamic Partition volumeLabel: ");
    QUARN_LOG(targetFilePath);
    // The controller's check of its digest finds a control file written short.
    if (!writeInMount(DynMountPoint, name, document)) QUARN_LOG(std::string("Could not write ") + targetFilePath);
}

}  // namespace staging

void secureQuarn::CalculateAndAdjustPayloadSize(unsigned& size) {
    for (const cfgEntry& entry : m_cfgEntries)
        if (entry.mode == MODE_FILECOPY || entry.mode == MODE_SIGNEDUNZIP)
            size += static_cast<unsigned>(entry.fileSize & 0xFFFFFFFFu);
    size = size <= kSmallestPayload ? kSmallestDropBox : (size + kDropBoxGrain - 1) & ~(kDropBoxGrain - 1);
    const unsigned reserves =
        !m_cfgEntries.empty() && m_cfgEntries.front().mode == MODE_SIGNEDUNZIP ? kSignedUnzipReserves : 1;
    size += static_cast<unsigned>(reserves * eps);
}

bool secureQuarn::populateDynPart(std::string mountDir, std::ostream& stream, unsigned long& next,
                                  unsigned long capacity) {
    try {
        fillPass(*this, mountDir, stream, next, capacity, false);
        return true;
    } catch (PIVRErrorCode) {
        QUARN_LOG("populateDynPart failed");
        return false;
    }
}

bool secureQuarn::populateDynPartGenRomPlus(std::string mountDir, std::ostream& stream, unsigned long& next,
                                            unsigned long capacity) {
    QUARN_LOG("Entering populateDynPartGenRomPlus");
    try {
        fillPass(*this, mountDir, stream, next, capacity, true);
        QUARN_LOG("Leaving populateDynPartGenRomPlus");
        return true;
    } catch (PIVRErrorCode code) {
        QUARN_LOG("populateDynPart failed with error code " + std::to_string(code));
        QUARN_LOG("Leaving populateDynPartGenRomPlus");
        return false;
    }
}

bool secureQuarn::CompleteCopyFile(bool readBack) {
    static md5wrapper md5;
    const bool copied = QUARN_GUARDED("copyPayload failed", false, [&] {
        const unsigned capacity = createListDropBox(*this);
        for (unsigned long next = 0; next < m_cfgEntries.size();) {
            std::ostringstream document;
            AddCfgHdr(document);
            attachDropBox(*this);
            clearEarlierPasses(*this, next);
            if (!populateDynPart(DynMountPoint, document, next, capacity)) {
                QUARN_LOG("populateDynPart failed");
                throw PIVR_MOUNTFAILED;
            }
            AddCfgFtr(document);
            QUARN_LOG("update.xml Contents: ");
            QUARN_LOG(document.str());
            const std::string hash = md5.getHashFromString(document.str());
            QUARN_LOG("update.xml Hash: ");
            QUARN_LOG(hash);
            staging::writeControlFile(document.str(), updFileName);
            os::shell().system("sync");
            syncAll(DynMountPoint);
            detachDropBox(*this);
            if (!SecureQuarnCopy(m_sessionHandle, hash, 0)) {
                QUARN_LOG("SecureQuarnCopy failed");
                throw PIVR_COPYFAILED;
            }
            // The controller has carried out this pass's control file.
            QUARN_LOG("SecureQuarnCopy succeeded");
        }
        if (!DeleteDropBox(0)) {
            QUARN_LOG("DeleteDropBox Failed");
            throw PIVR_DROPBOXCLEANUPFAILED;
        }
        QUARN_LOG("DeleteDropBox succeeded");
        if (readBack && !VerifyCopyFiles()) {
            QUARN_LOG("Copy verification Failed");
            throw PIVR_VERIFYFAILED;
        }
        if (readBack) QUARN_LOG("Copy verification Succeeded");
        m_copyState = 0;
        return true;
    }, [&](PIVRErrorCode code) { driverFailed(*this, code, "Creat Drop Box Failed"); });
    m_copyState = 0;
    return copied;
}

bool secureQuarn::CompleteCopyFileGenRomPlus(digestType digest) {
    QUARN_LOG("Entering CompleteCopyFileGenRomPlus");
    bool raised = false;
    const bool copied = QUARN_GUARDED("copyPayload failed", false, [&] {
        const unsigned capacity = createListDropBox(*this);
        std::string hash;
        for (unsigned long next = 0; next < m_cfgEntries.size();) {
            attachDropBox(*this);
            clearEarlierPasses(*this, next);
            std::ostringstream document;
            AddCfgHdr(document);
            fillNewerPass(*this, document, next, capacity);
            // Only one filling of the drop box reaches the controller: a
            // package that needs more is refused rather than staged in part.
            if (next < m_cfgEntries.size()) {
                QUARN_LOG("The files to copy do not fit the drop box in one pass");
                throw PIVR_MOUNTFAILED;
            }
            hash = finishNewerPass(*this, document, digest != DIGEST_GPG);
        }
        detachDropBox(*this);
        if (digest != DIGEST_GPG) {
            if (!SecureQuarnCopyGenRomPlus(m_sessionHandle, hash, digest)) {
                QUARN_LOG("SecureQuarnCopy failed");
                throw PIVR_COPYFAILED;
            }
            const int checked = pollForStatus();
            // A failed check must not be staged: the controller did not take
            // the control file.
            if (checked != 0 && checked != 1) {
                QUARN_LOG("Hash check verification failed");
                throw PIVR_COPYFAILED;
            }
            QUARN_LOG("SecureQuarnCopy succeeded and hash check verification passed");
        }
        m_copyState = 0;
        QUARN_LOG("Exiting CompleteCopyFileGenRomPlus");
        return true;
    }, [&](PIVRErrorCode code) {
        raised = true;
        driverFailed(*this, code, "create drop box failed");
    });
    m_copyState = 0;
    if (!copied && !raised) QUARN_LOG("Exiting CompleteCopyFileGenRomPlus");
    return copied;
}

bool secureQuarn::copyPayloadtoDynamicPartition() {
    QUARN_LOG("Entering copyPayloadtoDynamicPartition");
    bool raised = false;
    const bool copied = QUARN_GUARDED("copyPayload failed", false, [&] {
        const unsigned capacity = createListDropBox(*this, true);
        // Nothing is handed over: each pass is left in the drop box, detached,
        // and the next one replaces it.
        for (unsigned long next = 0; next < m_cfgEntries.size();) {
            std::ostringstream document;
            AddCfgHdr(document);
            attachDropBox(*this);
            clearEarlierPasses(*this, next);
            fillNewerPass(*this, document, next, capacity);
            finishNewerPass(*this, document, true);
            detachDropBox(*this);
        }
        m_copyState = 0;
        QUARN_LOG("Exiting copyPayloadtoDynamicPartition");
        return true;
    }, [&](PIVRErrorCode code) {
        raised = true;
        driverFailed(*this, code, "create drop box failed", true);
    });
    m_copyState = 0;
    if (!copied && !raised) QUARN_LOG("Exiting copyPayloadtoDynamicPartition");
    return copied;
}

bool secureQuarn::deleteDynamicPartition() {
    return deleteDropBoxLogged(*this);
}
