// Seeds of fuzz_storelib_replies: what our stand-in storelib answers the RAID
// back end's discovery and update on a few scenarios, recorded block by block.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceInfo.h"
#include "FuzzSupport.h"
#include "NVMEZELTOAdapter.h"
#include "OsServices.h"
#include "PlatformFakes.h"
#include "StorelibReplies.h"

namespace {

namespace fs = std::filesystem;

const char* const kListed = "vendor=0x1d79 device=0x0a54 subvendor=0x1f3a subdevice=0x2b01";

const struct {
    const char* name;
    std::string scenario;
} kSeeds[] = {
    {"healthy", std::string("controller 0 patrol=running\n") + "drive 5 " + kListed +
                    " model=\"Sim RAID NVMe 3.2TB\" serial=\"SRN0005\" fw=\"1.0.0\" lds=1\n"
                    "drive 9 kind=sas vendor=0x1000\n"
                    "ld 1 state=optimal\n"},
    {"checks", std::string("controller 0 patrol-mode=1\n") + "drive 5 " + kListed +
                   " copyback=yes lds=1,2\nld 1 state=degraded progress=cc,bgi,recon\nld 2 reconstruct=1\n"
                   "controller 0x1234 drives=300 ld-list-count=500\n"
                   "drive 7 " + kListed + " locked=yes nvme-status=0x4002\n"},
    {"failures", std::string("controllers count=2\ncontroller 0\n") + "drive 5 " + kListed +
                     "\nfail type=6 cmd=0 nth=2 rc=0x800C\nfail type=1 cmd=0x12 rc=0x8001\n"},
};

// recordingEntry has the library's bare function signature, with no room for a context argument,
// so it reaches its output string and the real entry through these two pointers. Both must be set
// before the adapter makes a call: main sets g_out for each seed, and the loader hook sets
// g_entry.
std::string* g_out = nullptr;
SL_ENTRY_FN g_entry = nullptr;

// Calls the real entry first and records afterwards, so the bytes saved are what the library left
// in the buffer, filed under the selector of its return code.
uint32_t recordingEntry(_SL_LIB_CMD_PARAM_T* cmd) {
    const uint32_t code = g_entry(cmd);
    std::string data;
    if (cmd->pData != nullptr) data.assign(static_cast<const char*>(cmd->pData), cmd->dataSize);
    // Drops trailing zero bytes. With nothing but zeros, or no data, find_last_not_of gives npos,
    // npos + 1 wraps to 0 and the whole string is erased, so an empty block is appended.
    data.erase(data.find_last_not_of('\0') + 1);
    fuzzsupport::appendReply(*g_out, storelibfuzz::selectorOf(code), data);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    if (!fuzzsupport::corpusArgument(argc, argv, corpus)) return 2;
    // The package directory: libraries, package, image and scenario.
    const std::string scratch = fuzzsupport::scratchWorkingDir();
    fs::copy_file(fs::path(FAKE_STORELIB_DIR) / "libstorelib.so", "libstorelib.so");
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);
    fuzzsupport::writeFile(storelibfuzz::kImageName, std::string(storelibfuzz::kImageSize, '\x5a'));
    fuzzsupport::quietSystem();
    fuzzsupport::quietLogs();
    // The real loader, with the library's entry swapped for the recording one.
    testsupport::FakeLoader loader(os::loader());
    loader.passSymbol = [](const char*, void* entry) {
        g_entry = reinterpret_cast<SL_ENTRY_FN>(entry);
        return reinterpret_cast<void*>(&recordingEntry);
    };
    os::setLoader(&loader);

    bool ok = true;
    for (const auto& seed : kSeeds) {
        fuzzsupport::writeFile("storelib-scenario.txt", seed.scenario);
        std::string bytes;
        g_out = &bytes;
        std::vector<CDeviceInfo*> devices;
        {
            // The inner scope ends the adapter while bytes still exists, so a library call made
            // during its destruction would still find a valid g_out.
            ZELTO_ATTACHED::NVMEZELTOAdapter adapter;
            std::string payload = scratch + "/" + storelibfuzz::kImageName;
            adapter.UpdateZeltoRAIDNVMeDevices(devices, payload);
        }
        for (CDeviceInfo* device : devices) delete device;
        // After one failed write the remaining seeds still run but are no longer written, and the
        // exit code becomes 1.
        ok = ok && fuzzsupport::writeSeed(corpus, seed.name, bytes);
    }
    os::setLoader(nullptr);
    return ok ? 0 : 1;
}
