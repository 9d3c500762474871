// A scratch package directory with the stand-in storelib libraries, and the
// test-support library's shell, host, files and loader doubles installed.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeStoreLibLog.h"
#include "Logger.h"
#include "OsServices.h"
#include "PlatformFakes.h"
#include "TestSupport.h"

namespace storelibtest {

namespace fs = std::filesystem;

const char* const kInstall = "./doRPM.sh > /dev/null 2>&1";
const char* const kRemoveRpm = "rpm -e vandrel-storelib-sysfs.x86_64 > /dev/null 2>&1";
const char* const kRemoveMarker = "rm rpm_rc > /dev/null 2>&1";

/// Fixture: a fresh package directory as working directory, the seams
/// swapped, and the debug log open inside the directory.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = m_scratch.path();
        m_cwd.reset(new testsupport::WorkingDir(m_scratch.path()));
        fs::create_directory(m_dir / "etc");
        files.rootAt(m_dir.string());
        // The install script stand-in and the marker removal run for real
        // inside the package directory; nothing else runs.
        shell.statusOf = [](const std::string& command) {
            return command == kInstall || command == kRemoveMarker ? ::system(command.c_str()) : 0;
        };
        os::setShell(&shell);
        os::setHost(&host);
        os::setFiles(&files);
        os::setLoader(&loader);
        CLogger::GetInstance()->CloseHandle();
        ASSERT_TRUE(CLogger::GetInstance()->Initialize((m_dir / "debug.log").string()));
        fs::copy_file(fs::path(FAKE_STORELIB_DIR) / "doRPM.sh", m_dir / "doRPM.sh");
    }

    void TearDown() override {
        CLogger::GetInstance()->CloseHandle();
        os::setShell(nullptr);
        os::setHost(nullptr);
        os::setFiles(nullptr);
        os::setLoader(nullptr);
        m_cwd.reset();
    }

    /// Copies a stand-in library ("libstorelibir.so", "noentry/libstorelib.so")
    /// into the package, or into its folder `sub`.
    void installLibrary(const std::string& built, const std::string& sub = "") {
        fs::path target = sub.empty() ? m_dir : m_dir / sub;
        fs::create_directories(target);
        fs::path source = fs::path(FAKE_STORELIB_DIR) / built;
        fs::copy_file(source, target / source.filename(), fs::copy_options::overwrite_existing);
    }

    void installAllLibraries() {
        for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so", "libstorelibir-3.so",
                                "libstorelibit.so"})
            installLibrary(lib);
    }

    void writeFile(const std::string& name, const std::string& text) {
        std::ofstream((m_dir / name).string()) << text;
    }
    void writeScenario(const std::string& text) { writeFile(fakestorelib::kScenarioFile, text); }

    std::vector<fakestorelib::Call> calls() const {
        return fakestorelib::readCalls((m_dir / fakestorelib::kCallLogFile).string());
    }

    /// Messages of the debug log, without time stamp, file and line.
    std::vector<std::string> debugLines() const {
        // "[stamp] : " + file right-aligned + ":" + line right-aligned + ": " + message
        std::vector<std::string> messages;
        for (const std::string& line : fakestorelib::readLines((m_dir / "debug.log").string())) {
            size_t at = line.find("] : ");
            if (at != std::string::npos) at = line.find(':', at + 4);
            if (at != std::string::npos) at = line.find_first_not_of(' ', at + 1);
            if (at != std::string::npos) at = line.find_first_not_of("0123456789", at);
            bool parsed = at != std::string::npos && line.compare(at, 2, ": ") == 0;
            messages.push_back(parsed ? line.substr(at + 2) : line);
        }
        return messages;
    }

    bool hasDebugLine(const std::string& message) const {
        for (const std::string& line : debugLines())
            if (line == message) return true;
        return false;
    }

    bool exists(const std::string& name) const { return fs::exists(m_dir / name); }

    testsupport::FakeShell shell;
    testsupport::FakeHost host;
    testsupport::FakeFiles files;
    /// The real dynamic loader, every open and close recorded.
    testsupport::FakeLoader loader{os::loader()};
    fs::path m_dir;

private:
    testsupport::ScratchDir m_scratch;
    std::unique_ptr<testsupport::WorkingDir> m_cwd;
};

}  // namespace storelibtest
