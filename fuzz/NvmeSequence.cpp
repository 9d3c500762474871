/*
 * Takes one adapter through a fixed series of admin commands, each writing into a zeroed
 * descriptor whose texts are checked afterwards. A failed call cuts off what depends on it:
 * without the adapter page no bay is asked for, and without an identified drive its data structure
 * is not read. Replies are matched by position alone, so a changed order or condition here shifts
 * the meaning of recorded ones.
 */
#include "NvmeSequence.h"

#include <cstdlib>
#include <cstring>

namespace fuzzsupport {

namespace {

// The nodes of the simulated server's example controllers.
const char* const kVorlNode = "/dev/nvme2";
const char* const kDriveNode = "/dev/nvme0";

void checkTexts(const deviceDescriptor& d) {
    // strnlen returns the full array size when it meets no zero, so equality means an unterminated
    // text.
    if (strnlen(d.modelNumber, sizeof d.modelNumber) == sizeof d.modelNumber ||
        strnlen(d.serialNumber, sizeof d.serialNumber) == sizeof d.serialNumber ||
        strnlen(d.fwRevision, sizeof d.fwRevision) == sizeof d.fwRevision)
        std::abort();
}

deviceDescriptor blank(uint32_t type) {
    deviceDescriptor d;
    std::memset(&d, 0, sizeof d);
    d.type = type;
    return d;
}

}  // namespace

void runNvmeSequence(NVMEVORLLinuxAdapter& adapter) {
    deviceDescriptor controller = blank(DESC_VORL_CONTROLLER);
    if (adapter.getCtrlAdapaterInfo(kVorlNode, &controller)) {
        adapter.sendRootPortCtrlIdentifyCmd(kVorlNode, &controller);
        for (uint32_t index = 0; index < 2; ++index) {
            uint16_t slot = 0;
            uint32_t status = 1;
            if (!adapter.getPhysicalDeviceInfoCmd(kVorlNode, index, slot, status)) continue;
            deviceDescriptor drive = blank(DESC_VORL_DRIVE);
            if (adapter.sendVorlPdCtrlIdentifyCmd(kVorlNode, slot, &drive))
                adapter.sendPDNvmeReadDataStrutureCmd(kVorlNode, slot, &drive);
            checkTexts(drive);
        }
    }
    checkTexts(controller);

    deviceDescriptor drive = blank(DESC_ROOT_PORT_DRIVE);
    adapter.sendRootPortCtrlIdentifyCmd(kDriveNode, &drive);
    checkTexts(drive);
}

}  // namespace fuzzsupport
