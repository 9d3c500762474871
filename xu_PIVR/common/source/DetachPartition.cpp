#include <cctype>

#include "OSTypes.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DetachPartition";

const unsigned char kDetachPartitions = 0x06;
const size_t kLookupLimit = 1024;
const int kRescanTries = 5;

// The two characters after the first label in text; empty without the label.
std::string fieldAfter(const std::string& text, const std::string& label, size_t skip) {
    size_t at = text.find(label);
    if (at == std::string::npos) return std::string();
    // The skip counts from the start of the label, so it includes the label's own length: "Id: 05"
    // with 4 gives "05".
    at += skip;
    return at < text.size() ? text.substr(at, 2) : std::string();
}

// A field cut from /proc/scsi/scsi goes into a command only as a number
// (the kernel pads the host number with a blank).
bool isNumberField(const std::string& field) {
    // Only trailing blanks are dropped: "2 " passes, while " 2" and a field of blanks fail.
    size_t end = field.find_last_not_of(' ');
    if (end == std::string::npos) return false;
    for (size_t i = 0; i <= end; ++i)
        if (!std::isdigit(static_cast<unsigned char>(field[i]))) return false;
    return true;
}

// The disk's SCSI address on an ESX 3 host, from the line before the one
// naming the pattern; the removal of that entry.
void removeScsiEntry(const std::string& pattern, const std::string& partName) {
    std::string found;
    // The sed script holds the previous line and prints it when the current one matches, because
    // the address stands on the line above the one with the name.
    os::shell().capture("/bin/cat /proc/scsi/scsi | /bin/sed -n '/" + pattern + "/{g;1!p;};h'", found);
    found = found.substr(0, kLookupLimit);
    if (found.empty()) return;
    QUARN_LOG("HBTL (" + partName + " ): " + found);
    // "Host: scsiN": the host number begins ten characters after the label.
    const std::string host = fieldAfter(found, "Host: ", 10);
    // From "Host: scsi2 Channel: 00 Id: 01 Lun: 00" the fields are "2 ", "00", "01" and "00".
    const std::string channel = fieldAfter(found, "Channel: ", 9);
    const std::string id = fieldAfter(found, "Id: ", 4);
    const std::string lun = fieldAfter(found, "Lun: ", 5);
    QUARN_LOG("HBTL (" + host + ", " + channel + ", " + id + ", " + lun + ")");
    if (!isNumberField(host) || !isNumberField(channel) || !isNumberField(id) || !isNumberField(lun)) return;
    os::shell().system("echo \"scsi remove-single-entry " + host + " " + channel + " " + id + " " + lun +
                       "\" > /proc/scsi/scsi");
}

}  // namespace

