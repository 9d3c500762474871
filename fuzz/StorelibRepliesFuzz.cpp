// A storelib library whose every reply (return code and the bytes it writes
// into the command's data buffer) is the fuzzer's, loaded through the
// loader seam and driven through the storelib loader.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "LORPStoreLibTalker.h"
#include "OsServices.h"
#include "StoreLibTypes.h"

namespace {

fuzzsupport::ReplyStream* g_replies = nullptr;

// Selector of a reply: 0 is success, any other value one of the library's
// codes (or the value itself).
uint32_t replyCode(uint8_t selector) {
    static const uint32_t kCodes[] = {SL_SUCCESS, SL_ERR_LIB_NOT_LOADED, SL_ERR_INVALID_CTRL, SL_ERR_PD_NOT_IN_LD,
                                      SL_ERR_NO_CTRL_LIST};
    const size_t n = sizeof kCodes / sizeof kCodes[0];
    return selector < n ? kCodes[selector] : selector;
}

uint32_t fuzzEntry(_SL_LIB_CMD_PARAM_T* cmd) {
    uint8_t selector = 0;
    std::string bytes;
    if (g_replies == nullptr || !g_replies->next(selector, bytes)) return SL_ERR_INVALID_CTRL;
    if (cmd->dataSize > 0 && cmd->pData == nullptr) std::abort();
    if (cmd->pData != nullptr) std::memcpy(cmd->pData, bytes.data(), std::min<size_t>(bytes.size(), cmd->dataSize));
    return replyCode(selector);
}

// Every library loads and offers the one entry function.
class FuzzLoader : public os::ILoader {
public:
    void* open(const char*, int) override {
        ++m_open;
        return &m_open;
    }
    void* symbol(void*, const char*) override { return reinterpret_cast<void*>(&fuzzEntry); }
    int close(void*) override {
        --m_open;
        return 0;
    }
    int openHandles() const { return m_open; }

private:
    int m_open = 0;
};

void talk(LORPStoreLibTalker& talker) {
    _SL_CTRL_LIST_T list;
    std::memset(&list, 0, sizeof list);
    if (talker.ProcessLibCommand(SL_CMD_TYPE_LIBRARY, SL_INIT_LIB, 0, nullptr, &list, sizeof list, 0) != SL_SUCCESS)
        return;
    const unsigned count = std::min<unsigned>(list.count, 4);
    for (unsigned i = 0; i < count; ++i) {
        uint8_t* page = nullptr;
        uint16_t length = 0;
        if (talker.ReceiveDiagnosticResult(list.ctrlIds[i], 0, 0x01, page, length) == SL_SUCCESS) delete[] page;
        uint8_t inquiry[96] = {0};
        uint8_t sense[SL_SCSI_SENSE_LEN] = {0};
        const uint8_t cdb[6] = {0x12, 0, 0, 0, sizeof inquiry, 0};
        talker.SCSIPassThrough(list.ctrlIds[i], 1, cdb, sizeof cdb, inquiry, sizeof inquiry, sense, SL_DIR_FROM_DRIVE);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::scratchWorkingDir();
    fuzzsupport::quietSystem();
    fuzzsupport::logToNowhere();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::ReplyStream replies(data, size);
    g_replies = &replies;
    FuzzLoader loader;
    os::setLoader(&loader);
    {
        LORPStoreLibTalker talker;
        talk(talker);
    }
    if (loader.openHandles() != 0) std::abort();  // a library left loaded
    os::setLoader(nullptr);
    g_replies = nullptr;
    return 0;
}
