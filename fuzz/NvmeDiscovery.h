// What the records of fuzz_nvme_discovery stand for, shared by the target
// and its seed generator. Direct discovery reads, in its own order: the /dev
// listing (one record), sysfs files (one record each) and admin-command
// replies (one record each).
#pragma once

#include <cstdint>

#include "OsServices.h"

namespace nvmefuzz {

/// Listing and sysfs records: the selector's bit 0 makes the listing
/// command fail to start, or the file missing.
constexpr uint8_t kMissing = 1;

/// Admin-command records: selector bits 0-1 say how the command ends, bits
/// 2-7 give the NVMe status or completion result it ends with.
enum ReplyKind : uint8_t {
    kStatusZero = 0,    ///< the reply's bytes, status 0
    kNvmeStatus = 1,    ///< the reply's bytes, status (bits 2-7) + 1
    kIoctlFails = 2,    ///< the ioctl fails (EIO)
    kWithResult = 3,    ///< the reply's bytes, status 0, result bits 2-7
};

/// Runs direct discovery with the three services in place (the previous
/// ones back afterwards), aborts unless both result documents of its records
/// are well-formed, and deletes the records.
void discoverOn(os::IDeviceIo& io, os::IShell& shell, os::IFiles& files);

}  // namespace nvmefuzz
