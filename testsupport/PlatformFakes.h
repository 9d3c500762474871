// One test double per OS service seam (shell, clock, loader, host, system
// files, file-system calls; the devices are the simulators'), and the
// platform layer's, shared by every test program through the test-support
// library; a fixture composes them and installs them with Seam.
#pragma once

#include <sys/utsname.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "IPlatformImpl.h"
#include "LinuxImpl.h"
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

/// The Linux platform whose executable lies in `exeDir` (ending in "/"), so a
/// scratch directory can be the package directory.
class ExeDirPlatform : public CLinuxImpl {
public:
    std::string exeDir;
    std::string getCurrentProcessDirectory() override { return exeDir; }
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

/// A loader that records every open (name, flags, whether a handle came
/// back), symbol and close, and counts the handles still open. With a loader
/// to pass on to (the real one), every call goes there, and a symbol it
/// finds is handed out as `passSymbol` makes it when that is set (a
/// recording stand-in for a library's entry); otherwise each open hands out
/// `handle`, and a symbol of it answers `address`, or, once `exports` names
/// symbols, their own addresses and null for any other.
class FakeLoader : public os::ILoader {
public:
    struct Open {
        std::string name;
        int flags = 0;
        bool found = true;
        bool operator==(const Open& other) const {
            return name == other.name && flags == other.flags && found == other.found;
        }
    };

    FakeLoader() = default;
    explicit FakeLoader(os::ILoader& passOnTo) : m_real(&passOnTo) {}

    void* open(const char* name, int flags) override {
        void* h = m_real != nullptr ? m_real->open(name, flags) : &handle;
        opened.push_back({name, flags, h != nullptr});
        if (h != nullptr) ++openHandles;
        return h;
    }
    void* symbol(void* h, const char* name) override {
        symbols.emplace_back(name);
        if (m_real != nullptr) {
            void* found = m_real->symbol(h, name);
            return found != nullptr && passSymbol ? passSymbol(name, found) : found;
        }
        if (h != &handle) return nullptr;
        if (exports.empty()) return &address;
        auto found = exports.find(name);
        return found == exports.end() ? nullptr : found->second;
    }
    int close(void* h) override {
        closed.push_back(h);
        --openHandles;
        return m_real != nullptr ? m_real->close(h) : 0;
    }

    int handle = 0;
    int address = 0;
    std::map<std::string, void*> exports;
    std::function<void*(const char* name, void* found)> passSymbol;
    std::vector<Open> opened;
    std::vector<std::string> symbols;
    std::vector<void*> closed;
    int openHandles = 0;

private:
    os::ILoader* m_real = nullptr;
};

/// A shell that records every command. A command answers with the statuses
/// scripted for it, one per run, the last one repeating; any other command
/// answers statusOf(command) when that is set, else `status`. What `capture`
/// hands back as the command's output is scripted the same way (default
/// none); a capture of a command without scripted statuses answers
/// captureOf(command, output) instead when that is set. Once a command's
/// status is known, `effect` (when set) is told it: what running it did to
/// the test's host.
class FakeShell : public os::IShell {
public:
    int system(const std::string& command) override { return run(command); }
    int capture(const std::string& command, std::string& output) override {
        auto scripted = m_scripted.find(command);
        if (captureOf && (scripted == m_scripted.end() || scripted->second.empty())) {
            commands.push_back(command);
            return captureOf(command, output);
        }
        auto found = m_outputs.find(command);
        output = found == m_outputs.end() ? std::string() : found->second;
        return run(command);
    }
    /// Scripts the statuses of the coming runs of one command.
    void script(const std::string& command, std::deque<int> statuses) { m_scripted[command] = std::move(statuses); }
    /// Scripts what every capture of one command prints.
    void scriptOutput(const std::string& command, std::string output) { m_outputs[command] = std::move(output); }

