// The rollback step and the stage-and-update commands with the management
// controller's answers from the fuzzer: the wrapper's start-up, the ZC wait,
// the probe and hash-method query, then the hash transfer, the status poll,
// the stage command and the virtual AC reset; requests beyond the fuzzer's
// answers get the simulated flash store's own.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>

#include "FlashStoreSim.h"
#include "FuzzSupport.h"
#include "IpmiReplies.h"
#include "QuarnIPMI.h"
#include "QuarnProcessState.h"
#include "SimIpmiController.h"
#include "SimIpmiDevice.h"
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
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarntest::forgetQuarnProcessState();
    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device(bmc);
    ipmisim::FlashStoreSim store(bmc);
    store.setStaticSlot(0, "QRN001");
    store.setStaticSlot(2, "QRN022");
    fuzzsupport::ReplyStream replies(data, size);
    uint8_t selector = 0;
    std::string bytes;
    for (unsigned steps = 0; steps < kMaxSteps && replies.next(selector, bytes); ++steps)
        bmc.script(fuzzsupport::ipmiStepOf(selector, bytes));
    os::setDeviceIo(&device);
    try {
        UpdRollbackWrapper rollback;
        exercise(rollback);
    } catch (unsigned char) {
        // A wrapper that cannot start throws its code; the base is gone again.
    }
    os::setDeviceIo(nullptr);
    if (pTRQIPMILibHandle != nullptr) std::abort();  // the library left started
    if (device.openCount() != 0) std::abort();       // the device left open
    return 0;
}
