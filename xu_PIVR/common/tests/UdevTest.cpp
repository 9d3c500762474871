// The package's udev rules for the flash-store object's life, and the hal
// daemon on SUSE hosts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>

#include "OSTypes.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

std::string wholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The commands are compared character by character, so their odd spacing matters. CopyFile gets
// the rule name with a trailing space and the directory with a trailing slash. For cp, that space
// separates source and target; for chmod, another slash is put between directory and name, which
// gives "rules.d//98-secupdusb.rules" and two spaces before the redirection.
const char* const kCopy98Etc = "cp -fH 98-secupdusb.rules /etc/udev/rules.d/ > /dev/null 2>&1";
const char* const kChmod98Etc = "chmod 755 /etc/udev/rules.d//98-secupdusb.rules  > /dev/null 2>&1";
const char* const kCopy00Etc = "cp -fH 00-secupd-zorv.rules /etc/udev/rules.d/ > /dev/null 2>&1";
const char* const kChmod00Etc = "chmod 755 /etc/udev/rules.d//00-secupd-zorv.rules  > /dev/null 2>&1";
// The reload used when /sbin/udevadm is there. A host with udevcontrol gets a different command.
const char* const kReload = "/sbin/udevadm control --reload-rules > /dev/null 2>&1";

// Adds helpers that build a host's udev directories and tools. Their paths are written as on a
// real host and resolved through files, so the tests leave the machine's own directories alone.
class Udev : public BuiltStoreFixture {
protected:
    // A directory comes into being through a file put in it. Each name must end in a slash,
    // because ".keep" is appended directly.
    void makeDirs(std::initializer_list<const char*> dirs) {
        for (const char* d : dirs) files.writeSystemFile(std::string(d) + ".keep", "");
    }
    // The stub gets execute permission, as an installed tool would have.
    void makeTool(const std::string& path) {
        files.writeSystemFile(path, "#!/bin/sh\n");
        ::chmod(files.resolve(path).c_str(), 0755);
    }
    // A stat that fails for whatever reason counts as a missing file.
    bool exists(const std::string& path) {
        struct stat st;
        return ::stat(files.resolve(path).c_str(), &st) == 0;
    }
};

TEST_F(Udev, RedHatCopiesIntoEtcAndReloadsTwice) {
    // Both directories exist, yet the commands expected below name /etc alone: on Red Hat the
    // second one must be left out.
    makeDirs({"/etc/udev/rules.d/", "/lib/udev/rules.d/"});
    makeTool("/sbin/udevadm");
    startLog();
    quarn->m_osType = REDHAT;
    EXPECT_TRUE(quarn->udevhalInstall());
    EXPECT_EQ(shell.commands,
              (std::vector<std::string>{kCopy98Etc, kChmod98Etc, kCopy00Etc, kChmod00Etc, kReload, kReload}));
    EXPECT_EQ(fileSystem.syncs, 2u);
    EXPECT_TRUE(logged("Udev rule successfully Installed"));
}

TEST_F(Udev, RedHatWhoseReloadCannotRun) {
    makeDirs({"/etc/udev/rules.d/"});
    makeTool("/sbin/udevadm");
    // The first reload succeeds and the second returns -1, the value system() gives when no child
    // process could be started. The second reload therefore counts for the result too.
    shell.script(kReload, {0, -1});
    quarn->m_osType = REDHAT;
    EXPECT_FALSE(quarn->udevhalInstall());
}

TEST_F(Udev, OtherHostsCopyIntoEveryDirectoryThatExists) {
    // /lib/udev/rules.d/ is left out on purpose. It has to be logged and passed over, with the
    // copy going on to /run.
    makeDirs({"/etc/udev/rules.d/", "/run/udev/rules.d/"});
    makeTool("/sbin/udevcontrol");
    startLog();
    quarn->m_osType = CENTOS;
    // The call returns false here, although the copies into both existing directories ran.
    EXPECT_FALSE(quarn->udevhalInstall());
    const char* const reload = "/sbin/udevcontrol reload_rules > /dev/null 2>&1";
    // Five commands for each existing directory: copy and chmod for either rule file, then a
    // reload before the next directory is begun.
    EXPECT_EQ(shell.commands,
              (std::vector<std::string>{kCopy98Etc, kChmod98Etc, kCopy00Etc, kChmod00Etc, reload,
                                        "cp -fH 98-secupdusb.rules /run/udev/rules.d/ > /dev/null 2>&1",
                                        "chmod 755 /run/udev/rules.d//98-secupdusb.rules  > /dev/null 2>&1",
                                        "cp -fH 00-secupd-zorv.rules /run/udev/rules.d/ > /dev/null 2>&1",
                                        "chmod 755 /run/udev/rules.d//00-secupd-zorv.rules  > /dev/null 2>&1",
                                        reload}));
    EXPECT_TRUE(logged("/lib/udev/rules.d/ Path does not exists"));
    EXPECT_TRUE(logged("Udev rule is not Installed"));
}

