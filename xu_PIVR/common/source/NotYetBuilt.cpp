// Stand-ins for operations whose own files come later: each stores the
// internal error, logs that it is missing and fails.
#include "QuarnLog.h"
#include "SecureQuarn.h"

// --- neighbours of the package file list ---------------------------------------
namespace {
const char* const kFileListStandIns = "xu_PIVR/common/source/NotYetBuilt";

bool fileListStandIn(secureQuarn& store, const char* name) {
    logQuarnMsg(kFileListStandIns, __LINE__, std::string(name) + " not built");
    store.storeErrorInfo(PIVR_INTERNALERROR);
    return false;
}
}  // namespace

bool secureQuarn::AttachAndCompare(bool& sameVersion) {
    sameVersion = false;
    return fileListStandIn(*this, "AttachAndCompare");
}

bool secureQuarn::copyPayloadtoDynamicPartition() {
    return fileListStandIn(*this, "copyPayloadtoDynamicPartition");
}
// --- end of the neighbours of the package file list ------------------------------
