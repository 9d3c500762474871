// The rollback step and the stage-and-update commands with the management
// controller's answers from the fuzzer: the wrapper's start-up, the ZC wait,
// the probe and hash-method query, then the hash transfer, the status poll,
// the stage command and the virtual AC reset; requests beyond the fuzzer's
// answers get the simulated flash store's own.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "FuzzedFlashStore.h"
#include "UpdRollbackWrapper.h"

namespace {

const unsigned kMaxSteps = 128;

// The codes the stage command may leave when it fails.
bool stageFailureCode(unsigned char code) {
    return code == PIVR_NOSESSION || code == PIVR_STAGEFAILED || code == PIVR_STAGENOTSUPPORTED ||
           code == PIVR_VARNIKUPDATEREQUIRED || code == PIVR_QUARNDISABLED || code == PIVR_INTERNALERROR;
}

void exercise(UpdRollbackWrapper& rollback) {
    std::string errorText;
    const int result = rollback.doRollbackAndUpdate({"payload/fw.bin"}, nullptr, nullptr, true, errorText, false,
                                                    false, std::string());
    if (result < -1 || result > 255) std::abort();
    if (rollback.m_rollbackMethod < 0 || rollback.m_rollbackMethod > 2) std::abort();
    const int zc = rollback.pollForZCStatus();
    if (zc < -1 || zc > 5) std::abort();
    const digestType digest = rollback.QuerySupportedSecurtyMethod();
    if (digest != DIGEST_MD5 && digest != DIGEST_SHA256 && digest != DIGEST_GPG) std::abort();
    rollback.SecureQuarnCopyGenRomPlus(rollback.m_sessionHandle, std::string(64, 'a'), digest);
    const int polled = rollback.pollForStatus();
    if (polled < -1 || polled > 1) std::abort();
    if (!rollback.sendIPMICommandToStageAndUpdate(false, digest) && !stageFailureCode(rollback.getPIVRError()))
        std::abort();
    rollback.StagevACResetRequestSIPMI();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::prepareFlashStoreProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::FuzzedFlashStore controller(data, size, kMaxSteps);
    try {
        UpdRollbackWrapper rollback;
        exercise(rollback);
    } catch (unsigned char) {
        // A wrapper that cannot start throws its code; the base is gone again.
    }
    return 0;
}