TEST_F(Udev, WithoutUdevToolEveryReloadIsAnEmptyCommand) {
    makeDirs({"/etc/udev/rules.d/"});
    startLog();
    quarn->m_osType = REDHAT;
    EXPECT_TRUE(quarn->udevhalInstall());
    // Just the four copy and chmod commands reach the shell, and the installation still reports
    // success.
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kCopy98Etc, kChmod98Etc, kCopy00Etc, kChmod00Etc}));
    EXPECT_TRUE(logged(""));
}

TEST_F(Udev, ShellThatCannotStartFailsTheCopy) {
    makeDirs({"/etc/udev/rules.d/"});
    startLog();
    // A status of -1 means that the shell could not be started, and it ends CopyFile with false.
    shell.script(kCopy98Etc, {-1});
    EXPECT_FALSE(quarn->CopyFile("98-secupdusb.rules ", "/etc/udev/rules.d/"));
    EXPECT_TRUE(logged("CopyFile fdi file failed"));
    // Now the chmod is the one that cannot start. The cp returns 256, which is exit code 1 in the
    // form system() reports it; since that is not -1, CopyFile goes on to the chmod and fails
    // there.
    shell.script(kChmod98Etc, {-1});
    shell.script(kCopy98Etc, {256});  // a failing copy is not noticed
    EXPECT_FALSE(quarn->CopyFile("98-secupdusb.rules ", "/etc/udev/rules.d/"));
    EXPECT_TRUE(logged("Change file permission to 755"));
}

// halRunning is what the store believes about the daemon, stopStatus what the shell returns for
// the stop command. halCommands lists the commands expected after the four copy and chmod
// commands.
struct SuseCase {
    const char* name;
    bool halRunning;
    int stopStatus;
    bool installed;
    std::vector<std::string> halCommands;
};

std::ostream& operator<<(std::ostream& out, const SuseCase& c) { return out << c.name; }

class SuseInstall : public Udev, public testing::WithParamInterface<SuseCase> {};

TEST_P(SuseInstall, StopsARunningHalDaemon) {
    makeDirs({"/etc/udev/rules.d/"});
    quarn->m_osType = SUSE;
    // Set by hand, because udevhalInstall() acts on this remembered state; no status query appears
    // among the expected commands.
    quarn->m_halWasRunning = GetParam().halRunning;
    shell.script("/etc/init.d/haldaemon stop > /dev/null 2>&1", {GetParam().stopStatus});
    EXPECT_EQ(quarn->udevhalInstall(), GetParam().installed);
    std::vector<std::string> expected{kCopy98Etc, kChmod98Etc, kCopy00Etc, kChmod00Etc};
    expected.insert(expected.end(), GetParam().halCommands.begin(), GetParam().halCommands.end());
    EXPECT_EQ(shell.commands, expected);
}

// SUSE runs no udev reload. The result is true in the one case where a daemon was running and its
// stop command could be run; with no daemon to stop it is false, even though the rules were
// copied.
INSTANTIATE_TEST_SUITE_P(
    Table, SuseInstall,
    testing::Values(SuseCase{"HalRunning", true, 0, true, {"/etc/init.d/haldaemon stop > /dev/null 2>&1"}},
                    SuseCase{"StopCannotRun", true, -1, false, {"/etc/init.d/haldaemon stop > /dev/null 2>&1"}},
                    SuseCase{"HalNotRunning", false, 0, false, {}}),
    [](const testing::TestParamInfo<SuseCase>& info) { return std::string(info.param.name); });

