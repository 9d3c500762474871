// The flash-store object's start-up and shut-down with the management
// controller's answers from the fuzzer: per request what happens to it and
// the reply's completion code and data, of any length (partition names,
// slot bitmaps, session handles, generation and store bytes, pending
// statuses); requests beyond the fuzzer's answers get the simulated flash
// store's own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FlashStoreSim.h"
#include "FuzzSupport.h"
#include "IpmiReplies.h"
#include "QuarnIPMI.h"
#include "QuarnPartInfo.h"
#include "QuarnProcessState.h"
#include "SecureQuarn.h"
#include "SimIpmiController.h"
#include "SimIpmiDevice.h"

namespace {

const unsigned kMaxSteps = 96;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    // The recovery-state check reads the component id.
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
    {
        secureQuarn quarn;
        quarn.secureQuarnInit();
        // The record never holds more than a session's worth of state.
        if (quarn.m_sessionHandle.sessActive > 1) std::abort();
    }
    os::setDeviceIo(nullptr);
    if (pTRQIPMILibHandle != nullptr) std::abort();  // the library left started
    if (device.openCount() != 0) std::abort();       // the device left open
    for (const partInfoEntry& row : quarnPartInfo)
        if (row.partPresent > 1) std::abort();
    return 0;
}