    int status = 0;
    std::function<int(const std::string&)> statusOf;
    std::function<int(const std::string&, std::string&)> captureOf;
    std::function<void(const std::string& command, int status)> effect;
    std::vector<std::string> commands;

private:
    int run(const std::string& command) {
        commands.push_back(command);
        const int answer = answerTo(command);
        if (effect) effect(command, answer);
        return answer;
    }
    int answerTo(const std::string& command) {
        auto found = m_scripted.find(command);
        if (found == m_scripted.end() || found->second.empty()) return statusOf ? statusOf(command) : status;
        int answer = found->second.front();
        if (found->second.size() > 1) found->second.pop_front();
        return answer;
    }
    std::map<std::string, std::deque<int>> m_scripted;
    std::map<std::string, std::string> m_outputs;
};

/// A clock whose sleeps return at once and are counted: `slept` holds the
/// whole-second sleeps, `sleeps` every sleep in order ("s:N" seconds, "ms:N"
/// whole milliseconds, "us:N" other microseconds). now() gives `nowValue`.
/// With a clock to pass on to, the sleepMicros waits are slept there as well
/// (a peer in another process gets its turn) and now() is its time.
class FakeClock : public os::IClock {
public:
    FakeClock() = default;
    explicit FakeClock(time_t now) : nowValue(now) {}
    explicit FakeClock(os::IClock& passOnTo) : m_real(&passOnTo) {}
    void sleepSeconds(unsigned seconds) override {
        slept.push_back(seconds);
        sleeps.push_back("s:" + std::to_string(seconds));
    }
    void sleepMicros(unsigned long micros) override {
        sleeps.push_back(micros % 1000 == 0 ? "ms:" + std::to_string(micros / 1000) : "us:" + std::to_string(micros));
        if (m_real != nullptr) m_real->sleepMicros(micros);
    }
    time_t now() override { return m_real != nullptr ? m_real->now() : nowValue; }
    std::vector<unsigned> slept;
    std::vector<std::string> sleeps;
    time_t nowValue = 0;

private:
    os::IClock* m_real = nullptr;
};

/// Roots chosen system paths at files of the test; other paths stay as they
/// are, or, once rootAt was called, lie below that directory. Below a
/// caseless directory a name reaches the entry of any spelling, as on a vfat
/// mount.
class FakeFiles : public os::IFiles {
public:
    FakeFiles() = default;
    FakeFiles(const std::string& path, const std::string& to) { redirect(path, to); }
    void redirect(const std::string& path, const std::string& to) { m_redirects[path] = to; }
    /// Every path without a redirect is taken below dir.
    void rootAt(const std::string& dir) { m_root = dir; }
    /// Names below dir (as resolved) are looked up without regard to case.
    void caseless(const std::string& dir) { m_caseless = dir; }
    std::string resolve(const std::string& path) override {
        auto found = m_redirects.find(path);
        if (found != m_redirects.end()) return found->second;
        return spelled(m_root.empty() ? path : m_root + path);
    }
    /// Writes a system file (and its directories) where resolve puts it.
    void writeSystemFile(const std::string& absolutePath, const std::string& content) {
        std::filesystem::path file(resolve(absolutePath));
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

private:
    std::string spelled(const std::string& path) const {
        if (m_caseless.empty() || path.compare(0, m_caseless.size(), m_caseless) != 0) return path;
        std::string out = m_caseless;
        std::istringstream parts(path.substr(m_caseless.size()));
        for (std::string part; std::getline(parts, part, '/');)
            if (!part.empty()) out += "/" + listedSpelling(out, part);
        return path.back() == '/' ? out + "/" : out;
    }
    static std::string lower(std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    static std::string listedSpelling(const std::string& folder, const std::string& name) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string listed = entry.path().filename().string();
            if (lower(listed) == lower(name)) return listed;
        }
        return name;
    }

    std::map<std::string, std::string> m_redirects;
    std::string m_root;
    std::string m_caseless;
};

/// A host whose uname reports `sysname` and `release` (and machine x86_64),
/// or fails when sysname is empty; setuid answers `setuidResult` and is
/// recorded.
class FakeHost : public os::IHost {
public:
    FakeHost() = default;
    explicit FakeHost(std::string systemName) : sysname(std::move(systemName)) {}
    int uname(struct utsname* out) override {
        if (sysname.empty()) return -1;
        std::memset(out, 0, sizeof *out);
        std::strncpy(out->sysname, sysname.c_str(), sizeof out->sysname - 1);
        std::strncpy(out->release, release.c_str(), sizeof out->release - 1);
        std::strncpy(out->machine, "x86_64", sizeof out->machine - 1);
        return 0;
    }
    int setuid(uid_t uid) override {
        setuidCalls.push_back(uid);
        return setuidResult;
    }

    std::string sysname = "Linux";
    std::string release;
    int setuidResult = 0;
    std::vector<uid_t> setuidCalls;
};

/// File-system calls over a mount table of the test's own: `mounted` lists
/// the mounts (mount point and source, the lowest first) that mountInfo()
/// shows in /proc/self/mountinfo's form, or mountInfo() fails while
/// `unreadable`. Every umount is recorded; it answers the next of
/// `umountErrnos` when one is left and not 0 (-1 with that errno), else it
/// takes the topmost mount on its target away, or fails with EINVAL when
/// nothing is mounted there. Syncs are counted.
class FakeFileSystem : public os::IFileSystem {
public:
    struct Mount {
        std::string point, source;
    };

    bool mountInfo(std::string& text) override {
        text.clear();
        for (size_t i = 0; i < mounted.size(); ++i)
            text += std::to_string(100 + i) + " 1 0:" + std::to_string(50 + i) + " / " + mounted[i].point +
                    " rw,relatime shared:1 - vfat " + mounted[i].source + " rw\n";
        return !unreadable;
    }
    int umount(const char* target) override {
        umounts.push_back(target);
        int err = 0;
        if (!umountErrnos.empty()) {
            err = umountErrnos.front();
            umountErrnos.pop_front();
        }
        if (err == 0) {
            for (auto m = mounted.rbegin(); m != mounted.rend(); ++m)
                if (m->point == target) {
                    mounted.erase(std::next(m).base());
                    return 0;
                }
            err = EINVAL;
        }
        errno = err;
        return -1;
    }
    void sync() override { ++syncs; }

    std::vector<Mount> mounted;
    bool unreadable = false;
    std::deque<int> umountErrnos;
    std::vector<std::string> umounts;
    unsigned syncs = 0;
};

using LoaderSeam = Seam<os::ILoader, os::setLoader>;
using ShellSeam = Seam<os::IShell, os::setShell>;
using ClockSeam = Seam<os::IClock, os::setClock>;
using FilesSeam = Seam<os::IFiles, os::setFiles>;
using HostSeam = Seam<os::IHost, os::setHost>;
using FileSystemSeam = Seam<os::IFileSystem, os::setFileSystem>;

}  // namespace testsupport
