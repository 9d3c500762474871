// Any bytes as the IPMI library's retry configuration "TRQIPMIConfig.xml"
// in the working directory, asked for every key the library reads.
#include <cstdint>

#include "FuzzSupport.h"
#include "TRQIPMIXMLConfig.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::writeFile("TRQIPMIConfig.xml", data, size);
    TRQIPMIXMLConfig config(TRQString("TRQIPMIConfig.xml", TRQString::TRQ_ENCODING_UTF8));
    config.Initialize();
    for (const char* key : {"RetryCount", "RetryInterval", "PollingCount", "PollingInterval"}) {
        int value = -1;
        config.GetConfigInt(TRQString(key, TRQString::TRQ_ENCODING_UTF8), &value);
    }
    (void)config.GetDefaultConfigNode();
    // The document outlives its reader on purpose; free it here.
    config.Release();
    return 0;
}
