// Doubles shared by the tests of the IPMI library and of the code that sends
// through it: the simulated controller on /dev/ipmi0 and the platform fakes
// (a clock that only counts, a shell that only records, a host whose system
// files lie in a scratch directory).
#pragma once

#include "OsServices.h"
#include "PlatformFakes.h"
#include "SimIpmiDevice.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace ipmitest {

using testsupport::FakeClock;
using testsupport::FakeFiles;
using testsupport::FakeHost;
using testsupport::FakeShell;

/// Installs the simulated device, clock, shell, host and system files (rooted
/// in a scratch directory); puts the real ones back and drops every library
/// session at the end.
class IpmiFixture : public ::testing::Test {
protected:
    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device{bmc};
    FakeClock clock;
    FakeShell shell;
    FakeHost host;
    FakeFiles files;

    void SetUp() override;
    void TearDown() override;

private:
    testsupport::ScratchDir m_systemRoot;
};

/// The send request a driver client builds for one message to the address
/// (both the address and data must outlive it).
struct ipmi_req driverRequest(struct ipmi_system_interface_addr& address, long msgid, uint8_t netfn, uint8_t cmd,
                              std::vector<uint8_t>& data);

/// One request of a client of the controller to its system interface and
/// the reply data (completion code first); empty when nothing came back.
std::vector<uint8_t> clientExchange(ipmisim::SimIpmiController& bmc, int client, long msgid, uint8_t netfn,
                                    uint8_t cmd, std::vector<uint8_t> data);

/// Byte values written as ints.
std::vector<uint8_t> bytes(std::initializer_list<int> values);

}  // namespace ipmitest
