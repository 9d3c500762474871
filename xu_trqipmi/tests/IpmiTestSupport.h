// Doubles shared by the IPMI library tests: the simulated controller on
// /dev/ipmi0, a clock that only counts, a shell that only records, and a
// scratch working directory.
#pragma once

#include "OsServices.h"
#include "SimIpmiDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace ipmitest {

/// Records every sleep; never sleeps.
class FakeClock : public os::IClock {
public:
    /// One sleep: "s:N" for seconds, "ms:N" for whole milliseconds, "us:N" else.
    std::vector<std::string> sleeps;
    void sleepSeconds(unsigned seconds) override;
    void sleepMicros(unsigned long micros) override;
    time_t now() override { return 1767225600; }
};

/// Records every command; answers with status(command) (default 0).
class FakeShell : public os::IShell {
public:
    std::vector<std::string> commands;
    std::function<int(const std::string&)> status;
    int system(const std::string& command) override;
    int capture(const std::string& command, std::string& output) override;
};

/// A fresh scratch directory made the working directory; the previous one
/// is restored and the scratch removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return m_path; }
    void write(const std::string& name, const std::string& content) const;
    std::string read(const std::string& name) const;

private:
    std::string m_path;
    std::string m_previous;
};

/// Installs the simulated device, clock and shell; puts the real ones back
/// and drops every library session at the end.
class IpmiFixture : public ::testing::Test {
protected:
    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device{bmc};
    FakeClock clock;
    FakeShell shell;

    void SetUp() override;
    void TearDown() override;
};

/// The network-function 0x06 "Get Device ID" style request: netfn, cmd, data.
std::vector<uint8_t> bytes(std::initializer_list<int> values);

}  // namespace ipmitest
