/*
 * Attaches a row's partition, queries its file system and detaches it again, throwing
 * PIVR_ATTACHFAILED when attaching or detaching fails.
 */
#include <sys/vfs.h>

#include "OsServices.h"
#include "QuarnPartInfo.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

void secureQuarn::LxGetVolNameInfo(unsigned short row, const char*) {
    if (!AttachQuarnPartition(row)) throw PIVR_ATTACHFAILED;
    // What the file system reports is not used.
    struct statfs info;
    // The bound protects the table access; a row beyond it skips only the query.
    if (row < QUARN_PART_ROWS) ::statfs(os::files().resolve(RHatPartDir + quarnPartInfo[row].partName).c_str(), &info);
    if (!DetachQuarnPartition(row)) throw PIVR_ATTACHFAILED;
}
