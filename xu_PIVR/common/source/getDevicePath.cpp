/*
 * Finds the host path of a flash-store volume by its label, retrying because the device may appear
 * late. ESXi is driven by shell commands that rescan, check for the device and mount it; other
 * systems enumerate block devices. An empty string means an empty name or no device after all
 * passes.
 */
#include "EnumerateDevices.h"
#include "OSTypes.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "QuarnLog.h"
#include "QuarnMount.h"
#include "QuarnPaths.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/getDevicePath";
const int kPasses = 60;
}  // namespace

std::string secureQuarn::getDevicePath(std::string& name) {
    QUARN_LOG("getDevicePath: Entering");
    if (name.empty()) {
        QUARN_LOG("getDevicePath: Volume name is empty ");
        return std::string();
    }
    os::IShell& shell = os::shell();
    if (m_osType == ESXi) {
        for (int pass = 0; pass < kPasses; ++pass) {
            QUARN_LOG("getDevicePath: going through ESXi way of mounting ");
            shell.system(ESXi_RESCAN_COMMAND);
            // The controller's virtual USB device (0624:0250) is not there yet.
            if (shell.system(ESXi_IS_SECUPD_ATTACHED_COMMAND) != 0) continue;
            QUARN_LOG("getDevicePAth: SECUPD attached on ESXi");
            shell.system(ESXi_AUTOMOUNT_COMMAND);
            shell.system(ESXi_RESCAN_COMMAND);
            CPlatformLayer::Sleep(2);
            if (shell.system(ESXi_LIST_MOUNTED_DEVICES + name + " > /dev/null") == 0) {
                QUARN_LOG("getDevicePath: ESXi mount path found");
                // The listing only confirms that the name is mounted; the path returned is a fixed
                // constant.
                return ESXi_DEVICE_PATH;
            }
            QUARN_LOG("getDevicePath: Device Not Found and Trying to Find again");
        }
    } else {
        bool sdOnly = false;
        // Without the SG driver, or on the ESX types below, the search is limited to sd devices.
        if (sgModuleTest() != 0) {
            QUARN_LOG("getDevicePath: SG driver is not loaded ");
            sdOnly = true;
        }
        if (m_osType == ESX || m_osType == ESX4 || m_osType == ESX4_1) sdOnly = true;
        for (int pass = 0; pass < kPasses; ++pass) {
            shell.system("/sbin/blockdev --report /dev/sd* > /dev/null 2>&1");
            CLinuxEnumerateDevices enumerator(sdOnly);
            // With 60 passes, a fruitless search lasts at least 300 seconds.
            CPlatformLayer::Sleep(5);
            std::string found;
            if (enumerator.GetDeviceWithLabel(name, found)) {
                QUARN_LOG("CEnumerateDevices found a device ");
                // A label match without a path counts as not found, and the search goes on.
                if (!found.empty()) {
                    QUARN_LOG(found);
                    return found;
                }
            }
            QUARN_LOG("Trying to find device ");
        }
    }
    QUARN_LOG("Could not find the device after all the retries ");
    return std::string();
}
