// The earlier secure-update exchange and the signed-unzip staging: after
// BeginSecureUpdate the controller itself shows the drop box, the program
// mounts it, puts the signed archive, its signature and package.xml into it
// with the control file, and hands it back with the control file's MD5
// (ProcessSecureUpdate); EndSecureUpdate closes the exchange.
#include <cstdio>
#include <sstream>

#include "MD5Wrapper.h"
#include "OsServices.h"
#include "QuarnConvention.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"
#include "StagingSteps.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/CompleteCopyFile";

const unsigned char kBeginSecureUpdate = 0x20;
const unsigned char kProcessSecureUpdate = 0x22;
const unsigned char kEndSecureUpdate = 0x23;
// The value 1200 the controller takes with BeginSecureUpdate, low byte first.
const uint16_t kBeginValue = 1200;
const unsigned kBlockShift = 15;
const size_t kMd5Bytes = 16;

const char* const kSignatureSuffix = ".sig";

/// The completion code of the reply as the failure lines show it.
std::string returnCode(unsigned char code) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", code);
    return text;
}

/// Sends sub from IPMIReqBuf; true when the reply's completion code is 0,
/// else logs failedLine with the code. A request that could not be
/// exchanged is no success, whatever the cleared reply shows.
bool secureUpdateAccepted(secureQuarn& store, unsigned char sub, unsigned short requestLength,
                          unsigned short responseLength, const char* failedLine) {
    const bool exchanged = store.IPMIRequest(sub, &IPMIReqBuf, requestLength, responseLength) == 0;
    const unsigned char code = IPMIReqBuf.ResponseBufferData[2];
    if (code == 0 && exchanged) return true;
    QUARN_LOG(failedLine + returnCode(code));
    return false;
}

/// Characters at and at + 1 of text read as a hexadecimal byte (those past
/// its end count as absent).
uint8_t hexPair(secureQuarn& store, const std::string& text, size_t at) {
    return static_cast<uint8_t>(store.Ascii2Hex(at < text.size() ? text.substr(at, 2) : std::string()));
}

/// Where package.xml goes for an archive's destination: its part up to and
/// including its first "/" or "\" followed by package.xml; empty (the drop
/// box's root) when it has neither.
std::string packageDestination(const std::string& destination) {
    const size_t separator = destination.find_first_of("/\\");
    return separator == std::string::npos ? std::string() : destination.substr(0, separator + 1) + PackageFileName;
}

/// One copy of the signed-unzip filler; false (logged) when it failed.
bool copyLogged(const std::string& destination, const std::string& source, exmlMode mode, const std::string& what) {
    if (doCopy(DynMountPoint, destination, source, mode) < 0) {
        QUARN_LOG("doCopy of " + what + " failed");
        return false;
    }
    QUARN_LOG("doCopy of " + what + " succeeded");
    return true;
}

/// The archive of entry, its signature and package.xml copied into the drop
/// box, and the entry's File element appended to stream.
bool fillSignedUnzip(secureQuarn& store, const cfgEntry& entry, std::ostringstream& stream) {
    if (!copyLogged(entry.destination, entry.source, entry.mode, "Payload zip")) return false;
    if (!copyLogged(entry.destination + kSignatureSuffix, entry.source + kSignatureSuffix, entry.mode,
                    "Signature file"))
        return false;
    if (!copyLogged(packageDestination(entry.destination), PackageFileName, entry.mode, "Package XML file")) return false;
    if (store.AddCfgEntry(stream, entry, DynMountPoint, false)) return true;
    QUARN_LOG("AddCfgEntry failed");
    return false;
}

}  // namespace

bool secureQuarn::beginSecureUpdate(sessionHandle session, uint32_t sizeBytes) {
    QUARN_LOG("Entering beginSecureUpdate");
    clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
    const uint16_t blocks = static_cast<uint16_t>((sizeBytes >> kBlockShift) & 0xFFFF);
    IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(kBeginValue & 0xFF);
    IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(kBeginValue >> 8);
    IPMIReqBuf.RequestBufferData[8] = static_cast<uint8_t>(blocks & 0xFF);
    IPMIReqBuf.RequestBufferData[9] = static_cast<uint8_t>(blocks >> 8);
    QUARN_LOG("beginSecureUpdate : Payload Size : " + std::to_string(blocks));
    if (!secureUpdateAccepted(*this, kBeginSecureUpdate, 12, 8,
                              "beginSecureUpdate : pfnBeginSecureUpdate failed : Return Code - 0x"))
        return false;
    QUARN_LOG("beginSecureUpdate Succeeded");
    return true;
}

