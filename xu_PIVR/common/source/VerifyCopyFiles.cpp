// The older method's last step: every file the controller copied into the
// target partition is read back through a read-only mount and compared with
// the digest queued for it.
#include <stdexcept>

#include "DropBoxFiles.h"
#include "MD5Wrapper.h"
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/VerifyCopyFiles";
}

bool secureQuarn::VerifyCopyFiles() {
    static md5wrapper md5;
    std::string partition;
    return QUARN_GUARDED("Verification failed.", false, [&] {
        // Every entry of the rollback step's lists lies in the first one's partition.
        const uint16_t row = m_cfgEntries.at(0).partNum;
        if (row >= QUARN_PART_ROWS) throw std::out_of_range("no partition row " + std::to_string(row));
        partition = quarnPartInfo[row].partName;
        if (!AttachQuarnPartition(partition)) {
            QUARN_LOG("Attach partition failed");
            throw PIVR_ATTACHFAILED;
        }
        QUARN_LOG("AttachPartition succeeded");
        std::string mount;
        if (!getPartDrive(partition, &mount)) {
            QUARN_LOG("Dynamic Partition Mount Point NOT found");
            throw PIVR_MOUNTFAILED;
        }
        QUARN_LOG("Dynamic Partition Mount Point found");
        QUARN_LOG(mount);
        for (const cfgEntry& entry : m_cfgEntries) {
            if (entry.mode != MODE_FILECOPY && entry.mode != MODE_FILEAPPEND) continue;
            QUARN_LOG("Constructing the target file name");
            const std::string rel = dropBoxPathOf(entry.destination);
            const std::string path = mount + rel;
            // A path that would leave the mount is never read.
            const std::string host = hostPathInMount(mount, rel);
            const std::string digest = host.empty() ? unreadableDigest : md5.getHashFromFile(host);
            QUARN_LOG("Verifying: ");
            QUARN_LOG(path);
            if (digestsMatch(entry.hash, digest)) {
                QUARN_LOG("Verify Successful");
                continue;
            }
            QUARN_LOG("File: " + path + "Target File Hash: " + digest + ", Payload File Hash: " + entry.hash);
            QUARN_LOG("The file copied to the quarn did not match the original file.");
            throw PIVR_VERIFYFAILED;
        }
        m_copyVerified = true;
        if (!DetachQuarnPartition(partition)) {
            QUARN_LOG("DetachPartition failed");
            throw PIVR_DETACHFAILED;
        }
        QUARN_LOG("DetachPartition succeeded");
        QUARN_LOG("VerifyCopyFiles Succeeded");
        return true;
    }, [&](PIVRErrorCode code) {
        if (code == PIVR_MOUNTFAILED || code == PIVR_VERIFYFAILED) DetachQuarnPartition(partition);
        passOnUsbPolicy(code, QUARN_SITE);
    });
}
