#include "QuarnPartInfo.h"

#include <cstdio>

#include "PIVRErrorCode.h"
#include "QuarnLog.h"

partInfoEntry quarnPartInfo[QUARN_PART_ROWS];
partInfoEntry quarnDynPartInfo[QUARN_PART_ROWS];

namespace {

struct NamedRow {
    unsigned row;
    const char* label;
    uint16_t sizeMiB;
    uint32_t type;
};

// The partitions the controller is known to carry; every other row is
// reserved.
const NamedRow kNamedRows[] = {
    {1, "UEFI", 25, 1},          {2, "Service_Diags", 15, 2},    {3, "YRL", 100, 3},
    {4, "Online_Diags", 35, 1},  {5, "WinPE", 200, 1},           {21, "DriverStore", 150, 1},
    {22, "FirmwareImages", 160, 1}, {23, "ZenquilLog", 2, 1},
};

// The values follow the field order of partInfoEntry, so a field added or moved there must be
// matched here.
partInfoEntry emptyRow() {
    return partInfoEntry{0, "", 0, 0, "", 0, 0, "", "", 0, 0, 0, 0, 0, 0};
}

// Fills both tables before main runs.
struct TableBuilder {
    TableBuilder() {
        for (unsigned row = 0; row < QUARN_PART_ROWS; ++row) {
            quarnDynPartInfo[row] = emptyRow();
            partInfoEntry& e = quarnPartInfo[row];
            e = emptyRow();
            e.partIndex = static_cast<uint16_t>(row);
            e.partLabel = "Reserved";
            e.partWord = 1;
            e.partGeneration = "N/A";
            e.partFlagLow = row <= 20 ? 1 : 0;
            char name[8];
            // Three digits cover rows up to 256, so "QRN256" and its terminator fit the eight
            // bytes.
            std::snprintf(name, sizeof name, "QRN%03u", row);
            e.partName = row == 0 ? "SECUPD" : name;
        }
        for (const NamedRow& n : kNamedRows) {
            partInfoEntry& e = quarnPartInfo[n.row];
            e.partLabel = n.label;
            e.partSizeMiB = n.sizeMiB;
            e.partType = n.type;
            e.partGeneration = "GenWix";
            // Widened before the shift, since sizes from 4096 MiB would not fit 32 bits; 160 MiB
            // gives 167772160 bytes.
            e.partSizeBytes = static_cast<uint64_t>(n.sizeMiB) << 20;
        }
    }
};

// Must stay below both tables: objects of one source file are constructed in order of definition,
// and the builder assigns to their strings.
const TableBuilder gBuilder;

}  // namespace

partInfoEntry& presentQuarnRow(unsigned short row, const CLogSite& site) {
    if (row >= QUARN_PART_ROWS) {
        logQuarnMsg(site, "Invalid Quarn partition specfied");
        throw PIVR_INVALIDPARTITION;
    }
    if (quarnPartInfo[row].partPresent == 0) {
        logQuarnMsg(site, "Quarn partition is not present.");
        throw PIVR_INVALIDPARTITION;
    }
    return quarnPartInfo[row];
}
