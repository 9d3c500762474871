#include "IpmiTestSupport.h"

#include "TRQIPMISessionHandler.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace ipmitest {

void FakeClock::sleepSeconds(unsigned seconds) { sleeps.push_back("s:" + std::to_string(seconds)); }

void FakeClock::sleepMicros(unsigned long micros) {
    if (micros % 1000 == 0)
        sleeps.push_back("ms:" + std::to_string(micros / 1000));
    else
        sleeps.push_back("us:" + std::to_string(micros));
}

int FakeShell::system(const std::string& command) {
    commands.push_back(command);
    return status ? status(command) : 0;
}

int FakeShell::capture(const std::string& command, std::string& output) {
    output.clear();
    return system(command);
}

int FakeHost::uname(struct utsname* out) {
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->sysname, sysname.c_str(), sizeof out->sysname - 1);
    std::strncpy(out->machine, "x86_64", sizeof out->machine - 1);
    return 0;
}

void FakeHost::writeSystemFile(const std::string& absolutePath, const std::string& content) const {
    std::filesystem::path file(m_root.path() + absolutePath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

void IpmiFixture::SetUp() {
    os::setDeviceIo(&device);
    os::setClock(&clock);
    os::setShell(&shell);
    os::setHost(&host);
    os::setFiles(&host);
}

void IpmiFixture::TearDown() {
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
