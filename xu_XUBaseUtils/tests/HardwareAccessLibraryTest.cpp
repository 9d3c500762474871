/*
 * Checks how the platform layer detects, installs, loads and uninstalls a hardware access library.
 * In the fixture tests a fake platform derived from CLinuxImpl answers library loads and commands
 * and records what was asked, while a fake host supplies the system name that selects the library
 * directory. Calls go through the static functions of CPlatformLayer, and the results, the
 * recorded requests and the captured log lines are compared with tables of expected values. The
 * reference count and the already-installed flag are statics that outlive a test, so the fixture
 * resets them before and after. Two tests go further and use the real shell and a real shared
 * library.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "LinuxImpl.h"
#include "PlatformFakes.h"
#include "PlatformLayer.h"
#include "TestSupport.h"

using namespace testsupport;
using Lines = std::vector<std::string>;

namespace {

// Expected while the host reports Linux; the directory below is expected for vmKernel, in the
// letter cases tried here. Both end in a slash because file names are appended directly.
const std::string kLibDir = "/opt/zorv/lorp64/lib/";
const std::string kESXiLibDir = "/scratch/opt/zorv/lorp/lib/";
// These texts are compared whole with the captured messages, so a difference of one character
// between them and the logged text fails a test.
const std::string kInstalledLine = "WIMSE is installed in the system";
const std::string kNotPresent = "InstallWimse: Custom Wimse Not Already Present";
const std::string kInstalledOk = "InstallWimse: Custome Wimse Installed Successfully";
const std::string kInstallFailed = "InstallWimse: Wimse Installation Failed";
const std::string kFoundOther = "InstallWimse: Found TROVIK Wimse";
const std::string kOtherMissing = "InstallWimse: TROVIK Wimse Not Present";
const std::string kUninstalled = "UninstallWimse: Wimse Uninstalled Successfully";

std::string loadLine(const std::string& path) { return "Load library using " + path; }

/// A platform whose libraries, commands and executable directory are made
/// up: a library loads when its name is in `loadable`, commands answer
/// `status` (or `uninstallStatus` for the uninstall), and everything asked
/// is recorded.
class FakeLibraryPlatform : public CLinuxImpl {
public:
    // Records the name before looking it up, so failed attempts appear in `loads` too. The whole
    // string must match: "libnaxipm.so" in `loadable` does not make kLibDir + "libnaxipm.so" load.
    void* LoadLibrary(const std::string& name) override {
        loads.push_back(name);
        return loadable.count(name) != 0 ? handleOf(name) : nullptr;
    }
    void FreeLibrary(void* handle) override { freed.push_back(handle); }
    // Checks that the caller passes false and a zeroed value, then chooses the answer by the end
    // of the command. " uninstall" with its leading space is ten characters, so a command ending
    // in " install" gets `status`. The size test comes first because size() - 10 would wrap around
    // for a shorter command.
    int ExecuteCmd(const std::string& command, bool flag, int64_t& value) override {
        commands.push_back(command);
        EXPECT_FALSE(flag);
        EXPECT_EQ(value, 0);
        return command.size() > 10 && command.compare(command.size() - 10, 10, " uninstall") == 0 ? uninstallStatus
                                                                                                    : status;
    }
    std::string getCurrentProcessDirectory() override { return processDirectory; }

    /// The made-up handle of a library name.
    void* handleOf(const std::string& name) {
        // The value lies between 0x1000 and 0x1FFF, so it is not null, and equal names give equal
        // handles, which lets a test compute the handle it expects. It is no real address and must
        // not be dereferenced.
        return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + std::hash<std::string>()(name) % 0x1000));
    }

    std::set<std::string> loadable;
    // Zero makes the script succeed; the tests set 256 to make it fail.
    int status = 0;
    int uninstallStatus = 0;
    // Ends in a slash, and the script name is joined with another one, hence the "/opt/pkg//" in
    // the expected commands.
    std::string processDirectory = "/opt/pkg/";
    Lines loads;
    Lines commands;
    std::vector<void*> freed;
};

class HardwareAccessLibrary : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // A count left over from another test would make the next InstallWimse a nested one, which
    // looks for no library and runs no script.
    static void reset() {
        CLinuxImpl::nWIMSEInstallRefCount = 0;
        CLinuxImpl::bWIMSEAlreadyInstalled = false;
    }

    FakeLibraryPlatform platform;
    FakeHost host{"Linux"};
    DebugLog log;

private:
    // The seams hold pointers to `platform` and `host`. Being declared after them, they are
    // destroyed first, while their targets still exist.
    PlatformSeam m_platformSeam{&platform};
    HostSeam m_hostSeam{&host};
};

}  // namespace

// The 64 file is tried only after the plain one fails, and both by full path. The fourth case
// shows that a copy loadable by its bare name does not count as installed.
TEST_F(HardwareAccessLibrary, InstalledWhenEitherFileLoadsFromTheLibraryDirectory) {
    struct Case {
        std::string systemName;
        std::string dir;
        std::set<std::string> loadable;
        bool installed;
        Lines loads;
    };
    const std::vector<Case> cases = {
        {"Linux", kLibDir, {}, false, {kLibDir + "libnaxipm.so", kLibDir + "libnaxipm64.so"}},
        {"Linux", kLibDir, {kLibDir + "libnaxipm.so"}, true, {kLibDir + "libnaxipm.so"}},
        {"Linux", kLibDir, {kLibDir + "libnaxipm64.so"}, true, {kLibDir + "libnaxipm.so", kLibDir + "libnaxipm64.so"}},
        {"Linux", kLibDir, {"libnaxipm.so"}, false, {kLibDir + "libnaxipm.so", kLibDir + "libnaxipm64.so"}},
        {"vmKernel", kESXiLibDir, {kESXiLibDir + "libnaxipm.so"}, true, {kESXiLibDir + "libnaxipm.so"}},
        {"VMkernel", kESXiLibDir, {}, false, {kESXiLibDir + "libnaxipm.so", kESXiLibDir + "libnaxipm64.so"}},
    };
    // The fixture's log runs on through the cases, so this index marks where the current case
    // begins. The first case logs one line, so the second starts at 1; it logs two, so the third
    // starts at 3.
    size_t linesSeen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemName + " " + std::to_string(c.loadable.size()));
        FakeHost system(c.systemName);
        HostSeam seam(&system);
        platform.loadable = c.loadable;
        platform.loads.clear();
        platform.freed.clear();

        EXPECT_EQ(CPlatformLayer::isWIMSEInstalled(), c.installed);
        EXPECT_EQ(platform.loads, c.loads);
        // The log names just the first path, even when the second file is tried as well.
        Lines lines = {loadLine(c.dir + "libnaxipm.so")};
        if (c.installed) lines.push_back(kInstalledLine);
        Lines all = log.messages();
        EXPECT_EQ(Lines(all.begin() + static_cast<long>(linesSeen), all.end()), lines);
        linesSeen = all.size();
        // A library found is released again.
        EXPECT_EQ(platform.freed,
                  c.installed ? std::vector<void*>{platform.handleOf(c.loads.back())} : std::vector<void*>{});
    }
}

// InstallWimse returns true when the library is unavailable, so false is the good result. It takes
// both a failing script and no copy loadable by bare name to get true.
TEST_F(HardwareAccessLibrary, InstallRunsTheScriptOnlyWhenTheLibraryIsMissing) {
    struct Case {
        std::string name;
        std::set<std::string> loadable;
        int status;
        bool unavailable;
        Lines commands;
        Lines lines;
    };
    // The command carries the script path in single quotes, while the log line shows it bare.
    const std::string install = "'/opt/pkg//lorpfennickinstall.sh' install";
    const std::string executing = "Executimg command: /opt/pkg//lorpfennickinstall.sh install";
    const std::string first = loadLine(kLibDir + "libnaxipm.so");
    // In the third case neither file loads from the library directory and the script answers 256,
    // but "libnaxipm64.so" loads by its bare name, so the install still reports false. With
    // nothing loadable, the fourth case reports true.
    const std::vector<Case> cases = {
        {"installed before", {kLibDir + "libnaxipm64.so"}, 0, false, {}, {first, kInstalledLine}},
        {"script installs", {}, 0, false, {install}, {first, kNotPresent, executing, kInstalledOk}},
        {"script fails, other copy loads",
         {"libnaxipm64.so"},
         256,
         false,
         {install},
         {first, kNotPresent, executing, kInstallFailed, kFoundOther}},
        {"script fails, no copy at all",
         {},
         256,
         true,
         {install},
         {first, kNotPresent, executing, kInstallFailed, kOtherMissing}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate log for each case lets the messages be compared whole, without an offset.
        DebugLog caseLog;
        reset();
        platform.loadable = c.loadable;
        platform.status = c.status;
        platform.commands.clear();

        EXPECT_EQ(CPlatformLayer::InstallWimse(), c.unavailable);
        EXPECT_EQ(platform.commands, c.commands);
        EXPECT_EQ(caseLog.messages(), c.lines);
        // The count rises to 1 even when the script fails, so a failed install still needs its
        // matching uninstall. That uninstall runs the script whenever the install ran it, whatever
        // the install's status was.
        EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 1);
        EXPECT_EQ(CLinuxImpl::bWIMSEAlreadyInstalled, c.name == "installed before");

        // Only a library the script put there is uninstalled.
        platform.commands.clear();
        EXPECT_FALSE(CPlatformLayer::UninstallWimse());
        EXPECT_EQ(platform.commands,
                  c.commands.empty() ? Lines{} : Lines{"'/opt/pkg//lorpfennickinstall.sh' uninstall"});
        EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 0);
    }
}

// Each install needs its own uninstall: the count goes 1, 2, 1, 0, and the script runs on the
// first and the last step.
TEST_F(HardwareAccessLibrary, NestedInstallsAreCounted) {
    EXPECT_FALSE(CPlatformLayer::InstallWimse());
    platform.loads.clear();
    EXPECT_FALSE(CPlatformLayer::InstallWimse());
    EXPECT_TRUE(platform.loads.empty());  // a nested install asks nothing
    EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 2);

    // Set before the first of the two uninstalls to show that this one does not run the script: it
    // returns false although the script would now fail.
    platform.uninstallStatus = 256;
    EXPECT_FALSE(CPlatformLayer::UninstallWimse());
    EXPECT_EQ(platform.commands, Lines{"'/opt/pkg//lorpfennickinstall.sh' install"});
    // The last uninstall runs the script; its failure is the result.
    EXPECT_TRUE(CPlatformLayer::UninstallWimse());
    EXPECT_EQ(platform.commands, (Lines{"'/opt/pkg//lorpfennickinstall.sh' install",
                                        "'/opt/pkg//lorpfennickinstall.sh' uninstall"}));
    EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 0);
    // The uninstall logs the same line either way.
    Lines lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUninstalled), 2);
}

// Surplus uninstalls keep the count at zero instead of taking it to -2. They run no command and
// report no failure, but still log their line.
TEST_F(HardwareAccessLibrary, UninstallWithoutInstallLeavesTheCountAtZero) {
    EXPECT_FALSE(CPlatformLayer::UninstallWimse());
    EXPECT_FALSE(CPlatformLayer::UninstallWimse());
    EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 0);
    EXPECT_TRUE(platform.commands.empty());
    EXPECT_EQ(log.messages(), (Lines{kUninstalled, kUninstalled}));

    // So the next install still installs, and reports the library missing
    // when that fails.
    platform.status = 256;
    EXPECT_TRUE(CPlatformLayer::InstallWimse());
    EXPECT_EQ(platform.commands, Lines{"'/opt/pkg//lorpfennickinstall.sh' install"});
    EXPECT_EQ(CLinuxImpl::nWIMSEInstallRefCount, 1);
}

// The directory holds a space, a single quote and a command substitution, which the shell would
// split or expand if the path were not quoted.
TEST_F(HardwareAccessLibrary, ScriptPathIsOneWordForTheShell) {
    platform.processDirectory = "/opt/my pkg'$(reboot)/";
    platform.uninstallStatus = 0;
    EXPECT_FALSE(CPlatformLayer::InstallWimse());
    EXPECT_FALSE(CPlatformLayer::UninstallWimse());
    // Nothing is expanded between single quotes. The quote inside the path ends the quoted part,
    // is written as an escaped quote, and a new quoted part begins, so the shell still sees one
    // word.
    EXPECT_EQ(platform.commands, (Lines{"'/opt/my pkg'\\''$(reboot)//lorpfennickinstall.sh' install",
                                        "'/opt/my pkg'\\''$(reboot)//lorpfennickinstall.sh' uninstall"}));
    const Lines lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Executimg command: /opt/my pkg'$(reboot)//lorpfennickinstall.sh install"),
              lines.end());
}

TEST_F(HardwareAccessLibrary, ScriptRunsFromAnOddDirectoryThroughTheRealShell) {
    // Only the directory is made up here: the command goes to /bin/sh.
    struct OddDirectoryPlatform : CLinuxImpl {
        // Makes InstallWimse reach the script on any machine, even one where the library is
        // present.
        bool isWIMSEInstalled() override { return false; }
        std::string getCurrentProcessDirectory() override { return directory; }
        std::string directory;
    } real;
    PlatformSeam seam(&real);
    ScratchDir dir;
    real.directory = dir.file("my pkg;$(touch pwned)'x") + "/";
    std::filesystem::create_directory(real.directory);
    const std::string script = real.directory + "lorpfennickinstall.sh";
    // The script appends its argument to a file beside itself, so that file shows that the script
    // in the odd directory ran, with which arguments and in which order.
    dir.write("my pkg;$(touch pwned)'x/lorpfennickinstall.sh",
              "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/ran\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);

    // If the shell ran the substitution in the directory name, it would create "pwned" in the
    // working directory. Working in the scratch directory puts that file where the check of
    // names() below finds it.
    WorkingDir work(dir.path());
    EXPECT_FALSE(CPlatformLayer::InstallWimse());
    EXPECT_FALSE(CPlatformLayer::UninstallWimse());
    EXPECT_EQ(dir.read("my pkg;$(touch pwned)'x/ran"), "install\nuninstall\n");
    EXPECT_EQ(dir.names(), Lines{"my pkg;$(touch pwned)'x"});
}

// A failed attempt adds its own log line: none when the directory copy loads, one when the bare
// name has to serve, two when both fail and the result is null.
TEST_F(HardwareAccessLibrary, LoadsFromTheLibraryDirectoryElseByName) {
    struct Case {
        std::string systemName;
        std::string dir;
        std::set<std::string> loadable;
        std::string found;
        Lines lines;
    };
    const std::string fromDir = "LoadWimseLibrary: Unable to Load libx.so from ";
    const std::string fromOther = "LoadWimseLibrary: Unable to Load libx.so from TROVIK";
    const std::vector<Case> cases = {
        {"Linux", kLibDir, {kLibDir + "libx.so", "libx.so"}, kLibDir + "libx.so", {}},
        {"Linux", kLibDir, {"libx.so"}, "libx.so", {fromDir + kLibDir}},
        {"Linux", kLibDir, {}, "", {fromDir + kLibDir, fromOther}},
        {"VMKERNEL", kESXiLibDir, {kESXiLibDir + "libx.so"}, kESXiLibDir + "libx.so", {}},
        {"VMkernel", kESXiLibDir, {"libx.so"}, "libx.so", {fromDir + kESXiLibDir}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.systemName + " " + c.found);
        DebugLog caseLog;
        FakeHost system(c.systemName);
        HostSeam seam(&system);
        platform.loadable = c.loadable;
        platform.loads.clear();

        EXPECT_EQ(CPlatformLayer::LoadWimseLibrary("libx.so"), c.found.empty() ? nullptr : platform.handleOf(c.found));
        // The bare name is expected as a second attempt whenever the directory path did not load,
        // which includes the case with an empty `found`.
        Lines loads = {c.dir + "libx.so"};
        if (c.found != c.dir + "libx.so") loads.push_back("libx.so");
        EXPECT_EQ(platform.loads, loads);
        EXPECT_EQ(caseLog.messages(), c.lines);
        EXPECT_TRUE(platform.freed.empty());  // the handle is the caller's
    }
}

// Uses a plain CLinuxImpl instead of the fixture's fake, so the real loader and symbol lookup are
// exercised.
TEST(HardwareAccessLibraryLoading, RealLibraryLoadsByPathAndByName) {
    const std::string path = XUBASE_STANDIN_LIBRARY;
    CLinuxImpl platform;
    PlatformSeam seam(&platform);
    DebugLog log;

    void* library = CPlatformLayer::LoadWimseLibrary(path);
    ASSERT_NE(library, nullptr);
    // Calling a function found through the handle shows that the intended library was loaded,
    // which a non-null handle alone would not. The cast has to match the function's real
    // signature.
    auto answer = reinterpret_cast<int (*)()>(CPlatformLayer::GetProcAddress(library, "naxipm_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    CPlatformLayer::FreeLibrary(library);
    // The path is first appended to kLibDir, where no such file exists. The log therefore shows a
    // miss, the failure line, and then a hit on the path as given.
    EXPECT_EQ(log.messages(), (Lines{existLine(kLibDir + path, false),
                                     "LoadWimseLibrary: Unable to Load " + path + " from " + kLibDir,
                                     existLine(path, true)}));

    // The stand-in is on the program's library path, so it also loads by its
    // bare name, as a copy of another product would.
    library = CPlatformLayer::LoadWimseLibrary("libnaxipm.so");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(CPlatformLayer::GetProcAddress(library, "naxipm_test_answer"), nullptr);
    CPlatformLayer::FreeLibrary(library);
    EXPECT_TRUE(platform.isTROVIKWIMSEInstalled());
    EXPECT_EQ(CPlatformLayer::LoadWimseLibrary("libnaxipm-missing.so"), nullptr);
}
