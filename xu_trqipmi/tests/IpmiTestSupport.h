// Doubles shared by the IPMI library tests: the simulated controller on
// /dev/ipmi0, a clock that only counts, a shell that only records, and a
// scratch working directory.
#pragma once

#include "OsServices.h"
#include "SimIpmiDevice.h"
#include "TestSupport.h"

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

/// Poses as a host with a given system name; absolute system paths (such as
/// "/etc/vmware-release") are rooted in a scratch directory.
class FakeHost : public os::IHost, public os::IFiles {
public:
    std::string sysname = "Linux";
    int uname(struct utsname* out) override;
    int setuid(uid_t) override { return 0; }
    std::string resolve(const std::string& absolutePath) override { return m_root.path() + absolutePath; }
    /// Writes a system file below the root.
    void writeSystemFile(const std::string& absolutePath, const std::string& content) const;

private:
    testsupport::ScratchDir m_root;
};

/// A fresh scratch directory, the working directory until destroyed.
class ScratchDir : public testsupport::ScratchDir {
private:
    testsupport::WorkingDir m_cwd{path()};
};

/// Installs the simulated device, clock and shell; puts the real ones back
/// and drops every library session at the end.
class IpmiFixture : public ::testing::Test {
protected:
    ipmisim::SimIpmiController bmc;
    ipmisim::SimIpmiDevice device{bmc};
    FakeClock clock;
    FakeShell shell;
    FakeHost host;

    void SetUp() override;
    void TearDown() override;
};

/// Byte values written as ints.
std::vector<uint8_t> bytes(std::initializer_list<int> values);

}  // namespace ipmitest
