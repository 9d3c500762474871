// An in-process simulated server for the direct back end: the scenario's
// sysfs tree and /dev entries as plain files in a scratch directory (reached
// through os::files() and the controller listing), its controllers on a
// simulated bus (through os::deviceIo()), and a package directory that is the
// working directory, with the debug log in it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NvmeSim.h"
#include "OsServices.h"
#include "PlatformFakes.h"
#include "Scenario.h"
#include "SimDeviceIo.h"
#include "TestSupport.h"

class CDeviceInfo;

namespace directtest {

class DirectServer {
public:
    /// Builds the server; `package` is written as package.xml when not empty.
    DirectServer(const std::string& scenario, const std::string& package);
    ~DirectServer();

    nvmesim::Bus& bus() { return *m_bus; }
    nvmesim::SimDeviceIo& io() { return *m_io; }
    /// The shell: only the listing runs, with /dev taken from the scratch tree.
    testsupport::FakeShell& shell() { return m_shell; }
    /// The listing cannot start (popen fails).
    void failListingStart();
    const testsupport::ScratchDir& pkg() const { return m_pkg; }
    const std::string& root() const { return m_root.path(); }

    /// The debug log so far.
    std::string log() const;
    /// Every command as the end state shows it, one per entry.
    std::vector<std::string> commandLines() const;
    /// The end state's device and firmware lines.
    std::vector<std::string> summaryLines() const;

private:
    testsupport::ScratchDir m_root;
    testsupport::ScratchDir m_pkg;
    std::unique_ptr<nvmesim::Bus> m_bus;
    std::unique_ptr<nvmesim::SimDeviceIo> m_io;
    testsupport::FakeShell m_shell;
    testsupport::FakeFiles m_files;
    std::unique_ptr<testsupport::WorkingDir> m_cwd;
};

/// A package that lists the U.2 drive 1d79:0a54:1f3a:2b01 ("Listed U.2
/// Drive") and the boot drive 1d79:51c0:1f3a:2b10 ("Listed Boot Drive").
extern const char* const kPackage;

/// Holds a server and the records a test made; afterwards checks that the
/// program broke no rule of the devices and closed every node.
class DirectTest : public ::testing::Test {
protected:
    void TearDown() override;
    /// A new server in place of the previous one, whose records are destroyed.
    DirectServer& serve(const std::string& scenario, const std::string& package = kPackage);

    std::unique_ptr<DirectServer> m_server;
    std::vector<CDeviceInfo*> m_devices;
};

/// Destroys the records and empties the list.
void destroy(std::vector<CDeviceInfo*>& devices);

/// True when the text holds the line (ended by a line feed).
bool hasLine(const std::string& text, const std::string& line);

/// How often the text holds the piece.
size_t count(const std::string& text, const std::string& piece);

}  // namespace directtest