bool secureQuarn::processSecureUpdate(sessionHandle session, std::string md5Text) {
    QUARN_LOG("Entering processSecureUpdate");
    clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
    for (size_t k = 0; k < kMd5Bytes; ++k) IPMIReqBuf.RequestBufferData[7 + k] = hexPair(*this, md5Text, 2 * k);
    return secureUpdateAccepted(*this, kProcessSecureUpdate, 29, 6,
                                "processSecureUpdate : pfnProcessSecureUpdate failed : Return Code - 0x");
}

bool secureQuarn::endSecureUpdate(sessionHandle session) {
    QUARN_LOG("Entering endSecureUpdate");
    clearWithSessionHandle(IPMIReqBuf, session.sessHandle);
    if (!secureUpdateAccepted(*this, kEndSecureUpdate, 9, 6,
                              "endSecureUpdate : pfnEndSecureUpdate failed : Return Code - 0x"))
        return false;
    QUARN_LOG("endSecureUpdate Succeeded");
    return true;
}

bool secureQuarn::populateDynPart(std::ostringstream* stream) {
    QUARN_LOG("Entering populateDynPart");
    // Without an entry there is no archive to stage.
    if (!m_cfgEntries.empty() && fillSignedUnzip(*this, m_cfgEntries.front(), *stream)) return true;
    QUARN_LOG("populateDynPart failed");
    return false;
}

bool secureQuarn::CompleteSignedUnzip() {
    static md5wrapper md5;
    QUARN_LOG("CompleteSighnedUnzip Started");
    const bool staged = QUARN_GUARDED("copyPayload failed", false, [&] {
        unsigned size = 0;
        CalculateAndAdjustPayloadSize(size);
        staging::raiseForEsxi(*this, size);
        if (size > m_maxDropBoxSize) {
            QUARN_LOG("Payload size exceeds Maximum Dynamic partition size.");
            throw PIVR_PAYLOADTOOLARGE;
        }
        if (!beginSecureUpdate(m_sessionHandle, size)) {
            QUARN_LOG("Begin Secure Update failed.");
            throw PIVR_BEGINSECUREUPDATEFAILED;
        }
        std::string hash;
        {
            std::ostringstream document;
            AddCfgHdr(document);
            // The controller shows the drop box itself after BeginSecureUpdate.
            if (!mountDynPartition()) {
                QUARN_LOG("mountDynPartition did not succeed.");
                throw PIVR_MOUNTFAILED;
            }
            if (!getDynPartDrive(dynDriveName.c_str(), DynMountPoint)) {
                QUARN_LOG("Dynamic Partition Mount Point NOT found");
                throw PIVR_MOUNTFAILED;
            }
            QUARN_LOG("Dynamic Partition Mount Point: ");
            QUARN_LOG(DynMountPoint);
            if (!populateDynPart(&document)) {
                QUARN_LOG("populateDynPart failed");
                throw PIVR_MOUNTFAILED;
            }
            AddCfgFtr(document);
            QUARN_LOG("update.xml Contents: ");
            QUARN_LOG(document.str());
            hash = md5.getHashFromString(document.str());
            QUARN_LOG("update.xml Hash: ");
            QUARN_LOG(hash);
            staging::writeControlFile(document.str(), updFileName);
            os::shell().system("sync");
            syncAll(DynMountPoint);
        }
        if (!unmountDynPartition()) QUARN_LOG("umountDynPartition failed.");
        ESX_RemoveEntries(0, quarnPartInfo[0].partBitMap, 0);
        if (!processSecureUpdate(m_sessionHandle, hash)) {
            QUARN_LOG("processSecureUpdate failed");
            throw PIVR_PROCESSSECUREUPDATEFAILED;
        }
        if (!endSecureUpdate(m_sessionHandle)) {
            QUARN_LOG("EndSecureUpdate Failed");
            throw PIVR_ENDSECUREUPDATEFAILED;
        }
        QUARN_LOG("EndSecureUpdate succeeded");
        m_copyVerified = true;
        m_copyState = 0;
        return true;
    }, [&](PIVRErrorCode code) {
        // The exchange was begun: the controller is told it is over.
        if (code == PIVR_MOUNTFAILED || code == PIVR_PROCESSSECUREUPDATEFAILED)
            QUARN_LOG(endSecureUpdate(m_sessionHandle) ? "EndSecureUpdate succeeded" : "EndSecureUpdate Failed");
    });
    m_copyState = 0;
    return staged;
}
