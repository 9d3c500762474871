// Stand-ins for operations whose own files come later: each stores the
// internal error, logs that it is missing and fails, the way the flash-store
// operations fail, so that a rollback attempt ends cleanly. Whoever builds
// one removes its stand-in here.
#include "QuarnLog.h"
#include "UpdRollbackWrapper.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/NotYetBuilt";

template <class Result>
Result notBuilt(secureQuarn& store, const char* name, Result failure) {
    QUARN_LOG(std::string(name) + " not built");
    store.storeErrorInfo(PIVR_INTERNALERROR);
    return failure;
}

const int kFailedByte = PIVR_INTERNALERROR;
}  // namespace

// --- neighbours of the package file list ---------------------------------------
bool secureQuarn::copyPayloadtoDynamicPartition() { return notBuilt(*this, "copyPayloadtoDynamicPartition", false); }

// --- neighbours of the rollback step -------------------------------------------
bool secureQuarn::deleteDynamicPartition() { return notBuilt(*this, "deleteDynamicPartition", false); }

int UpdRollbackWrapper::createComponentIdFile(std::string, std::string, std::string) {
    return notBuilt(*this, "createComponentIdFile", kFailedByte);
}

int UpdRollbackWrapper::createSSIBUpdateFile(std::string, std::string, std::string) {
    return notBuilt(*this, "createSSIBUpdateFile", kFailedByte);
}
