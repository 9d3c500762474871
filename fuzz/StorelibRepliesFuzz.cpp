// Storelib libraries whose every reply (return code and the bytes left in
// the command's data buffer) is the fuzzer's, loaded through the loader
// seam, under the RAID back end's discovery and firmware update; both result
// documents of the drives must come out well-formed, and the identity texts
// taken from the drives' Identify data only printable ASCII within their
// fields' widths.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "FuzzSupport.h"
#include "NVMEZELTOAdapter.h"
#include "OsServices.h"
#include "PlatformFakes.h"
#include "StoreLibTypes.h"
#include "StorelibReplies.h"

namespace {

fuzzsupport::ReplyStream* g_replies = nullptr;

// Identify's model, serial and firmware fields: 40, 20 and 8 bytes.
constexpr size_t kModelWidth = 40, kSerialWidth = 20, kFirmwareWidth = 8;
const std::string kSerialPrefix = "Serial Number: ";

// An identity text as the documents carry it: printable ASCII only (no zero
// byte), no longer than its field.
void requireIdentityText(const std::string& text, size_t width) {
    if (text.size() > width) std::abort();
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7E) std::abort();
}

void requireIdentity(const CDeviceInfo& device) {
    requireIdentityText(device.getDeviceName(), kModelWidth);
    requireIdentityText(device.getVersion(), kFirmwareWidth);
    const std::string enumId = device.getEnumId();
    if (enumId.empty()) return;  // no Identify answered
    if (enumId.compare(0, kSerialPrefix.size(), kSerialPrefix) != 0) std::abort();
    requireIdentityText(enumId.substr(kSerialPrefix.size()), kSerialWidth);
}

uint32_t fuzzEntry(_SL_LIB_CMD_PARAM_T* cmd) {
    uint8_t selector = 0;
    std::string bytes;
    if (g_replies == nullptr || !g_replies->next(selector, bytes)) return SL_ERR_INVALID_CTRL;
    if (cmd->dataSize > 0 && cmd->pData == nullptr) std::abort();
    if (cmd->pData != nullptr) std::memcpy(cmd->pData, bytes.data(), std::min<size_t>(bytes.size(), cmd->dataSize));
    return storelibfuzz::codeOf(selector);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);
    fuzzsupport::writeFile(storelibfuzz::kImageName, std::string(storelibfuzz::kImageSize, '\x5a'));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::forgetSystemCalls();
    fuzzsupport::ReplyStream replies(data, size);
    g_replies = &replies;
    // Every library loads and offers the one entry function.
    testsupport::FakeLoader loader;
    for (const char* entry : {"ProcessLibCommand", "ProcessLibCommandIR", "ProcessLibCommandIR2",
                              "ProcessLibCommandIR3", "ProcessLibCommandIT"})
        loader.exports[entry] = reinterpret_cast<void*>(&fuzzEntry);
    os::setLoader(&loader);
    std::vector<CDeviceInfo*> devices;
    {
        ZELTO_ATTACHED::NVMEZELTOAdapter adapter;
        std::string payload = fuzzsupport::scratchWorkingDir() + "/" + storelibfuzz::kImageName;
        adapter.UpdateZeltoRAIDNVMeDevices(devices, payload);
    }
    for (const CDeviceInfo* device : devices) requireIdentity(*device);
    fuzzsupport::requireWellFormedDocuments(devices);
    for (CDeviceInfo* device : devices) delete device;
    if (loader.openHandles != 0) std::abort();  // a library left loaded
    os::setLoader(nullptr);
    g_replies = nullptr;
    return 0;
}
