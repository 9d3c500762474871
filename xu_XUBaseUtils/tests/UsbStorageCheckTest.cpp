/*
 * Checks how the platform layer finds out whether the usb_storage driver can be used, loads it
 * when needed and removes it again. The fixture tests replace shell, clock, host name and file
 * access with fakes, then compare the commands run, the log messages and three static flags after
 * each call. Those flags carry the result of the first check to later checks and to unloadUSB,
 * which clears them. The last two tests run the real command strings in a child process against
 * small fake tools on PATH, so the shell syntax itself is exercised too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LinuxImpl.h"
#include "PlatformFakes.h"
#include "PlatformLayer.h"
#include "TestSupport.h"

using namespace testsupport;
using Lines = std::vector<std::string>;

namespace {

// The fake shell is scripted by complete command text, and the same constants are compared with
// what was run. Spacing and redirections therefore have to match the tested code exactly.
const std::string kBuiltin =
    "grep -i \"usb[-_]storage.ko\" /lib/modules/$(uname -r)/modules.builtin  > /dev/null 2>&1";
const std::string kLoaded = "lsmod | grep usb_storage  > /dev/null 2>&1";
const std::string kLoad = "modprobe usb_storage  > /dev/null 2>&1";
const std::string kUnload = "rmmod usb_storage  > /dev/null 2>&1";

// The messages are compared whole, so the leading blank that some of them have is part of the
// expected text.
const std::string kStart = " CLinuxImpl::isUSBblocklisted Start";
const std::string kEsx3 = "getLinuxOSVer: ESX 3 Found";
const std::string kEsx4 = "getLinuxOSVer: ESX 4 Found";
const std::string kUnrecognized = "getLinuxOSVer: Unrecognized VMWare Found";
const std::string kSkip = " CLinuxImpl::Skipping USB blocklisting check for ESXi and ESX";
const std::string kStaticStart = " CLinuxImpl::isUSBStorageStaticallyLinked Start";
const std::string kStaticYes = "CLinuxImpl::isUSBStorageStaticallyLinked usb_storage is built with kernel";
const std::string kStaticEnd = " CLinuxImpl::isUSBStorageStaticallyLinked End";
const std::string kDoneBefore = " CLinuxImpl::isUSBblocklisted check has already been performed earlier.";
const std::string kFirstTime = " CLinuxImpl::isUSBblocklisted check is being done for the first time.";
const std::string kPresent = "CLinuxImpl::isUSBblocklisted usb_storage module is already present.";
const std::string kNotLoaded =
    "CLinuxImpl::isUSBblocklisted usb_storage module is not loaded. Attempt to load it was unsuccessful.";
const std::string kLoadedNow = "CLinuxImpl::isUSBblocklisted loading usb_storage module is successful.";
const std::string kEnd = " CLinuxImpl::isUSBblocklisted End";
const std::string kUnloadStart = " CLinuxImpl::unloadUSB Start";
const std::string kUnloadNeeded = " CLinuxImpl::unloadUSB usb module need be unloaded";
const std::string kUnloadOk = "CLinuxImpl::unloadUSB unloading usb module is successful.";
const std::string kUnloadFailed = "CLinuxImpl::unloadUSB unloading usb module is not successful.";
const std::string kUnloadNotRequired = " CLinuxImpl::unloadUSB is not required.";
const std::string kUnloadEnd = " CLinuxImpl::unloadUSB End";

/// Exit status 1 as system(3) reports it.
const int kFails = 1 << 8;

/// The three remembered flags, in the order bUSBBlocklistCheckDone,
/// bUSBDriverLoadedByLORP, bUSBDriverNotLoaded.
struct Flags {
    bool done, loadedByUs, notLoaded;
    bool operator==(const Flags& o) const {
        return done == o.done && loadedByUs == o.loadedByUs && notLoaded == o.notLoaded;
    }
};

// Lets a failed comparison print the flags by name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const Flags& f) {
    return out << "{done " << f.done << ", loadedByUs " << f.loadedByUs << ", notLoaded " << f.notLoaded << "}";
}

Flags flags() {
    return {CLinuxImpl::bUSBBlocklistCheckDone, CLinuxImpl::bUSBDriverLoadedByLORP, CLinuxImpl::bUSBDriverNotLoaded};
}

/// A Linux host without a VMware release file whose commands and sleeps are
/// fakes, reached through the platform layer.
class UsbStorageCheck : public ::testing::Test {
protected:
    // The flags are static members and would carry over from one test to the next, so they are
    // cleared before and after each one. The release file is redirected to a scratch name that
    // does not exist until writeRelease creates it, so by default the host has none.
    void SetUp() override {
        CLinuxImpl::bUSBBlocklistCheckDone = CLinuxImpl::bUSBDriverLoadedByLORP = CLinuxImpl::bUSBDriverNotLoaded =
            false;
        m_files.redirect("/etc/vmware-release", m_dir.file("vmware-release"));
    }
    void TearDown() override {
        CLinuxImpl::bUSBBlocklistCheckDone = CLinuxImpl::bUSBDriverLoadedByLORP = CLinuxImpl::bUSBDriverNotLoaded =
            false;
    }
    void writeRelease(const std::string& content) { m_dir.write("vmware-release", content); }
    /// The commands run and the lines logged since the last call.
    Lines takeCommands() { return take(shell.commands); }
    // The log keeps growing, so m_linesSeen marks how much earlier calls have handed out; only the
    // messages after it are returned.
    Lines takeLines() {
        Lines all = log.messages();
        Lines fresh(all.begin() + static_cast<long>(m_linesSeen), all.end());
        m_linesSeen = all.size();
        return fresh;
    }

    FakeShell shell;
    FakeClock clock;
    FakeHost host{"Linux"};
    DebugLog log;

private:
    // The swap leaves the source list empty, so the next call returns only commands run after this
    // one.
    static Lines take(Lines& from) {
        Lines taken;
        taken.swap(from);
        return taken;
    }

    ScratchDir m_dir;
    FakeFiles m_files;
    CLinuxImpl m_platform;
    // Members are destroyed in reverse order, so the seams go before the fakes and the platform
    // object they point to. Keep them declared after those objects.
    PlatformSeam m_platformSeam{&m_platform};
    ShellSeam m_shellSeam{&shell};
    ClockSeam m_clockSeam{&clock};
    HostSeam m_hostSeam{&host};
    FilesSeam m_filesSeam{&m_files};
    size_t m_linesSeen = 0;
};

}  // namespace

TEST_F(UsbStorageCheck, EsxiIsSkippedWithoutAnyCommand) {
    for (const char* name : {"VMkernel", "vmkernel", "VMKERNEL"}) {
        SCOPED_TRACE(name);
        // This host and its seam override the fixture's Linux host for one round of the loop. The
        // release file would be recognized as ESX 3 if it were read, so the absence of that
        // message shows that the host name alone decided.
        FakeHost esxi(name);
        HostSeam seam(&esxi);
        writeRelease("VMware ESX Server 3\n");  // not even read

        EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
        EXPECT_EQ(takeLines(), (Lines{kStart, kSkip}));
        EXPECT_TRUE(takeCommands().empty());
        EXPECT_EQ(flags(), (Flags{false, false, false}));
    }
}

TEST_F(UsbStorageCheck, ReleaseFileFirstLineDecidesEsx) {
    struct Case {
        std::string name;
        std::string content;
        std::string line;
        bool esx;
    };
    // The two long cases mark the edge of the line buffer. "VMware ESX 4" has 12 characters: after
    // 1011 fillers it ends at character 1023 and is found, after 1012 it would end at 1024 and is
    // cut. The others show that letter case does not matter, and that only the first line counts
    // even when the second names another release.
    const std::vector<Case> cases = {
        {"esx 4.1", "VMware ESX 4.1 (Kandinsky)\n", kEsx4, true},
        {"esx 4", "vmware ESX 4 Update 2", kEsx4, true},
        {"esx server 3", "VMware ESX Server 3 (Dali)\nVMware ESX 4\n", kEsx3, true},
        {"esx server 4 is no pattern", "VMware ESX Server 4\n", kUnrecognized, false},
        {"only the second line", "Some release\nVMware ESX 4.1\n", kUnrecognized, false},
        {"empty file", "", kUnrecognized, false},
        {"pattern ends at character 1023", std::string(1011, 'x') + "VMware ESX 4\n", kEsx4, true},
        {"pattern beyond the buffer", std::string(1012, 'x') + "VMware ESX 4\n", kUnrecognized, false},
    };
    // This one scripted status has to serve each case that is not ESX, so the tests rely on the
    // fake shell repeating its last answer.
    shell.script(kBuiltin, {0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRelease(c.content);

        EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
        if (c.esx) {
            EXPECT_EQ(takeLines(), (Lines{kStart, c.line, kSkip}));
            EXPECT_TRUE(takeCommands().empty());
        } else {
            // An unrecognized release does not end the check: it goes on to the built-in test, as
            // on a host without the file. Status 0 there means the driver is part of the kernel,
            // so nothing is loaded.
            EXPECT_EQ(takeLines(), (Lines{kStart, c.line, kStaticStart, kStaticYes}));
            EXPECT_EQ(takeCommands(), Lines{kBuiltin});
        }
    }
}

TEST_F(UsbStorageCheck, ReleaseFileWithoutReadableLineIsUnrecognized) {
    // A directory in place of the release file exists but yields no line.
    ScratchDir dir;
    // Opening a directory for reading can succeed on Linux while reading from it fails. That still
    // logs the unrecognized release, unlike a missing file, which logs nothing about it.
    FakeFiles files("/etc/vmware-release", dir.path());
    FilesSeam seam(&files);
    shell.script(kBuiltin, {0});

    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    EXPECT_EQ(takeLines(), (Lines{kStart, kUnrecognized, kStaticStart, kStaticYes}));
}

TEST_F(UsbStorageCheck, BuiltInDriverIsAskedForOnEveryCall) {
    shell.script(kBuiltin, {0});
    // With a built-in driver the check returns before it sets the done flag, so the second round
    // must look just like the first, without the "performed earlier" message.
    for (int call = 0; call < 2; ++call) {
        EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
        EXPECT_EQ(takeLines(), (Lines{kStart, kStaticStart, kStaticYes}));
        EXPECT_EQ(takeCommands(), Lines{kBuiltin});
        EXPECT_EQ(flags(), (Flags{false, false, false}));
    }
}

TEST_F(UsbStorageCheck, FirstCheckIsRememberedUntilUnload) {
    struct Case {
        std::string name;
        // One status for each run of lsmod, in order: the first is the look before modprobe, the
        // second the look after it.
        std::deque<int> lsmod;
        int modprobe;
        bool answer;
        Lines commands;
        Lines lines;
        Flags after;
    };
    // Take the second case: lsmod fails, modprobe reports 0, and the second lsmod finds the
    // driver, so the answer is false and loadedByUs is set. In the third case modprobe itself
    // fails, so lsmod is not run again and notLoaded is set. The fourth shows that success from
    // modprobe is not enough; the driver must also appear in the module list.
    const std::vector<Case> cases = {
        {"driver loaded already", {0}, 0, false, {kBuiltin, kLoaded}, {kPresent}, {true, false, false}},
        {"program loads the driver",
         {kFails, 0},
         0,
         false,
         {kBuiltin, kLoaded, kLoad, kLoaded},
         {kLoadedNow},
         {true, true, false}},
        {"modprobe fails", {kFails}, kFails, true, {kBuiltin, kLoaded, kLoad}, {kNotLoaded}, {true, false, true}},
        {"driver missing after modprobe",
         {kFails, kFails},
         0,
         true,
         {kBuiltin, kLoaded, kLoad, kLoaded},
         {kNotLoaded},
         {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The built-in test has to fail here, or the check would end before it reaches lsmod and
        // the flags.
        shell.script(kBuiltin, {kFails});
        shell.script(kLoaded, c.lsmod);
        shell.script(kLoad, {c.modprobe});
        const Lines head = {kStart, kStaticStart, kStaticEnd};

        EXPECT_EQ(CPlatformLayer::isUSBblocklisted(), c.answer);
        EXPECT_EQ(takeCommands(), c.commands);
        Lines first = head;
        first.push_back(kFirstTime);
        first.insert(first.end(), c.lines.begin(), c.lines.end());
        first.push_back(kEnd);
        EXPECT_EQ(takeLines(), first);
        EXPECT_EQ(flags(), c.after);

        // Later calls answer from the flags: only the built-in test runs again.
        EXPECT_EQ(CPlatformLayer::isUSBblocklisted(), c.answer);
        EXPECT_EQ(takeCommands(), Lines{kBuiltin});
        Lines again = head;
        again.push_back(kDoneBefore);
        again.push_back(kEnd);
        EXPECT_EQ(takeLines(), again);
        EXPECT_EQ(flags(), c.after);

        // Only a driver the program loaded is removed.
        shell.script(kUnload, {0});
        CPlatformLayer::unloadUSB();
        if (c.after.loadedByUs) {
            EXPECT_EQ(takeCommands(), Lines{kUnload});
            EXPECT_EQ(takeLines(), (Lines{kUnloadStart, kUnloadNeeded, kUnloadOk, kUnloadEnd}));
        } else {
            EXPECT_TRUE(takeCommands().empty());
            EXPECT_EQ(takeLines(), (Lines{kUnloadStart, kUnloadNotRequired, kUnloadEnd}));
        }
        // Unloading clears the flags even when it had nothing to remove. The next case depends on
        // this, since the loop does not reset them itself.
        EXPECT_EQ(flags(), (Flags{false, false, false}));
        // Neither a check nor an rmmod that succeeds at once may wait.
        EXPECT_TRUE(clock.slept.empty());
    }
}

TEST_F(UsbStorageCheck, CheckAfterUnloadStartsAgain) {
    shell.script(kBuiltin, {kFails});
    // modprobe has no script in this test. The second lsmod is reached only if the fake shell
    // reports success for it.
    shell.script(kLoaded, {kFails, 0});
    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    CPlatformLayer::unloadUSB();
    // Drops the commands of the first round so that the comparison below sees only the second
    // check.
    takeCommands();
    // The earlier script has come to its final 0, which would make the driver look loaded already.
    // Starting again with a failure forces the whole load sequence a second time.
    shell.script(kLoaded, {kFails, 0});

    EXPECT_FALSE(CPlatformLayer::isUSBblocklisted());
    EXPECT_EQ(takeCommands(), (Lines{kBuiltin, kLoaded, kLoad, kLoaded}));
    EXPECT_EQ(flags(), (Flags{true, true, false}));
}

TEST_F(UsbStorageCheck, BusyDriverIsTriedFiftyNineTimesASecondApart) {
    struct Case {
        std::deque<int> rmmod;
        size_t attempts;
    };
    // With {kFails, kFails, 0} the third rmmod succeeds after two failures and two waits. With
    // {kFails} each attempt fails, and the loop has to give up after 59.
    for (const Case& c : {Case{{kFails}, 59}, Case{{kFails, kFails, 0}, 3}}) {
        SCOPED_TRACE(c.attempts);
        // Sets the state that a check which loaded the driver leaves behind, so that unloadUSB can
        // be tested without running the check first.
        CLinuxImpl::bUSBBlocklistCheckDone = CLinuxImpl::bUSBDriverLoadedByLORP = true;
        shell.script(kUnload, c.rmmod);
        clock.slept.clear();

        CPlatformLayer::unloadUSB();
        EXPECT_EQ(takeCommands(), Lines(c.attempts, kUnload));
        const bool removed = c.attempts < 59;
        // The successful attempt is not a failure: 3 attempts give 2 failures, while 59 attempts
        // without success give 59.
        const size_t failures = removed ? c.attempts - 1 : c.attempts;
        // There is one wait of a second after each failure, including the last one before giving
        // up.
        EXPECT_EQ(clock.slept, std::vector<unsigned>(failures, 1));
        Lines expected = {kUnloadStart, kUnloadNeeded};
        expected.insert(expected.end(), failures, kUnloadFailed);
        if (removed) expected.push_back(kUnloadOk);
        expected.push_back(kUnloadEnd);
        EXPECT_EQ(takeLines(), expected);
        // The flags are cleared even when the driver could not be removed, so a later unloadUSB
        // would not try again.
        EXPECT_EQ(flags(), (Flags{false, false, false}));
    }
}

TEST_F(UsbStorageCheck, UnloadWithoutCheckRunsNothing) {
    CPlatformLayer::unloadUSB();
    EXPECT_TRUE(takeCommands().empty());
    EXPECT_EQ(takeLines(), (Lines{kUnloadStart, kUnloadNotRequired, kUnloadEnd}));
    EXPECT_EQ(flags(), (Flags{false, false, false}));
}

namespace {

/// Stand-ins for the module tools, put first on PATH: each appends its
/// command line to "calls"; the module list lives in the file "modules".
/// "builtin" non-empty makes the kernel carry the driver built in, "busy"
/// makes rmmod fail.
void writeFakeTools(const ScratchDir& dir) {
    const std::string d = dir.path() + "/";
    // $0 holds the full path under which the shell found the tool; toolCalls cuts the directory
    // off later. The text ends in a line break, so whatever is appended to it starts a new
    // command.
    const std::string log = "echo \"$0\" \"$@\" >> '" + d + "calls'\n";
    // PATH will hold nothing but these tools, so the scripts use shell built-ins such as echo,
    // read and case. That is why lsmod copies the module list with a read loop rather than with
    // cat.
    const std::map<std::string, std::string> tools = {
        {"uname", log + "echo 6.1.0-test\n"},
        {"lsmod", log + "echo 'Module Size Used by'\nwhile read -r l; do echo \"$l\"; done < '" + d + "modules'\n"},
        {"modprobe", log + "echo 'usb_storage 81920 0' > '" + d + "modules'\n"},
        {"rmmod", log + "[ -s '" + d + "busy' ] && exit 1\n: > '" + d + "modules'\n"},
        // The module-list search logs only after its input ended, so that the
        // order of the log does not depend on the pipe.
        {"grep",
         "if [ \"$1\" = -i ]; then " + log + " [ -s '" + d + "builtin' ]; exit $?; fi\n"
         "found=1\nwhile read -r l; do case \"$l\" in *\"$1\"*) found=0;; esac; done\n" +
             log + "exit $found\n"},
    };
    std::filesystem::create_directory(d + "bin");
    for (const auto& [name, body] : tools) {
        dir.write("bin/" + name, "#!/bin/sh\n" + body);
        // Without the execute permission the shell would not run the scripts.
        std::filesystem::permissions(d + "bin/" + name, std::filesystem::perms::owner_all);
    }
    // Starts with no module loaded. The file must exist, because the lsmod script reads its input
    // from it.
    dir.write("modules", "");
}

/// Runs body in a child with the fake tools alone on PATH and no VMware
/// release file; returns the tools' call log with "<dir>/bin/" cut away.
std::string toolCalls(const ScratchDir& dir, const std::function<void()>& body) {
    int code = runInChild(dir.path(), [&] {
        // Set inside the child, so the test process keeps its own PATH.
        setenv("PATH", dir.file("bin").c_str(), 1);
        // The child inherits the flags as they were at the fork, whatever earlier tests left in
        // them.
        CLinuxImpl::bUSBBlocklistCheckDone = CLinuxImpl::bUSBDriverLoadedByLORP = false;
        CLinuxImpl::bUSBDriverNotLoaded = false;
        FakeFiles files("/etc/vmware-release", dir.file("no-release"));
        FilesSeam seam(&files);
        body();
    });
    if (code != 0) return "<child failed>";
    std::string calls = dir.read("calls");
    const std::string prefix = dir.file("bin/");
    // Each round removes one occurrence, so the loop ends when none is left.
    for (size_t at; (at = calls.find(prefix)) != std::string::npos;) calls.erase(at, prefix.size());
    return calls;
}

}  // namespace

TEST(UsbStorageCheckTools, DriverLoadedThenRemovedByTheShellCommands) {
    ScratchDir dir;
    writeFakeTools(dir);
    std::string calls = toolCalls(dir, [&] {
        // The answers go through a file because the child's memory is not shared with the test
        // process. Two checks before the unload show that the second one uses the remembered
        // result.
        dir.write("answers", std::to_string(CPlatformLayer::isUSBblocklisted()) +
                                 std::to_string(CPlatformLayer::isUSBblocklisted()));
        CPlatformLayer::unloadUSB();
    });

    EXPECT_EQ(dir.read("answers"), "00");
    // uname comes first because the shell expands $(uname -r) before it starts grep. The second
    // check adds only the uname and grep pair of the built-in test; lsmod and modprobe do not run
    // again. The brackets appear without quotes since echo prints the arguments as grep received
    // them.
    EXPECT_EQ(calls,
              "uname -r\n"
              "grep -i usb[-_]storage.ko /lib/modules/6.1.0-test/modules.builtin\n"
              "lsmod\n"
              "grep usb_storage\n"
              "modprobe usb_storage\n"
              "lsmod\n"
              "grep usb_storage\n"
              "uname -r\n"
              "grep -i usb[-_]storage.ko /lib/modules/6.1.0-test/modules.builtin\n"
              "rmmod usb_storage\n");
    // The fake rmmod empties the list, so an empty file shows that the unload took effect.
    EXPECT_EQ(dir.read("modules"), "");
}

TEST(UsbStorageCheckTools, BusyOrBuiltInDriver) {
    {
        ScratchDir dir;
        writeFakeTools(dir);
        // Any content makes the fake grep succeed, as it tests only whether the file has a size
        // above zero.
        dir.write("builtin", "kernel/drivers/usb/storage/usb-storage.ko\n");
        std::string calls =
            toolCalls(dir, [&] { dir.write("answers", std::to_string(CPlatformLayer::isUSBblocklisted())); });
        EXPECT_EQ(dir.read("answers"), "0");
        EXPECT_EQ(calls, "uname -r\ngrep -i usb[-_]storage.ko /lib/modules/6.1.0-test/modules.builtin\n");
    }
    {
        ScratchDir dir;
        writeFakeTools(dir);
        // The fake modprobe still works, so the driver is loaded and then cannot be removed. The
        // sleeps of the child's FixedClock do nothing, so the 59 attempts do not take about a
        // minute.
        dir.write("busy", "1");
        std::string calls = toolCalls(dir, [&] {
            CPlatformLayer::isUSBblocklisted();
            CPlatformLayer::unloadUSB();
        });
        std::string rmmods;
        // Moving one character past each match keeps the search from finding the same call again;
        // each call adds one letter.
        for (size_t at = 0; (at = calls.find("rmmod usb_storage\n", at)) != std::string::npos; ++at) rmmods += "r";
        EXPECT_EQ(rmmods, std::string(59, 'r'));
        EXPECT_EQ(dir.read("modules"), "usb_storage 81920 0\n");
    }
}
