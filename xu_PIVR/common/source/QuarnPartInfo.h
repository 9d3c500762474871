// The program's fixed knowledge of the flash-store partitions: row 0 the
// drop box "SECUPD", rows 1 to 256 the static partitions "QRN001" to
// "QRN256", with the run-time fields the partition queries fill.
#pragma once

#include <cstdint>
#include <string>

#include "Logger.h"

struct partInfoEntry {
    uint16_t partIndex;         ///< the row number
    std::string partLabel;
    uint32_t partWord;
    uint16_t partSizeMiB;
    std::string partName;       ///< the name that is mounted and looked for
    uint32_t partType;
    uint8_t partFlagLow;
    std::string partGeneration;
    std::string partMountDir;   ///< run time: mount directory while attached
    uint16_t partBitMap;        ///< run time: the slot bit, in wire order
    uint8_t partPresent;        ///< run time: 1 once the controller reported the partition
    uint64_t partSizeBytes;
    uint64_t partSpareA;
    uint64_t partSpareB;
    uint16_t partSpareC;
};

/// Rows of both tables: 0 to 256.
const unsigned QUARN_PART_ROWS = 257;

extern partInfoEntry quarnPartInfo[QUARN_PART_ROWS];
/// The same shape, empty; nothing reads or writes it.
extern partInfoEntry quarnDynPartInfo[QUARN_PART_ROWS];

/// The row of a static partition the controller reported; otherwise logs
/// why under the caller's site ("Invalid Quarn partition specfied", "Quarn partition is
/// not present.") and raises PIVR_INVALIDPARTITION. The by-row attach and
/// detach begin with it.
partInfoEntry& presentQuarnRow(unsigned short row, const CLogSite& site);
