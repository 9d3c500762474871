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

#include "FuzzedFlashStore.h"
#include "QuarnPartInfo.h"
#include "SecureQuarn.h"

namespace {

const unsigned kMaxSteps = 96;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::prepareFlashStoreProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        fuzzsupport::FuzzedFlashStore controller(data, size, kMaxSteps);
        secureQuarn quarn;
        quarn.secureQuarnInit();
        // The record never holds more than a session's worth of state.
        if (quarn.m_sessionHandle.sessActive > 1) std::abort();
    }
    for (const partInfoEntry& row : quarnPartInfo)
        if (row.partPresent > 1) std::abort();
    return 0;
}
