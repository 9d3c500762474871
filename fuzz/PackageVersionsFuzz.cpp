// The package descriptions the flash-store object reads for the rollback
// folders, of any bytes: the package's own package.xml (its component id,
// its vendor version) and the one QRN022 holds in the component's "current"
// folder, whose vendor version decides the rotation. The input is the own
// description, then, after a zero byte, the stored one; without a zero byte
// both are the same bytes.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FuzzedFlashStore.h"
#include "SecureQuarn.h"

namespace {

// QRN022 as mounted, below the fuzz targets' system directory.
const char* const kMount = "/tmp/QRN022";
const char* const kComponent = "100001";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::prepareFlashStoreProcess();
    std::filesystem::create_directories(fuzzsupport::scratchWorkingDir() + "/system" + kMount + "/" + kComponent +
                                        "/current");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t zero = input.find('\0');
    const std::string own = input.substr(0, zero);
    const std::string stored = zero == std::string::npos ? own : input.substr(zero + 1);
    fuzzsupport::writeFile("package.xml", own);
    fuzzsupport::writeFile(std::string("system") + kMount + "/" + kComponent + "/current/package.xml", stored);
    {
        fuzzsupport::FuzzedFlashStore controller(nullptr, 0, 0);
        secureQuarn quarn;
        quarn.storeErrorInfo(PIVR_SUCCESS);
        // An id names a folder of the flash store: letters and digits only.
        std::string id = "unchanged";
        if (quarn.get_comp_id(id)) {
            if (id.empty()) std::abort();
            for (unsigned char c : id)
                if (c > 0x7F || !std::isalnum(c)) std::abort();
        } else if (id != "unchanged" || quarn.getPIVRError() != PIVR_NOCOMPONENTID) {
            std::abort();
        }
        // Whatever the descriptions hold, the comparison decides or fails with
        // 53; a description compared with itself is the same version.
        quarn.storeErrorInfo(PIVR_SUCCESS);
        quarn.m_componentId = kComponent;
        bool same = false;
        if (quarn.compareVendorVersion(kMount, same)) {
            if (stored == own && !same) std::abort();
        } else if (quarn.getPIVRError() != PIVR_NOCOMPONENTID) {
            std::abort();
        }
    }
    fuzzsupport::writeFile("package.xml", fuzzsupport::kSamplePackage);
    return 0;
}