// What the object installed goes again, from every directory it put it in;
// the host's own files under the package's names, and other rule files, stay.
TEST_F(Udev, UninstallRemovesWhatTheInstallPutThere) {
    makeDirs({"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"});
    for (const char* dir : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"})
        files.writeSystemFile(std::string(dir) + "55-other.rules", "x");
    makeTool("/sbin/udevadm");
    startLog();
    quarn->m_osType = CENTOS;
    quarn->udevhalInstall();
    // The shell double copies nothing: the files stand where cp put them.
    for (const char* dir : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"}) {
        files.writeSystemFile(std::string(dir) + "98-secupdusb.rules", "x");
        files.writeSystemFile(std::string(dir) + "00-secupd-zorv.rules", "x");
    }
    shell.commands.clear();
    EXPECT_TRUE(quarn->udevhalUninstall());
    for (const char* dir : {"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"}) {
        EXPECT_FALSE(exists(std::string(dir) + "98-secupdusb.rules")) << dir;
        EXPECT_FALSE(exists(std::string(dir) + "00-secupd-zorv.rules")) << dir;
        EXPECT_TRUE(exists(std::string(dir) + "55-other.rules")) << dir;
    }
    EXPECT_EQ(shell.commands, std::vector<std::string>(2, kReload));
    EXPECT_TRUE(logged("Udev  successfully Uninstalled"));
}

// The host's own files under the package's names, in a directory the
// install copies into or the uninstall removes from, stay byte for byte:
// not overwritten, not removed.
struct HostRulesCase {
    const char* name;
    int osType;
    std::vector<std::string> hostFiles;  ///< the host's, before the install
    std::vector<std::string> copies;     ///< the rule files copied
};

std::ostream& operator<<(std::ostream& out, const HostRulesCase& c) { return out << c.name; }

class HostRules : public Udev, public testing::WithParamInterface<HostRulesCase> {};

TEST_P(HostRules, StayAsTheHostHadThem) {
    const std::vector<std::string> all = {"/etc/udev/rules.d/98-secupdusb.rules",
                                          "/etc/udev/rules.d/00-secupd-zorv.rules",
                                          "/lib/udev/rules.d/98-secupdusb.rules",
                                          "/lib/udev/rules.d/00-secupd-zorv.rules",
                                          "/run/udev/rules.d/98-secupdusb.rules",
                                          "/run/udev/rules.d/00-secupd-zorv.rules"};
    makeDirs({"/etc/udev/rules.d/", "/lib/udev/rules.d/", "/run/udev/rules.d/"});
    for (const std::string& f : GetParam().hostFiles) files.writeSystemFile(f, "host's own " + f + "\n");
    startLog();
    quarn->m_osType = GetParam().osType;
    quarn->udevhalInstall();
    std::vector<std::string> copied;
    for (const std::string& c : shell.commands)
        if (c.compare(0, 7, "cp -fH ") == 0) copied.push_back(c);
    std::vector<std::string> expected;
    for (const std::string& f : GetParam().copies) {
        const size_t slash = f.rfind('/');
        expected.push_back("cp -fH " + f.substr(slash + 1) + " " + f.substr(0, slash + 1) + " > /dev/null 2>&1");
    }
    EXPECT_EQ(copied, expected);
    // Where the install would have copied, the skip is logged.
    for (const std::string& f : GetParam().hostFiles)
        if (f.compare(0, 5, "/etc/") == 0 || GetParam().osType == CENTOS) {
            EXPECT_TRUE(logged(f + " is the host's own, left as it is")) << f;
        }
    // What was copied stands there now (the shell double copies nothing).
    for (const std::string& f : GetParam().copies) files.writeSystemFile(f, "package's\n");
    quarn->udevhalUninstall();
    for (const std::string& f : all) {
        const bool host = std::find(GetParam().hostFiles.begin(), GetParam().hostFiles.end(), f) !=
                          GetParam().hostFiles.end();
        EXPECT_EQ(exists(f), host) << f;
        if (host) {
            EXPECT_EQ(wholeFile(files.resolve(f)), "host's own " + f + "\n") << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostRules,
    testing::Values(
        HostRulesCase{"RedHatBothInEtc",
                      REDHAT,
                      {"/etc/udev/rules.d/98-secupdusb.rules", "/etc/udev/rules.d/00-secupd-zorv.rules"},
                      {}},
        // Red Hat never copies there, but its uninstall removes from there.
        HostRulesCase{"RedHatInTheOtherDirectories",
                      REDHAT,
                      {"/lib/udev/rules.d/98-secupdusb.rules", "/run/udev/rules.d/00-secupd-zorv.rules"},
                      {"/etc/udev/rules.d/98-secupdusb.rules", "/etc/udev/rules.d/00-secupd-zorv.rules"}},
        HostRulesCase{"CentOsOneOfEachName",
                      CENTOS,
                      {"/etc/udev/rules.d/98-secupdusb.rules", "/lib/udev/rules.d/00-secupd-zorv.rules"},
                      {"/etc/udev/rules.d/00-secupd-zorv.rules", "/lib/udev/rules.d/98-secupdusb.rules",
                       "/run/udev/rules.d/98-secupdusb.rules", "/run/udev/rules.d/00-secupd-zorv.rules"}},
        HostRulesCase{"SuseInEtc", SUSE, {"/etc/udev/rules.d/00-secupd-zorv.rules"},
                      {"/etc/udev/rules.d/98-secupdusb.rules"}}),
    [](const testing::TestParamInfo<HostRulesCase>& info) { return std::string(info.param.name); });

// What a run killed before its uninstall left under the package's names:
// a regular file byte for byte the package's own counts as installed by
// this run (not copied again, removed at the end); anything else there is
// the host's and stays as it is.
struct LeftRuleCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& packageBytes)> leave;
    bool taken;  // as installed, removed at the end
};

std::ostream& operator<<(std::ostream& out, const LeftRuleCase& c) { return out << c.name; }

class LeftRules : public Udev, public testing::WithParamInterface<LeftRuleCase> {};

TEST_P(LeftRules, OnlyThePackagesOwnBytesCountAsInstalled) {
    const LeftRuleCase& c = GetParam();
    const std::string usb = "ACTION==\"add\", SUBSYSTEM==\"block\"\n", zorv = "# zorv\n";
    dir.write("98-secupdusb.rules", usb);
    dir.write("00-secupd-zorv.rules", zorv);
    makeDirs({"/etc/udev/rules.d/"});
    const std::string left = files.resolve("/etc/udev/rules.d/98-secupdusb.rules");
    c.leave(left, usb);
    struct stat before;
    ASSERT_EQ(::lstat(left.c_str(), &before), 0);
    const std::string leftBytes = wholeFile(left);
    startLog();
    quarn->m_osType = REDHAT;
    quarn->udevhalInstall();
    // The other rule file is copied as on any run; the one found never.
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kCopy00Etc, kChmod00Etc}));
    EXPECT_EQ(logged("/etc/udev/rules.d/98-secupdusb.rules is the package's own, left by an earlier run: removed at "
                     "the end"),
              c.taken);
    EXPECT_EQ(logged("/etc/udev/rules.d/98-secupdusb.rules is the host's own, left as it is"), !c.taken);
    files.writeSystemFile("/etc/udev/rules.d/00-secupd-zorv.rules", zorv);  // where cp put it
    quarn->udevhalUninstall();
    EXPECT_FALSE(exists("/etc/udev/rules.d/00-secupd-zorv.rules"));
    struct stat after;
    EXPECT_EQ(::lstat(left.c_str(), &after) == 0, !c.taken);
    if (!c.taken) {
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(wholeFile(left), leftBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeftRules,
    testing::Values(
        LeftRuleCase{"ThePackagesBytes",
                     [](const std::string& p, const std::string& bytes) {
                         std::ofstream(p, std::ios::binary) << bytes;
                         ::chmod(p.c_str(), 0755);
                     },
                     true},
        LeftRuleCase{"OtherBytes",
                     [](const std::string& p, const std::string&) { std::ofstream(p, std::ios::binary) << "# host\n"; },
                     false},
        LeftRuleCase{"ThePackagesBytesAndMore",
                     [](const std::string& p, const std::string& bytes) {
                         std::ofstream(p, std::ios::binary) << bytes << "# host's line\n";
                     },
                     false},
        LeftRuleCase{"ThePackagesBytesCutShort",
                     [](const std::string& p, const std::string& bytes) {
                         std::ofstream(p, std::ios::binary) << bytes.substr(0, bytes.size() - 1);
                     },
                     false},
        // A link is never what an install leaves, whatever it leads to.
        LeftRuleCase{"ALinkToThePackagesBytes",
                     [](const std::string& p, const std::string& bytes) {
                         const std::string copy = p + ".copy";
                         std::ofstream(copy, std::ios::binary) << bytes;
                         ASSERT_EQ(::symlink(copy.c_str(), p.c_str()), 0);
                     },
                     false}),
    [](const testing::TestParamInfo<LeftRuleCase>& info) { return std::string(info.param.name); });

// A link there, even one that leads nowhere, is the host's as well.
TEST_F(Udev, HostLinkUnderThePackagesNameStays) {
    makeDirs({"/etc/udev/rules.d/"});
    ASSERT_EQ(::symlink("/nowhere", files.resolve("/etc/udev/rules.d/98-secupdusb.rules").c_str()), 0);
    quarn->m_osType = REDHAT;
    quarn->udevhalInstall();
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kCopy00Etc, kChmod00Etc}));
    quarn->udevhalUninstall();
    struct stat st;
    EXPECT_EQ(::lstat(files.resolve("/etc/udev/rules.d/98-secupdusb.rules").c_str(), &st), 0);
}

