/*
 * Puts the test doubles behind the process-wide OS services for the length of a test, and builds
 * and exchanges driver messages with the simulated controller. The doubles are members of the
 * fixture, so TearDown has to unhook them before they are destroyed.
 */
#include "IpmiTestSupport.h"

#include "TRQIPMISessionHandler.h"

#include <cstring>

namespace ipmitest {

void IpmiFixture::SetUp() {
    clock.nowValue = 1767225600;
    files.rootAt(m_systemRoot.path());
    os::setDeviceIo(&device);
    os::setClock(&clock);
    os::setShell(&shell);
    os::setHost(&host);
    os::setFiles(&files);
}

void IpmiFixture::TearDown() {
    // Sessions go first, while the doubles are still installed, so whatever ending them calls does
    // not reach the real services.
    TRQIPMISessionHandler::DestroyInstance();
    os::setDeviceIo(nullptr);
    os::setClock(nullptr);
    os::setShell(nullptr);
    os::setHost(nullptr);
    os::setFiles(nullptr);
}

struct ipmi_req driverRequest(struct ipmi_system_interface_addr& address, long msgid, uint8_t netfn, uint8_t cmd,
                              std::vector<uint8_t>& data) {
    struct ipmi_req req;
    std::memset(&req, 0, sizeof req);
    req.addr = reinterpret_cast<unsigned char*>(&address);
    req.addr_len = sizeof address;
    req.msgid = msgid;
    req.msg.netfn = netfn;
    req.msg.cmd = cmd;
    // Borrows the vector's buffer: resizing data after this would leave the request pointing at
    // freed memory.
    req.msg.data = data.data();
    req.msg.data_len = static_cast<unsigned short>(data.size());
    return req;
}

std::vector<uint8_t> clientExchange(ipmisim::SimIpmiController& bmc, int client, long msgid, uint8_t netfn,
                                    uint8_t cmd, std::vector<uint8_t> data) {
    struct ipmi_system_interface_addr addr = {IPMI_SYSTEM_INTERFACE_ADDR_TYPE, IPMI_BMC_CHANNEL, 0};
    struct ipmi_req req = driverRequest(addr, msgid, netfn, cmd, data);
    if (bmc.send(client, req) != 0) return {};
    return bmc.receive(client, 253).data;
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    // Keeps the low eight bits: 255 stays 255, 256 becomes 0.
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace ipmitest
