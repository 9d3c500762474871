// Stand-ins for the staging operations that are not built yet. Each fails
// the way the flash-store operations fail (last error PIVR_INTERNALERROR,
// its failure value) so that a rollback attempt ends cleanly; whoever builds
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

bool secureQuarn::StartCopyFile() { return notBuilt(*this, "StartCopyFile", false); }

bool secureQuarn::EndCopyFile() { return notBuilt(*this, "EndCopyFile", false); }

bool secureQuarn::CompleteCopyFile() { return notBuilt(*this, "CompleteCopyFile", false); }

bool secureQuarn::CompleteCopyFileGenRomPlus(digestType) {
    return notBuilt(*this, "CompleteCopyFileGenRomPlus", false);
}

bool secureQuarn::deleteDynamicPartition() { return notBuilt(*this, "deleteDynamicPartition", false); }

int UpdRollbackWrapper::addPayloadandPackageFiles(std::list<std::string>, bool, bool, std::string, digestType) {
    return notBuilt(*this, "addPayloadandPackageFiles", kFailedByte);
}

int UpdRollbackWrapper::addPayloadFiles(std::list<std::string>, bool, bool, std::string) {
    return notBuilt(*this, "addPayloadFiles", kFailedByte);
}

int UpdRollbackWrapper::createComponentIdFile(std::string, std::string, std::string) {
    return notBuilt(*this, "createComponentIdFile", kFailedByte);
}

int UpdRollbackWrapper::createSSIBUpdateFile(std::string, std::string, std::string) {
    return notBuilt(*this, "createSSIBUpdateFile", kFailedByte);
}
