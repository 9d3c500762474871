/*
 * Swaps the process-wide system services for the fixture's doubles before a test and puts the real
 * ones back after it.
 */
#include "IpmiTestSupport.h"

#include "TRQIPMISessionHandler.h"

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
    // Must precede the resets: deleting sessions closes their devices, which has to reach the
    // simulated one.
    TRQIPMISessionHandler::DestroyInstance();
    os::setDeviceIo(nullptr);
    os::setClock(nullptr);
    os::setShell(nullptr);
    os::setHost(nullptr);
    os::setFiles(nullptr);
}

std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace ipmitest
