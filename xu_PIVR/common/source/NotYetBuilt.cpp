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
}  // namespace

// --- neighbours of the package file list ---------------------------------------
bool secureQuarn::AttachAndCompare(bool& sameVersion) {
    sameVersion = false;
    return notBuilt(*this, "AttachAndCompare", false);
}
