// The simulated management controller answering the IPMI library with the
// fuzzer's replies: per request what happens to it (answered, silent, send
// refused, a late reply first, waits, failed polls and receives) and the
// reply's completion code and data, of any length.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "IpmiReplies.h"
#include "SimIpmiController.h"
#include "SimIpmiDevice.h"
#include "TRQIPMIInterfaceImpl.h"
#include "TRQIPMISessionHandler.h"

namespace {

// Requests a caller of the library sends: Get Device ID and two vendor ones.
const uint8_t kRequests[][4] = {{0x06, 0x01, 0, 0}, {0x30, 0xAD, 0x00, 0x00}, {0x2E, 0x80, 0x57, 0x01}};
const unsigned kRequestLengths[] = {2, 4, 4};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::forgetSystemCalls();
    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device(bmc);
    fuzzsupport::ReplyStream replies(data, size);
    uint8_t selector = 0;
    std::string bytes;
    unsigned steps = 0;
    while (steps < 32 && replies.next(selector, bytes)) {
        bmc.script(fuzzsupport::ipmiStepOf(selector, bytes));
        ++steps;
    }
    os::setDeviceIo(&device);
    {
        TRQIPMIInterfaceImpl lib;
        const _TRQIPMIConfiguration config{60, 3, 3, 50, 0xFFFFFFFF, 0};
        if (lib.Initialize(&config) == TRQIPMI_STATUS_SUCCESS) {
            for (unsigned i = 0; i < steps && i < 8; ++i) {
                _TRQIPMICommandData record;
                std::memset(&record, 0, sizeof record);
                const unsigned which = i % 3;
                std::memcpy(record.RequestBufferData, kRequests[which], kRequestLengths[which]);
                record.RequestBufferLength = kRequestLengths[which];
                if (lib.IPMIRequest(&record) == TRQIPMI_STATUS_SUCCESS &&
                    record.ResponseBufferLength > TRQIPMI_MAX_BUFFER_LENGTH)
                    std::abort();  // a length past the reply buffer
            }
        }
        lib.Release();
    }
    TRQIPMISessionHandler::DestroyInstance();
    os::setDeviceIo(nullptr);
    if (device.openCount() != 0) std::abort();  // the device left open
    return 0;
}
