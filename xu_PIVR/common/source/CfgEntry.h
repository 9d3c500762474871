// One queued file operation of the controller's control file, its operation
// and the hash method agreed with the controller.
#pragma once

#include <cstdint>
#include <string>

/// The operation of a queued entry; the control file's Mode text is the
/// name in lower case without the prefix.
enum exmlMode {
    MODE_FILECOPY = 1,
    MODE_DIRCOPY = 2,
    MODE_FILEMOVE = 3,
    MODE_DIRMOVE = 4,
    MODE_FILEDELETE = 5,
    MODE_DIRDELETE = 6,
    MODE_FILEAPPEND = 7,
    MODE_DIRMAKE = 8,
    MODE_SSIB = 9,
    MODE_ZCL_UPDATE_RECORDS = 10,
    MODE_ZCL_UPDATE_ENTIRE_INVENTORY = 11,
    MODE_ZCL_QUERY_CURRENT_RECORDS = 12,
    MODE_ZCL_QUERY_HISTORY_RECORDS = 13,
    MODE_ZCL_QUERY_EVENT_RECORDS = 14,
    MODE_ZCL_QUERY_DEPENDENCY = 15,
    MODE_SIGNEDUNZIP = 16,
};

/// The hash method agreed with the controller (MD5 also when the question
/// failed; GPG: the controller checks a signature file instead).
enum digestType {
    DIGEST_MD5 = 1,
    DIGEST_SHA256 = 2,
    DIGEST_GPG = 3,
};

struct cfgEntry {
    int32_t order = 0;          ///< the control file's order attribute, 1-based
    exmlMode mode = MODE_FILECOPY;
    int32_t algorithm = 0;      ///< 0 SHA1, 1 MD5, 2 SHA256
    uint32_t reservedA = 0;     ///< always 0
    uint32_t fileMode = 0;      ///< mode bits of the source file
    uint64_t fileSize = 0;      ///< size of the source file in bytes
    uint32_t reservedB = 0;     ///< always 0
    uint64_t bytesCopied = 0;   ///< bytes of the source already written as chunks
    uint16_t partNum = 0;       ///< flash-store partition the operation addresses
    uint16_t chunkState = 0;    ///< low 6 bits 1 done, 2 splitting; above: next chunk index
    std::string source;         ///< host path of the source
    std::string destination;    ///< flash-store path, partition name first
    std::string hash;           ///< lower-case hexadecimal digest, empty when none
    bool omitDestination = false;  ///< the control file leaves out the Destination element
    uint32_t hashKind = 0;      ///< digest computed: 1 MD5, 2 SHA-256, 0 none
};

/// The MD5 text of a file that could not be read.
const char* const unreadableDigest = "-1";

/// True when a copy's digest equals the queued one, byte for byte; never when
/// either is the digest of an unreadable file.
inline bool digestsMatch(const std::string& queued, const std::string& copied) {
    return queued != unreadableDigest && copied != unreadableDigest && queued == copied;
}

/// The control file's Mode text of an operation; empty for a value outside 1 to 16.
const char* exmlModeText(exmlMode mode);