// A package rule file that is a folder or a FIFO is not copied (cp would
// block on a FIFO); the other file is.
TEST_F(Udev, PackageRuleFileThatIsNoRegularFileIsNotInstalled) {
    startLog();
    testsupport::ScratchDir package;
    testsupport::WorkingDir here(package.path());
    ASSERT_EQ(::mkdir("98-secupdusb.rules", 0755), 0);
    ASSERT_EQ(::mkfifo("00-secupd-zorv.rules", 0644), 0);
    makeDirs({"/etc/udev/rules.d/"});
    quarn->m_osType = REDHAT;
    quarn->udevhalInstall();
    EXPECT_EQ(shell.commands, std::vector<std::string>{});
    EXPECT_TRUE(logged("98-secupdusb.rules is no regular file, not installed"));
    EXPECT_TRUE(logged("00-secupd-zorv.rules is no regular file, not installed"));
    ASSERT_EQ(::rmdir("98-secupdusb.rules"), 0);
    package.write("98-secupdusb.rules", "rule\n");
    quarn->udevhalInstall();
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kCopy98Etc, kChmod98Etc}));
}

TEST_F(Udev, SuseUninstallStartsTheHalDaemonAgain) {
    files.writeSystemFile("/lib/udev/rules.d/98-secupdusb.rules", "x");
    quarn->m_osType = SUSE;
    quarn->m_halWasRunning = true;
    EXPECT_TRUE(quarn->udevhalUninstall());
    // On SUSE the uninstall leaves this rule file in place; its work here is starting the daemon
    // again.
    EXPECT_TRUE(exists("/lib/udev/rules.d/98-secupdusb.rules"));
    EXPECT_EQ(shell.commands, std::vector<std::string>{"/etc/init.d/haldaemon start > /dev/null 2>&1"});
    quarn->m_halWasRunning = false;
    // Emptied so that the last check sees the second call alone, which must not start a daemon
    // that was not running before.
    shell.commands.clear();
    EXPECT_TRUE(quarn->udevhalUninstall());
    EXPECT_TRUE(shell.commands.empty());
}

