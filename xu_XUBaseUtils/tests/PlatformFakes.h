// Test doubles of the OS services and the platform layer, shared by the
// tests of the platform layer and of the code built on it.
#pragma once

#include <sys/utsname.h>

#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "IPlatformImpl.h"
#include "Logger.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "TestSupport.h"

namespace testsupport {

/// Swaps one OS service for a test double while it lives.
template <class T, T* (*Set)(T*)>
class Seam {
public:
    explicit Seam(T* impl) { Set(impl); }
    ~Seam() { Set(nullptr); }
    Seam(const Seam&) = delete;
    Seam& operator=(const Seam&) = delete;
};

/// Makes a platform double the implementation while it lives.
class PlatformSeam {
public:
    explicit PlatformSeam(IPlatformImpl* impl) : m_previous(CPlatformLayer::setPlatformImpl(impl)) {}
    ~PlatformSeam() { CPlatformLayer::setPlatformImpl(m_previous); }
    PlatformSeam(const PlatformSeam&) = delete;
    PlatformSeam& operator=(const PlatformSeam&) = delete;

private:
    IPlatformImpl* m_previous;
};

/// Opens the debug log in a scratch file for the test and reads back the
/// messages written to it.
class DebugLog {
public:
    DebugLog() {
        CLogger::GetInstance()->CloseHandle();
        CLogger::GetInstance()->Initialize(m_dir.file("debug.log"));
    }
    ~DebugLog() { CLogger::GetInstance()->CloseHandle(); }

    /// The message part of every line (after time stamp, source and line).
    std::vector<std::string> messages() const {
        std::vector<std::string> found;
        std::istringstream lines(m_dir.read("debug.log"));
        for (std::string line; std::getline(lines, line);) found.push_back(line.size() > 57 ? line.substr(57) : line);
        return found;
    }

private:
    ScratchDir m_dir;
};

/// The line both file-existence tests of the platform layer log.
inline std::string existLine(const std::string& path, bool exists) {
    return "CLinuxImpl::IsFileExistsAbs() File name " + path + (exists ? " exist" : " doesnt exist");
}

/// A loader that hands out made-up handles and records what it was asked.
class FakeLoader : public os::ILoader {
public:
    void* open(const char* name, int flags) override {
        opened.emplace_back(name, flags);
        return &handle;
    }
    void* symbol(void* h, const char* name) override {
        symbols.emplace_back(name);
        return h == &handle ? &address : nullptr;
    }
    int close(void* h) override {
        closed.push_back(h);
        return 0;
    }
    int handle = 0;
    int address = 0;
    std::vector<std::pair<std::string, int>> opened;
    std::vector<std::string> symbols;
    std::vector<void*> closed;
};

/// A shell that records every command. A command answers with the statuses
/// scripted for it, one per run, the last one repeating; any other command
/// answers `status`.
class FakeShell : public os::IShell {
public:
    int system(const std::string& command) override { return run(command); }
    int capture(const std::string& command, std::string& output) override {
        output.clear();
        return run(command);
    }
    /// Scripts the statuses of the coming runs of one command.
    void script(const std::string& command, std::deque<int> statuses) { m_scripted[command] = std::move(statuses); }

    int status = 0;
    std::vector<std::string> commands;

private:
    int run(const std::string& command) {
        commands.push_back(command);
        auto found = m_scripted.find(command);
        if (found == m_scripted.end() || found->second.empty()) return status;
        int answer = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
        return answer;
    }
    std::map<std::string, std::deque<int>> m_scripted;
};

/// A clock whose sleeps return at once and are counted.
class FakeClock : public os::IClock {
public:
    void sleepSeconds(unsigned seconds) override { slept.push_back(seconds); }
    void sleepMicros(unsigned long) override {}
    time_t now() override { return 0; }
    std::vector<unsigned> slept;
};

/// Roots chosen system paths at files of the test; other paths stay as they are.
class FakeFiles : public os::IFiles {
public:
    FakeFiles() = default;
    FakeFiles(const std::string& path, const std::string& to) { redirect(path, to); }
    void redirect(const std::string& path, const std::string& to) { m_redirects[path] = to; }
    std::string resolve(const std::string& path) override {
        auto found = m_redirects.find(path);
        return found == m_redirects.end() ? path : found->second;
    }

private:
    std::map<std::string, std::string> m_redirects;
};

/// A host whose uname reports the given system name, or fails when it is empty.
class FakeHost : public os::IHost {
public:
    explicit FakeHost(std::string systemName) : m_systemName(std::move(systemName)) {}
    int uname(struct utsname* out) override {
        if (m_systemName.empty()) return -1;
        std::memset(out, 0, sizeof *out);
        std::strncpy(out->sysname, m_systemName.c_str(), sizeof out->sysname - 1);
        return 0;
    }
    int setuid(uid_t) override { return 0; }

private:
    std::string m_systemName;
};

using LoaderSeam = Seam<os::ILoader, os::setLoader>;
using ShellSeam = Seam<os::IShell, os::setShell>;
using ClockSeam = Seam<os::IClock, os::setClock>;
using FilesSeam = Seam<os::IFiles, os::setFiles>;
using HostSeam = Seam<os::IHost, os::setHost>;

}  // namespace testsupport
