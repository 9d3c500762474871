// A small program that uses the IPMI library the way the flash-store layer
// does, for runs in the simulated server: initialise with the caller's retry
// configuration, send each request given as hexadecimal bytes on the command
// line ("30ad0000"), print each result and reply, release, destroy.
#include "TRQIPMIInterfaceImpl.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool parseHex(const char* text, _TRQIPMICommandData& record) {
    size_t length = std::strlen(text);
    if (length % 2 != 0 || length / 2 > TRQIPMI_MAX_BUFFER_LENGTH) return false;
    for (size_t i = 0; i < length / 2; ++i) {
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        char* end = nullptr;
        record.RequestBufferData[i] = static_cast<uint8_t>(std::strtoul(pair, &end, 16));
        if (*end != '\0') return false;
    }
    record.RequestBufferLength = static_cast<uint32_t>(length / 2);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const _TRQIPMIConfiguration configuration = {60, 5, 5, 50, 0, 0};
    TRQIPMIInterfaceImpl* library = new TRQIPMIInterfaceImpl();
    std::printf("initialize: 0x%x\n", library->Initialize(&configuration));
    _TRQIPMICommandData record;
    for (int i = 1; i < argc; ++i) {
        std::memset(&record, 0, sizeof record);
        if (!parseHex(argv[i], record)) {
            std::printf("request %s: not hexadecimal bytes\n", argv[i]);
            continue;
        }
        record.ResponseBufferLength = TRQIPMI_MAX_BUFFER_LENGTH;
        unsigned result = library->IPMIRequest(&record);
        std::printf("request %s: 0x%x", argv[i], result);
        if (result == 0) {
            std::printf(" reply");
            for (uint32_t j = 0; j < record.ResponseBufferLength && j < TRQIPMI_MAX_BUFFER_LENGTH; ++j)
                std::printf(" %02x", record.ResponseBufferData[j]);
        }
        std::printf("\n");
    }
    std::printf("release: %d\n", library->Release() ? 1 : 0);
    delete library;
    return 0;
}