// script tells whether the init script exists, status is the text its status command prints, and
// running is the answer expected.
struct HalCase {
    const char* name;
    bool script;
    const char* status;
    bool running;
};

std::ostream& operator<<(std::ostream& out, const HalCase& c) { return out << c.name; }

class HalDaemon : public Udev, public testing::WithParamInterface<HalCase> {};

TEST_P(HalDaemon, RunsOnlyWhenItSaysSo) {
    if (GetParam().script) makeTool("/etc/init.d/haldaemon");
    // The output is scripted even where the init script is missing. NoInitScript would print a
    // running daemon, so its false and its zero commands show that the script's presence is
    // checked first.
    shell.scriptOutput("/etc/init.d/haldaemon status", GetParam().status);
    EXPECT_EQ(quarn->IsHalDaemonRunning(), GetParam().running);
    EXPECT_EQ(shell.commands.size(), GetParam().script ? 1u : 0u);
}

// "not running" contains the word "running", so a plain search for that word would take a stopped
// daemon for a running one.
INSTANTIATE_TEST_SUITE_P(
    Table, HalDaemon,
    testing::Values(HalCase{"NoInitScript", false, "haldaemon is running", false},
                    HalCase{"Running", true, "Checking for service HAL daemon: running\n", true},
                    HalCase{"NotRunning", true, "Checking for service HAL daemon: not running\n", false},
                    HalCase{"Unused", true, "unused\n", false}, HalCase{"Silent", true, "", false}),
    [](const testing::TestParamInfo<HalCase>& info) { return std::string(info.param.name); });

TEST_F(Udev, StartAndStopHalDaemon) {
    EXPECT_TRUE(quarn->StartHalDaemon());
    EXPECT_TRUE(quarn->StopHalDaemon());
    // Sets the status for the commands that follow. They are still recorded, which is why the list
    // below holds four entries.
    shell.status = -1;
    EXPECT_FALSE(quarn->StartHalDaemon());
    EXPECT_FALSE(quarn->StopHalDaemon());
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"/etc/init.d/haldaemon start > /dev/null 2>&1",
                                                        "/etc/init.d/haldaemon stop > /dev/null 2>&1",
                                                        "/etc/init.d/haldaemon start > /dev/null 2>&1",
                                                        "/etc/init.d/haldaemon stop > /dev/null 2>&1"}));
}

}  // namespace
