// A stand-in program for the simulated server's own tests: reads what the
// server offers (the /dev listing, sysfs, the devices through the direct
// back end's commands, a fake tool, the private /tmp) and prints it.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "NVMEVORLLinuxAdapter.h"
#include "OsServices.h"

namespace {

// A file without a newline is returned whole, since find then gives npos. An empty file gives an
// empty text, which keeps it distinct from a missing one.
std::string firstLine(const std::string& path) {
    std::string text;
    if (!os::readFile(path, text)) return "<missing>";
    return text.substr(0, text.find('\n'));
}

// Plain hex without prefix or leading zeros: 0x0a54 prints as a54.
std::string ids(const deviceDescriptor& d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%x:%x:%x:%x", d.vendorId, d.deviceId, d.subVendorId, d.subDeviceId);
    return buf;
}

void identity(const char* what, const deviceDescriptor& d) {
    std::cout << " " << what << " model=\"" << d.modelNumber << "\" serial=\"" << d.serialNumber << "\" fw=\""
              << d.fwRevision << "\" cntlid=" << d.controllerId << "\n";
}

}  // namespace

int main() {
    std::string listing;
    // Matches names that end in the controller number, such as nvme0 or nvme12, and leaves out
    // namespaces such as nvme0n1.
    os::shell().capture("ls -a /dev | grep -i -e 'nvme[0-9]$' -e 'nvme[1-9][0-9]$' 2>&1", listing);
    std::istringstream names(listing);
    std::string name;
    NVMEVORLLinuxAdapter adapter;
    // An empty listing skips the loop, so only the two shell results at the end are printed.
    while (std::getline(names, name)) {
        std::string address = firstLine("/sys/class/nvme/" + name + "/address");
        std::string pci = "/sys/bus/pci/devices/" + address + "/";
        std::cout << name << " address=" << address << " vendor=" << firstLine(pci + "vendor")
                  << " device=" << firstLine(pci + "device") << " subsystem_vendor=" << firstLine(pci + "subsystem_vendor")
                  << " subsystem_device=" << firstLine(pci + "subsystem_device") << "\n";
        deviceDescriptor d{};
        std::string path = "/dev/" + name;
        // Success marks the node as a VORL controller, and the type set here later decides whether
        // its bays are asked. The version is printed at once because the Identify call below is
        // given the same descriptor.
        if (adapter.getCtrlAdapaterInfo(path, &d)) {
            d.type = DESC_VORL_CONTROLLER;
            std::cout << " adapter ids=" << ids(d) << " version=" << d.fwRevision << "\n";
        }
        if (adapter.sendRootPortCtrlIdentifyCmd(path, &d))
            identity("identify", d);
        else
            std::cout << " identify failed\n";
        if (d.type != DESC_VORL_CONTROLLER) continue;
        for (uint32_t index = 0; index < 2; ++index) {
            uint16_t slot = 0;
            uint32_t status = 1;
            // A false return prints as empty, whatever its cause.
            if (!adapter.getPhysicalDeviceInfoCmd(path, index, slot, status)) {
                std::cout << " bay " << index << " empty\n";
                continue;
            }
            deviceDescriptor bay{};
            bay.type = DESC_VORL_DRIVE;
            bool identified = adapter.sendVorlPdCtrlIdentifyCmd(path, slot, &bay);
            // The second read is sent only after a successful Identify, so " failed" below can
            // stand for either step.
            bool read = identified && adapter.sendPDNvmeReadDataStrutureCmd(path, slot, &bay);
            // Printed even after a failure; fields that nothing filled show as zeros or empty
            // texts, because the descriptor starts zeroed.
            std::cout << " bay " << index << " slot=" << slot << " ids=" << ids(bay) << (read ? "" : " failed") << "\n";
            identity(" identify", bay);
        }
    }
    std::cout << "modprobe sg: " << os::shell().system("modprobe sg > /dev/null") << "\n";
    std::cout << "tmp marker written: " << os::shell().system("echo probe > /tmp/simserver-probe") << "\n";
    // The code is 3 whatever was found, so results have to be read from the output.
    return 3;
}
