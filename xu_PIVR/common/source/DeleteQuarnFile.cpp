/*
 * Queues the deletion of a flash-store file as an entry with the next order number and MD5 as
 * algorithm; nothing is deleted here.
 */
#include "QuarnConvention.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/DeleteQuarnFile";
}

bool secureQuarn::DeleteQuarnFile(std::string path) {
    return QUARN_GUARDED(nullptr, false, [&] {
        cfgEntry entry;
        entry.order = ++m_cfgOrder;
        entry.mode = MODE_FILEDELETE;
        entry.algorithm = 1;
        entry.destination = path;
        entry.partNum = partitionOfPath(path);
        m_cfgEntries.push_back(entry);
        return true;
    });
}
