#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "MD5Wrapper.h"
#include "QuarnConvention.h"
#include "QuarnPaths.h"
#include "SHA.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/AddFile";

const char* const kSignatureSuffix = ".sig";
const char RecordSep = '/';

// The one MD5 object the copy list hashes with; it lives until the process
// ends.
md5wrapper& listDigests() {
    static md5wrapper digests;
    return digests;
}

// The operations that name both a source and a destination.
bool needsBothPaths(exmlMode mode) {
    switch (mode) {
    case MODE_FILECOPY:
    case MODE_DIRCOPY:
    case MODE_FILEMOVE:
    case MODE_DIRMOVE:
    case MODE_FILEAPPEND:
    case MODE_SIGNEDUNZIP:
        return true;
    default:
        return false;
    }
}

// Raises 6 or 7 for a missing path (when the operation needs both), then 9
// while no list is open; false when the pair is queued already.
bool mayQueue(secureQuarn& store, const std::string& source, const std::string& destination, bool bothPaths) {
    if (bothPaths) {
        if (source.empty()) {
            store.m_errorStage = 4;
            throw PIVR_NOSOURCE;
        }
        if (destination.empty()) {
            store.m_errorStage = 3;
            throw PIVR_NODESTINATION;
        }
    }
    if (store.m_copyState == 0) {
        store.m_errorStage = 6;
        throw PIVR_NOCOPYOPEN;
    }
    for (const cfgEntry& queued : store.m_cfgEntries)
        if (queued.source == source && queued.destination == destination) return false;
    return true;
}

// stat of path; false with the errno byte in detail.
bool examine(const std::string& path, struct stat& st, unsigned char& detail) {
    if (::stat(path.c_str(), &st) == 0) return true;
    detail = static_cast<unsigned char>(errno & 0xFF);
    return false;
}

// Mode bits and size of path into entry; raises PIVR_STATFAILED.
void takeFileFacts(secureQuarn& store, const std::string& path, cfgEntry& entry) {
    struct stat st {};
    if (!examine(path, st, store.m_errorDetail)) throw PIVR_STATFAILED;
    entry.fileMode = st.st_mode;
    entry.fileSize = static_cast<uint64_t>(st.st_size);
}

// Mode bits of the archive and the size of it, its signature and the
// working directory's package.xml together into entry; all three are looked
// at before the first failure is raised (8, 57 or 58).
void takeSignedUnzipFacts(secureQuarn& store, const std::string& archivePath, cfgEntry& entry) {
    const std::string paths[3] = {archivePath, archivePath + kSignatureSuffix, PackageFileName};
    const PIVRErrorCode failures[3] = {PIVR_STATFAILED, PIVR_NOSIGNATUREFILE, PIVR_NOPACKAGEFILE};
    struct stat st[3] = {};
    unsigned char errors[3] = {};
    bool found[3];
    for (int i = 0; i < 3; ++i) found[i] = examine(paths[i], st[i], errors[i]);
    for (int i = 0; i < 3; ++i) {
        if (!found[i]) {
            store.m_errorDetail = errors[i];
            throw failures[i];
        }
    }
    entry.fileMode = st[0].st_mode;
    entry.fileSize = 0;
    for (const struct stat& one : st) entry.fileSize += static_cast<uint64_t>(one.st_size);
}

std::string sha256OfFile(const std::string& path) {
    CSHA sha;
    char text[65];
    sha.CalculateSHA256(path, true, text);
    return text;
}

}  // namespace

uint16_t secureQuarn::partitionOfPath(const std::string& path) {
    return static_cast<uint16_t>(getPartIndex(path.substr(0, path.find(RecordSep))));
}

bool secureQuarn::AddFile(std::string source, std::string destination, exmlMode mode, digestType digest) {
    return QUARN_GUARDED(nullptr, false, [&] {
        if (!mayQueue(*this, source, destination, needsBothPaths(mode))) return true;

        cfgEntry entry;
        entry.mode = mode;
        // The paths an entry keeps, and the one its partition is read from.
        auto keep = [&](const std::string& kept, const std::string& target, const std::string* partitionPath) {
            entry.source = kept;
            entry.destination = target;
            if (partitionPath != nullptr) entry.partNum = partitionOfPath(*partitionPath);
        };
        switch (mode) {
        case MODE_FILECOPY:
            takeFileFacts(*this, source, entry);
            keep(source, destination, &destination);
            if (digest == DIGEST_MD5) {
                entry.hash = listDigests().getHashFromFile(source);
                entry.hashKind = 1;
            } else if (digest == DIGEST_SHA256) {
                entry.hash = sha256OfFile(source);
                entry.hashKind = 2;
            }
            break;
        case MODE_FILEMOVE:
        case MODE_DIRMOVE:
            keep(source, destination, &source);
            break;
        case MODE_FILEDELETE:
        case MODE_DIRMAKE:
            keep("", destination, &destination);
            break;
        case MODE_DIRDELETE:
            keep(source, "", &source);
            break;
        case MODE_FILEAPPEND:
        case MODE_SSIB:
            // MD5 whatever the digest agreed.
            takeFileFacts(*this, source, entry);
            keep(source, mode == MODE_SSIB ? "" : destination, mode == MODE_SSIB ? nullptr : &destination);
            entry.hash = listDigests().getHashFromFile(source);
            break;
        case MODE_SIGNEDUNZIP:
            takeSignedUnzipFacts(*this, source, entry);
            keep(source, destination, &destination);
            break;
        default:
            // A folder copy and the controller-log modes carry no paths here.
            break;
        }
        entry.order = m_cfgOrder++;
        entry.algorithm = digest == DIGEST_SHA256 ? 2 : 1;
        entry.omitDestination = digest == DIGEST_SHA256;
        m_cfgEntries.push_back(entry);
        return true;
    });
}

bool secureQuarn::AddFile(std::string source, std::string destination, bool) {
    return QUARN_GUARDED(nullptr, false, [&] {
        if (!mayQueue(*this, source, destination, true)) return true;
        cfgEntry entry;
        takeFileFacts(*this, source, entry);
        entry.order = ++m_cfgOrder;
        entry.mode = MODE_FILECOPY;
        entry.algorithm = 1;
        entry.source = source;
        entry.destination = destination;
        entry.hash = listDigests().getHashFromFile(source);
        entry.hashKind = 1;
        entry.partNum = static_cast<uint16_t>(GetPartNum(destination));
        m_cfgEntries.push_back(entry);
        return true;
    });
}

short GetPartNum(std::string destination) {
    if (destination.empty()) return 0;
    const std::string first = destination.substr(0, destination.find(RecordSep));
    return static_cast<short>(std::strtol(first.c_str(), nullptr, 10));
}
