// The simulated management controller with its flash store for the targets
// that drive the flash-store object: the fuzzer's replies answer the first
// requests, the store answers the rest.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "FlashStoreSim.h"
#include "FuzzSupport.h"
#include "IpmiReplies.h"
#include "OsServices.h"
#include "QuarnIPMI.h"
#include "QuarnProcessState.h"
#include "SimIpmiController.h"
#include "SimIpmiDevice.h"

namespace fuzzsupport {

/// Once per process: the quiet system and logs, and the sample package.xml
/// in the working directory (the flash-store object reads its component id).
inline void prepareFlashStoreProcess() {
    quietSystem();
    quietLogs();
    writeFile("package.xml", kSamplePackage);
}

/// A fresh process state, then the controller with QRN001 and QRN022 as the
/// IPMI device while it lives, the first maxSteps requests scripted from the
/// input. At its end the IPMI library must be released and the device
/// closed.
class FuzzedFlashStore {
public:
    FuzzedFlashStore(const uint8_t* data, size_t size, unsigned maxSteps) {
        forgetSystemCalls();
        quarntest::forgetQuarnProcessState();
        store.setStaticSlot(0, "QRN001");
        store.setStaticSlot(2, "QRN022");
        ReplyStream replies(data, size);
        uint8_t selector = 0;
        std::string bytes;
        for (unsigned steps = 0; steps < maxSteps && replies.next(selector, bytes); ++steps)
            bmc.script(ipmiStepOf(selector, bytes));
        os::setDeviceIo(&device);
    }
    ~FuzzedFlashStore() {
        os::setDeviceIo(nullptr);
        if (pTRQIPMILibHandle != nullptr) std::abort();  // the library left started
        if (device.openCount() != 0) std::abort();       // the device left open
    }
    FuzzedFlashStore(const FuzzedFlashStore&) = delete;
    FuzzedFlashStore& operator=(const FuzzedFlashStore&) = delete;

    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device{bmc};
    usbdisksim::FlashStoreSim store{bmc};
};

}  // namespace fuzzsupport