bool secureQuarn::DetachPartition(unsigned short staticMask, unsigned short dynMask, unsigned short row,
                                  bool logErrors) {
    try {
        clearWithSessionHandle(IPMIReqBuf, m_sessionHandle.sessHandle);
        if (!IsSessionActive()) {
            QUARN_LOG("DetachPartition called with NO active session");
            throw PIVR_NOSESSION;
        }
        if (staticMask != 0) {
            if (row >= QUARN_PART_ROWS) {
                QUARN_LOG("Invalid partition Id specfied");
                throw PIVR_INVALIDPARTITION;
            }
            // Unmounting comes before the controller takes the disk away. A failure is only
            // logged, and the detach request is still sent.
            if (!unmountStatPartition(quarnPartInfo[row].partName))
                QUARN_LOG("umountStatPartition volumeLabel NOT found");
        }
        if (dynMask != 0 && !unmountDynPartition()) QUARN_LOG("umountDynPartition failed.");
        IPMIReqBuf.RequestBufferData[5] = static_cast<uint8_t>(staticMask & 0xFF);
        IPMIReqBuf.RequestBufferData[6] = static_cast<uint8_t>(staticMask >> 8);
        IPMIReqBuf.RequestBufferData[9] = static_cast<uint8_t>(dynMask & 0xFF);
        IPMIReqBuf.RequestBufferData[10] = static_cast<uint8_t>(dynMask >> 8);
        if (IPMIRequest(kDetachPartitions, &IPMIReqBuf, 13, 7) != 0) {
            // The flag silences this line and the one in the PIVRErrorCode handler; the error code
            // is stored either way.
            if (logErrors) QUARN_LOG("DetachPartitions IPMI Request failed");
            throw PIVR_DETACHFAILED;
        }
        QUARN_LOG("DetachPartitions IPMI Request succeeded");
        // The session record keeps its bitmaps in natural order.
        m_sessionHandle.statBitMap &= static_cast<uint16_t>(~swapBytes(staticMask));
        // The row is tested again because the check above runs only for a static mask. A dynamic
        // detach with row 0 also clears that row's directory.
        if (row < QUARN_PART_ROWS) quarnPartInfo[row].partMountDir.clear();
        QUARN_LOG("DetachPartition succeeded");
        ESX_RemoveEntries(staticMask, dynMask, row);
        CleanMountedPartition();
        return true;
    } catch (PIVRErrorCode code) {
        storeErrorInfo(code);
        if (logErrors) QUARN_LOG("DetachPartition failed");
    } catch (...) {
        QUARN_LOG("DetachPartition failed");
        QUARN_LOG("PIVR internal error");
        storeErrorInfo(PIVR_INTERNALERROR);
    }
    return false;
}

// The bytes 0x00, 0xFF go out for each mask, and row 1 is the one whose static partition is
// unmounted on the host.
void secureQuarn::DetachAll() { DetachPartition(0xFF00, 0xFF00, 1, false); }

void secureQuarn::detachStaticLeftAttached() {
    for (unsigned row = 1; row < QUARN_PART_ROWS; ++row)
        if (!quarnPartInfo[row].partMountDir.empty()) DetachQuarnPartition(static_cast<unsigned short>(row));
}

void secureQuarn::ESX_RemoveEntries(unsigned short staticMask, unsigned short dynMask, unsigned short row) {
    const std::string partName = row < QUARN_PART_ROWS ? quarnPartInfo[row].partName : std::string();
    if (m_osType == ESX) {
        QUARN_LOG("Removing " + partName + " from /proc/scsi/scsi");
        // A static mask takes precedence: with both masks set, only the entry of the row's
        // partition is looked up.
        const std::string pattern = staticMask != 0 ? partName : dynMask != 0 ? dynDriveName : std::string();
        removeScsiEntry(pattern, partName);
    } else if (m_osType == ESX4) {
        // uniq drops repeated adapter names only where they are adjacent, so each run of equal
        // names gives one rescan.
        os::shell().system(
            "for i in `/usr/sbin/esxcfg-scsidevs -A | /bin/awk '{print $1}' | uniq` ; "
            "do /usr/sbin/esxcfg-rescan $i > /dev/null 2>&1 ; done");
    }
    QUARN_LOG("done");
}

void secureQuarn::CleanMountedPartition() {
    if (m_osType != ESXi) return;
    for (int attempt = 0; attempt < kRescanTries; ++attempt) {
        QUARN_LOG("Running Rescan command to remove stale folder name : Try");
        // A rescan that works is followed by a search for the drive name; a non-zero status there
        // counts as the name being gone and ends the loop. Otherwise it waits two seconds and
        // tries again, five times at most, and the caller is not told when the name remains.
        if (os::shell().system(ESXi_RESCAN_COMMAND) != 0) {
            QUARN_LOG("Rescan Failed.");
        } else if (os::shell().system(ESXi_LIST_MOUNTED_DEVICES + dynDriveName + " > /dev/null 2>&1") != 0) {
            QUARN_LOG("SECUPD Removed");
            break;
        }
        CPlatformLayer::Sleep(2);
    }
    QUARN_LOG("Leaving CleanMountedPartition");
}
