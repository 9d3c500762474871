#include "DirectServer.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "DeviceInfo.h"
#include "Logger.h"

namespace directtest {

namespace {
const char* const kLogName = "direct-test.log";
const char* const kListing = "ls -a /dev | grep";
const char* const kListingCommand = "ls -a /dev | grep -i -e 'nvme[0-9]$' -e 'nvme[1-9][0-9]$' 2>&1";
}  // namespace

DirectServer::DirectServer(const std::string& scenario, const std::string& package) {
    simscenario::Scenario s;
    std::string error;
    if (!simscenario::parseScenario(scenario, s, error)) throw std::runtime_error(error);
    if (!simscenario::writeSysfsTree(s.sysfsText(), m_root.path(), error)) throw std::runtime_error(error);
    ::mkdir(m_root.file("dev").c_str(), 0755);
    for (const nvmesim::ControllerConfig& c : s.controllers) m_root.write("dev/" + c.node, "");
    for (const simscenario::ExtraNode& n : s.nodes) {
        if (n.directory)
            ::mkdir(m_root.file("dev/" + n.name).c_str(), 0755);
        else
            m_root.write("dev/" + n.name, "");
    }
    if (!package.empty()) m_pkg.write("package.xml", package);
    m_bus = std::make_unique<nvmesim::Bus>(s.controllers);
    m_io = std::make_unique<nvmesim::SimDeviceIo>(*m_bus);
    // Only the listing may run; its /dev becomes the scratch tree's.
    m_shell.status = -1;
    m_shell.captureOf = [root = m_root.path(), &real = os::shell()](const std::string& command, std::string& output) {
        if (command.compare(0, std::string(kListing).size(), kListing) != 0) return -1;
        return real.capture("ls -a " + os::shellQuote(root + "/dev") + command.substr(std::string("ls -a /dev").size()),
                             output);
    };
    m_files.rootAt(m_root.path());
    os::setDeviceIo(m_io.get());
    os::setShell(&m_shell);
    os::setFiles(&m_files);
    m_cwd = std::make_unique<testsupport::WorkingDir>(m_pkg.path());
    CLogger::GetInstance()->CloseHandle();
    CLogger::GetInstance()->Initialize(m_pkg.file(kLogName));
}

// The log is closed and the working directory object released while the package directory still
// exists, and the hooks are cleared before the objects they point to are destroyed with the
// members.
DirectServer::~DirectServer() {
    CLogger::GetInstance()->CloseHandle();
    m_cwd.reset();
    os::setDeviceIo(nullptr);
    os::setShell(nullptr);
    os::setFiles(nullptr);
}

void DirectServer::failListingStart() { m_shell.script(kListingCommand, {-1}); }

std::string DirectServer::log() const { return m_pkg.read(kLogName); }

std::vector<std::string> DirectServer::commandLines() const {
    std::vector<std::string> lines;
    for (const nvmesim::CommandRecord& c : m_bus->commands()) lines.push_back(nvmesim::formatCommand(c));
    return lines;
}

std::vector<std::string> DirectServer::summaryLines() const {
    std::vector<std::string> lines;
    std::istringstream state(m_bus->endState());
    std::string line;
    while (std::getline(state, line))
        if (line.compare(0, 7, "device ") == 0 || line.compare(0, 9, "firmware ") == 0) lines.push_back(line);
    return lines;
}

const char* const kPackage = R"(<?xml version="1.0" encoding="UTF-8"?>
<SoftwareComponent schemaVersion="1.0">
  <SupportedDevices>
    <Device componentID="1">
      <PCIInfo deviceID="0A54" subDeviceID="2B01" vendorID="1D79" subVendorID="1F3A"/>
      <Display lang="en"><![CDATA[Listed U.2 Drive]]></Display>
    </Device>
    <Device componentID="2">
      <PCIInfo deviceID="51C0" subDeviceID="2B10" vendorID="1D79" subVendorID="1F3A"/>
      <Display lang="en"><![CDATA[Listed Boot Drive]]></Display>
    </Device>
  </SupportedDevices>
</SoftwareComponent>
)";

void DirectTest::TearDown() {
    if (m_server) {
        EXPECT_EQ(m_server->bus().violations(), std::vector<std::string>{});
        EXPECT_EQ(m_server->io().openDescriptors(), 0u);
    }
    destroy(m_devices);
}

DirectServer& DirectTest::serve(const std::string& scenario, const std::string& package) {
    destroy(m_devices);
    // The old server must go first: its destructor clears the hooks and closes the log, which
    // would undo the new server's setup if it ran during the assignment below.
    m_server.reset();
    m_server = std::make_unique<DirectServer>(scenario, package);
    return *m_server;
}

void destroy(std::vector<CDeviceInfo*>& devices) {
    for (CDeviceInfo* d : devices) delete d;
    devices.clear();
}

bool hasLine(const std::string& text, const std::string& line) {
    const std::string wanted = line + "\n";
    // A match must start the text or follow a line feed or a blank, which lets a log prefix stand
    // before the message; a longer word that merely ends in the wanted text does not count.
    for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1))
        if (at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ') return true;
    return false;
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace directtest
