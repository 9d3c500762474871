// Steps of the drop-box staging that the secure-update variant shares with
// the staging drivers.
#pragma once

#include <string>

class secureQuarn;

namespace staging {

/// The smallest drop box on ESXi, which shows smaller volumes unreliably.
const unsigned kEsxiDropBox = 0x2000000;

/// On ESXi a size below 32 MiB becomes 32 MiB (logged).
void raiseForEsxi(const secureQuarn& store, unsigned& size);

/// Writes the control file into the drop box's root (DynMountPoint); the
/// path is left in targetFilePath.
void writeControlFile(const std::string& document, const char* name);

}  // namespace staging
