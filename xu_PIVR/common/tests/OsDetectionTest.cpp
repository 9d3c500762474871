// Operating-system detection from the release files and uname, and the two
// unmount operations.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "OSTypes.h"
#include "QuarnDiskFixture.h"

using namespace quarntest;

namespace {

// Checks how the host type is derived from uname and planted release files, and what the two
// unmounts do with a mount table that the test sets. Detection stores its result in m_osType, and
// the unmounts depend on it: without a type they refuse, and on ESXi the drop box needs none.
// Otherwise an unmount looks at the mount directory, takes away the partition's own mount, removes
// the directory once it is free, then removes the links under /dev and forgets the device. The
// static partition is unmounted by a shell command and the drop box by a direct call, so the tests
// look for their traces in two places.
struct OsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // system path, content
    // The system name that uname reports; it decides on ESXi before the release files count.
    const char* sysname;
    int type;
    // Tells a match from the fallback: a host that matches nothing is typed REDHAT as well, but
    // without a log line, while a real Red Hat file logs "REDHAT found".
    const char* line;  // null: none
};

std::ostream& operator<<(std::ostream& out, const OsCase& c) { return out << c.name; }

class OsDetection : public QuarnFixture, public testing::WithParamInterface<OsCase> {};

TEST_P(OsDetection, TypesTheHost) {
    const OsCase& c = GetParam();
    for (const auto& f : c.files) files.writeSystemFile(f.first, f.second);
    host.sysname = c.sysname;
    // Building the store already runs a detection, so the files and the system name have to be in
    // place before it.
    auto quarn = builtStore();
    // Forgets the type found while building. With a type set, the call below would merely report
    // that it was set before.
    quarn->m_osType = -1;
    startLog();
    EXPECT_TRUE(quarn->getLinuxOSVer());
    EXPECT_EQ(quarn->m_osType, c.type);
    const std::vector<std::string> texts = logTexts();
    // A null line means that nothing at all may be logged. The front() in the message is evaluated
    // only if the check fails, and then the list is not empty.
    if (c.line == nullptr)
        EXPECT_TRUE(texts.empty()) << texts.front();
    else
        EXPECT_EQ(texts.back(), c.line);
}

// CentOS and XenServer hosts are recognised from the text of this same file, so its presence alone
// does not decide the type.
const char* const kRedHat = "/etc/redhat-release";

// Rows with two files pin the order: the VMware file before the Red Hat one, and that before SuSE.
// A file that is there but not recognised does not end the search: "VMware Workstation" falls
// through to Red Hat. Esx41 and Esx4 log the same line, so the type alone tells 4.1 from 4.0. The
// two spellings of vmkernel show that case does not matter there.
INSTANTIATE_TEST_SUITE_P(
    Table, OsDetection,
    testing::Values(
        OsCase{"Esxi", {}, "vmkernel", ESXi, "getLinuxOSVer: ESXi Found"},
        OsCase{"EsxiBeforeReleaseFiles", {{kRedHat, "Red Hat\n"}}, "VMkernel", ESXi, "getLinuxOSVer: ESXi Found"},
        OsCase{"Esx3", {{"/etc/vmware-release", "VMware ESX Server 3 (Dali)\n"}}, "Linux", ESX,
               "getLinuxOSVer: ESX 3 Found"},
        OsCase{"Esx41", {{"/etc/vmware-release", "VMware ESX 4.1 (Kandinsky)\n"}}, "Linux", ESX4_1,
               "getLinuxOSVer: ESX 4 Found"},
        OsCase{"Esx4", {{"/etc/vmware-release", "VMware ESX 4.0 (Kandinsky)\n"}}, "Linux", ESX4,
               "getLinuxOSVer: ESX 4 Found"},
        OsCase{"VmwareBeforeRedHat",
               {{"/etc/vmware-release", "VMware ESX 4.0\n"}, {kRedHat, "Red Hat Enterprise Linux\n"}}, "Linux",
               ESX4, "getLinuxOSVer: ESX 4 Found"},
        OsCase{"UnknownVmwareGoesOn", {{"/etc/vmware-release", "VMware Workstation\n"}, {kRedHat, "Red Hat\n"}},
               "Linux", REDHAT, "getLinuxOSVer REDHAT found"},
        OsCase{"RedHat", {{kRedHat, "Red Hat Enterprise Linux Server release 7.9\n"}}, "Linux", REDHAT,
               "getLinuxOSVer REDHAT found"},
        OsCase{"RedHatBeforeSuse", {{kRedHat, "Red Hat\n"}, {"/etc/SuSE-release", ""}}, "Linux", REDHAT,
               "getLinuxOSVer REDHAT found"},
        OsCase{"XenServer", {{kRedHat, "XenServer release 6.5\n"}}, "Linux", XENSERVER,
               "getLinuxOSVer Xenserver found"},
        OsCase{"CentOs", {{kRedHat, "CentOS Linux release 7\n"}}, "Linux", CENTOS, "getLinuxOSVer CentOS found"},
        OsCase{"CentOsOnlyOnTheFirstLine", {{kRedHat, "Linux\nCentOS\n"}}, "Linux", REDHAT, nullptr},
        OsCase{"NewYrl", {{kRedHat, "CentOS\n"}, {"/rvq-version", "x\nRVQ_MAJOR_VERSION=3\n"}}, "Linux", YRL_NEW,
               "getLinuxOSVer: NEW YRL(WXP) Found"},
        // Without the marker the CentOS test is skipped.
        OsCase{"RvqVersionWithoutMarker", {{kRedHat, "CentOS\n"}, {"/rvq-version", "nothing\n"}}, "Linux", REDHAT,
               nullptr},
        OsCase{"RvqVersionWithoutMarkerThenSuse",
               {{kRedHat, "CentOS\n"}, {"/rvq-version", "nothing\n"}, {"/etc/SuSE-release", ""}}, "Linux", SUSE,
               "getLinuxOSVer: SLES Found"},
        OsCase{"Suse", {{"/etc/SuSE-release", "SUSE Linux Enterprise Server 11\n"}}, "Linux", SUSE,
               "getLinuxOSVer: SLES Found"},
        OsCase{"YrlRvq", {{"/VERSION", "A\nRVQ_MAJOR_VERSION=1\n"}}, "Linux", YRL, "getLinuxOSVer: YRL(RVQ) Found"},
        OsCase{"YrlWxp", {{"/VER_INFO", "WXP_MAJOR_VERSION=2\n"}}, "Linux", YRL, "getLinuxOSVer: YRL(WXP) Found"},
        OsCase{"VersionWithoutMarker", {{"/VERSION", "1.0\n"}}, "Linux", REDHAT, nullptr},
        OsCase{"NothingMatches", {}, "Linux", REDHAT, nullptr}),
    [](const testing::TestParamInfo<OsCase>& info) { return std::string(info.param.name); });

// The unmounts over a host whose mount table the test sets: disks mounted on
// the mount directories (mountDisk), each labelled with a partition's name
// or with another.
class Unmount : public QuarnDiskFixture {};

// When setuid fails, detection fails and leaves the type at -1. Both unmounts then return false
// before they do anything: no command, no unmount call, and the remembered device is kept, where
// the other unmount tests see it cleared.
TEST_F(Unmount, NotRootIsAnUnsupportedHost) {
    auto quarn = builtStore();
    // Building the store had already found a type; it is taken back so that the failing setuid is
    // met by a detection that really runs.
    quarn->m_osType = -1;
    host.setuidResult = -1;
    startLog();
    EXPECT_FALSE(quarn->getLinuxOSVer());
    EXPECT_EQ(quarn->m_osType, -1);
    EXPECT_TRUE(logged("getLinuxOSVer:user is not root"));
    quarn->m_mountedDevice = "/dev/secqrnupd-SECUPD";
    EXPECT_FALSE(quarn->unmountStatPartition("QRN022"));
    EXPECT_FALSE(quarn->unmountDynPartition());
    EXPECT_TRUE(shell.commands.empty());
    EXPECT_TRUE(fileSystem.umounts.empty());
    EXPECT_EQ(quarn->m_mountedDevice, "/dev/secqrnupd-SECUPD");
}

TEST_F(Unmount, ASecondDetectionKeepsTheType) {
    auto quarn = builtStore();
    // Planted after the store was built. A detection that ran again would answer SUSE, so REDHAT
    // below shows that the first result was kept.
    files.writeSystemFile("/etc/SuSE-release", "");
    startLog();
    EXPECT_TRUE(quarn->getLinuxOSVer());
    EXPECT_EQ(quarn->m_osType, REDHAT);
    EXPECT_TRUE(logged("getLinuxOSVer OS Version previously set"));
    EXPECT_TRUE(host.setuidCalls.size() == 1u);  // only the first detection
}

// The order of the three commands matters: umount comes before rm -rf, which would otherwise
// delete the partition's files through the mount. The pattern in the last command covers the links
// of both partitions and not just this one's.
TEST_F(Unmount, StaticPartitionAndEveryLink) {
    auto quarn = builtStore();
    quarn->m_mountedDevice = "/dev/secqrnupd-QRN022";
    mountDisk("/tmp/QRN022", "QRN022");
    startLog();
    EXPECT_TRUE(quarn->unmountStatPartition("QRN022"));
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"umount /tmp/QRN022 > /dev/null 2>&1",
                                                        "rm -rf /tmp/QRN022 > /dev/null 2>&1",
                                                        "rm -f /dev/secqrnupd-* > /dev/null 2>&1"}));
    EXPECT_TRUE(logged("static partition umounted."));
    EXPECT_TRUE(fileSystem.mounted.empty());
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

struct UmountCase {
    const char* name;
    unsigned mounts;  // of the drop box's disk, one above the other
    // Errors for successive unmount calls, in order; once they are used up a call succeeds.
    // {EBUSY, EBUSY} thus takes three calls.
    std::deque<int> errnos;
    size_t calls;
    // One-second pauses, one after each busy answer. Other errors are not waited for.
    unsigned pauses;
    bool result;
};

std::ostream& operator<<(std::ostream& out, const UmountCase& c) { return out << c.name; }

class DropBoxUnmount : public Unmount, public testing::WithParamInterface<UmountCase> {};

TEST_P(DropBoxUnmount, UnmountsUntilNothingIsLeft) {
    auto quarn = builtStore();
    quarn->m_mountedDevice = "/dev/secqrnupd-SECUPD";
    // NotMounted adds no mount, and it still needs the directory so that there is something to
    // remove.
    std::filesystem::create_directories(files.resolve("/tmp/SECUPD"));
    // Each turn puts the same disk on top of the one before, so two turns need two unmounts before
    // the directory is free.
    for (unsigned i = 0; i < GetParam().mounts; ++i) mountDisk("/tmp/SECUPD", "SECUPD");
    fileSystem.umountErrnos = GetParam().errnos;
    startLog();
    EXPECT_EQ(quarn->unmountDynPartition(), GetParam().result);
    EXPECT_EQ(fileSystem.umounts, std::vector<std::string>(GetParam().calls, "/tmp/SECUPD"));
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(GetParam().pauses, "s:1"));
    // The full list for a successful unmount; the failing cases drop its first entry. The links
    // are removed either way.
    std::vector<std::string> commands = {"rm -rf /tmp/SECUPD > /dev/null 2>&1",
                                         "rm -f /dev/secqrnupd-* > /dev/null 2>&1"};
    // A directory that is still mounted is never removed: that would delete
    // the staged files through the mount.
    if (!GetParam().result) commands.erase(commands.begin());
    EXPECT_EQ(shell.commands, commands);
    EXPECT_EQ(logged("Mount directory still in use, left in place: /tmp/SECUPD"), !GetParam().result);
    EXPECT_EQ(fileSystem.mounted.empty(), GetParam().result);
    // The device is forgotten even if the unmount failed and the mount is still there.
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

// EBUSY is tried again and other errors end the unmount at once: EPERM gives one call and no
// pause. StaysBusy holds 100 errors, more than the 60 tries allowed, so the limit stops it and not
// the end of the list.
INSTANTIATE_TEST_SUITE_P(
    Table, DropBoxUnmount,
    testing::Values(UmountCase{"NotMounted", 0, {}, 0, 0, true}, UmountCase{"MountedOnce", 1, {}, 1, 0, true},
                    UmountCase{"MountedTwice", 2, {}, 2, 0, true},
                    UmountCase{"BusyThenUnmounted", 1, {EBUSY, EBUSY}, 3, 2, true},
                    // Still mounted: the directory stays, the unmount failed.
                    UmountCase{"OtherError", 1, {EPERM}, 1, 0, false},
                    // A mount point that stays busy is given up after a minute.
                    UmountCase{"StaysBusy", 1, std::deque<int>(100, EBUSY), 60, 60, false}),
    [](const testing::TestParamInfo<UmountCase>& info) { return std::string(info.param.name); });

// What the mount table shows on root's own mount directory decides: only
// the partition's own mount (its disk carries the partition's name) is
// unmounted, the topmost first; the directory goes only once nothing is
// mounted on it; an absent name is nothing to undo. Both partitions alike.
enum class Found { Absent, NothingMounted, OwnMount, OwnMountStaysBusy, AnotherDisk, OwnUnderAnother, AnotherUnderOwn,
                   UnreadableTable };

struct FoundCase {
    const char* name;
    Found found;
    // Expects an unmount attempt, whether or not it succeeds: OwnMountStaysBusy counts as tried
    // although its mount remains.
    bool unmountTried;
    bool removed;
    // Entries still in the mount table afterwards, the partition's own and those of other disks
    // together.
    size_t mountsLeft;
    const char* logged;  // a part of a line the log holds (NAME: the partition's name); null: none
};

std::ostream& operator<<(std::ostream& out, const FoundCase& c) { return out << c.name; }

class UnmountFinds : public Unmount, public testing::WithParamInterface<FoundCase> {};

TEST_P(UnmountFinds, OnlyThePartitionsOwnMountOnRootsOwnDirectory) {
    const FoundCase& c = GetParam();
    auto quarn = builtStore();
    startLog();
    for (const std::string name : {"QRN022", "SECUPD"}) {
        SCOPED_TRACE(name);
        // Inside the loop this name hides the fixture's scratch directory of the same name; it is
        // the path as the program knows it, which the fakes resolve.
        const std::string dir = "/tmp/" + name;
        shell.commands.clear();
        fileSystem.umounts.clear();
        fileSystem.mounted.clear();
        // Builds the state from the bottom up: the disk mounted last lies on top, so the order of
        // the two calls is the difference between OwnUnderAnother and AnotherUnderOwn.
        switch (c.found) {
        case Found::Absent: break;
        case Found::NothingMounted: std::filesystem::create_directories(files.resolve(dir)); break;
        case Found::OwnMount:
        case Found::OwnMountStaysBusy:
        case Found::UnreadableTable: mountDisk(dir, name); break;
        case Found::AnotherDisk: mountDisk(dir, "DATA"); break;
        case Found::OwnUnderAnother:
            mountDisk(dir, name);
            mountDisk(dir, "DATA");
            break;
        case Found::AnotherUnderOwn:
            mountDisk(dir, "DATA");
            mountDisk(dir, name);
            break;
        }
        // Set afresh in each round, after the mounts are in place. The mount is there, but the
        // program cannot learn whose it is.
        fileSystem.unreadable = c.found == Found::UnreadableTable;
        // Both ways of unmounting are made to fail, the shell command by its status and the direct
        // call by its errors, so the same case serves either partition.
        if (c.found == Found::OwnMountStaysBusy) {
            shell.script("umount " + dir + " > /dev/null 2>&1", {32});
            fileSystem.umountErrnos = std::deque<int>(100, EBUSY);
        }
        const bool dropBox = name == "SECUPD";
        // The two results differ: in these cases the static unmount reports true even when a mount
        // stays, while the drop box reports false.
        const bool result = dropBox ? quarn->unmountDynPartition() : quarn->unmountStatPartition(name);
        // The drop box's unmount fails while anything stays on its directory.
        EXPECT_EQ(result, !dropBox || c.removed || c.found == Found::Absent);
        // Looks for the attempt where the partition leaves it: in the recorded calls for the drop
        // box, in the shell commands for the static one.
        EXPECT_EQ(dropBox ? !fileSystem.umounts.empty() : !commandsStarting("umount ").empty(), c.unmountTried);
        EXPECT_EQ(commandsStarting("rm -rf ").size(), c.removed ? 1u : 0u);
        EXPECT_EQ(fileSystem.mounted.size(), c.mountsLeft);
        // The links go last in every case, also when the mount was left or its owner could not be
        // read.
        EXPECT_EQ(shell.commands.back(), "rm -f /dev/secqrnupd-* > /dev/null 2>&1");
        if (c.logged != nullptr) {
            std::string part = c.logged;
            // Puts the partition's name in for each NAME, so the text with "/tmp/NAME" and
            // "NAME's" is replaced twice. The loop ends because neither partition name contains
            // NAME itself.
            for (size_t at; (at = part.find("NAME")) != std::string::npos;) part.replace(at, 4, name);
            const std::vector<std::string> texts = logTexts();
            // Searches for a part of a line and not the whole, since some lines go on with a
            // device node that the table cannot know in advance.
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                    [&](const std::string& t) { return t.find(part) != std::string::npos; }))
                << part;
        }
    }
}

// The topmost mount decides. In OwnMountUnderAnother it belongs to another disk, so nothing is
// tried and both mounts stay. In AnotherMountUnderOwn the partition's own is on top and goes, but
// the disk beneath stays, so one mount is left and the directory is not removed.
INSTANTIATE_TEST_SUITE_P(
    Table, UnmountFinds,
    testing::Values(FoundCase{"Absent", Found::Absent, false, false, 0, nullptr},
                    FoundCase{"NothingMounted", Found::NothingMounted, false, true, 0, nullptr},
                    FoundCase{"OwnMount", Found::OwnMount, true, true, 0, nullptr},
                    FoundCase{"OwnMountStaysBusy", Found::OwnMountStaysBusy, true, false, 1,
                              "Mount directory still in use, left in place: /tmp/NAME"},
                    FoundCase{"AnotherDisksMount", Found::AnotherDisk, false, false, 1,
                              "/tmp/NAME holds a mount that is not NAME's (/dev/sd"},
                    FoundCase{"OwnMountUnderAnother", Found::OwnUnderAnother, false, false, 2, "): left mounted"},
                    FoundCase{"AnotherMountUnderOwn", Found::AnotherUnderOwn, true, false, 1,
                              "Mount directory still in use, left in place: /tmp/NAME"},
                    FoundCase{"UnreadableMountTable", Found::UnreadableTable, false, false, 1,
                              "/proc/self/mountinfo cannot be read: nothing on /tmp/NAME is unmounted"}),
    [](const testing::TestParamInfo<FoundCase>& info) { return std::string(info.param.name); });

// What another user planted under a mount directory's name in /tmp: an
// unmount through it would reach whatever it points at, a removal would
// take another user's entry. Both are left alone; the links under /dev go.
struct PlantedCase {
    const char* name;
    // Gets the path to fill and the scratch directory, which can serve as a link's target.
    std::function<void(const std::string& path, const std::string& scratch)> plant;
};

std::ostream& operator<<(std::ostream& out, const PlantedCase& c) { return out << c.name; }

class PlantedMountDir : public QuarnFixture, public testing::WithParamInterface<PlantedCase> {
protected:
    /// Plants the case's entry at /tmp/name; its path as the host sees it.
    std::string plant(const std::string& name) {
        // /tmp has to exist and be sticky. Otherwise the check of /tmp itself would refuse first,
        // and the planted entry would not be what stopped the unmount.
        std::filesystem::create_directories(files.resolve("/tmp"));
        ::chmod(files.resolve("/tmp").c_str(), 01777);
        const std::string path = files.resolve("/tmp/" + name);
        GetParam().plant(path, dir.path());
        return path;
    }
    static bool stillThere(const std::string& path) {
        struct stat st;
        // lstat does not follow links, so a dangling link still counts as there; stat would report
        // it gone.
        return ::lstat(path.c_str(), &st) == 0;
    }
};

TEST_P(PlantedMountDir, IsNeitherUnmountedNorRemoved) {
    auto quarn = builtStore();
    for (const std::string name : {"QRN001", "SECUPD"}) {
        SCOPED_TRACE(name);
        const std::string path = plant(name);
        shell.commands.clear();
        fileSystem.umounts.clear();
        // Given a value so that the check at the end of the round can show that it was cleared.
        quarn->m_mountedDevice = "/dev/secqrnupd-" + name;
        startLog();
        // Leaving another user's entry alone is not a failure: both unmounts return true, although
        // they touched nothing at the mount point.
        EXPECT_TRUE(name == "SECUPD" ? quarn->unmountDynPartition() : quarn->unmountStatPartition(name));
        EXPECT_TRUE(fileSystem.umounts.empty());
        // The comparison covers the whole list, so it also rules out a umount or an rm -rf of the
        // planted name.
        EXPECT_EQ(shell.commands, std::vector<std::string>{"rm -f /dev/secqrnupd-* > /dev/null 2>&1"});
        EXPECT_TRUE(stillThere(path));
        EXPECT_TRUE(logged("/tmp/" + name + " is a link or not root's own directory: left alone"));
        EXPECT_FALSE(logged("static partition umounted."));
        EXPECT_EQ(quarn->m_mountedDevice, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedMountDir,
    testing::Values(PlantedCase{"LinkToAFolder",
                                [](const std::string& p, const std::string& scratch) {
                                    // The target is the scratch directory itself, so an unmount or
                                    // a removal that followed the link would reach real content.
                                    ASSERT_EQ(::symlink(scratch.c_str(), p.c_str()), 0);
                                }},
                    PlantedCase{"DanglingLink",
                                [](const std::string& p, const std::string&) {
                                    ASSERT_EQ(::symlink("/nowhere", p.c_str()), 0);
                                }},
                    PlantedCase{"AnotherUsersDirectory",
                                [](const std::string& p, const std::string&) {
                                    ASSERT_EQ(::mkdir(p.c_str(), 0777), 0);
                                    // This leaves a real directory whose owner alone sets it apart
                                    // from one that the unmount may remove.
                                    ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0);
                                }},
                    PlantedCase{"AFile",
                                [](const std::string& p, const std::string&) {
                                    // The file belongs to whoever runs the test. It is refused for
                                    // not being a directory, so the owner is not what decides
                                    // here.
                                    std::ofstream(p) << "someone's";
                                }}),
    [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });

// The counterpart to the planted entries, with both partitions mounted together. Each unmount
// takes its own directory and leaves the other's; the links' removal, which covers both, simply
// runs twice.
TEST_F(Unmount, RootsOwnDirectoryIsUnmountedAndRemoved) {
    auto quarn = builtStore();
    mountDisk("/tmp/QRN022", "QRN022");
    mountDisk("/tmp/SECUPD", "SECUPD");
    EXPECT_TRUE(quarn->unmountStatPartition("QRN022"));
    EXPECT_TRUE(quarn->unmountDynPartition());
    // Holds the drop box alone, because the static partition's umount went through the shell and
    // shows up in the commands below.
    EXPECT_EQ(fileSystem.umounts, std::vector<std::string>{"/tmp/SECUPD"});
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"umount /tmp/QRN022 > /dev/null 2>&1",
                                                        "rm -rf /tmp/QRN022 > /dev/null 2>&1",
                                                        "rm -f /dev/secqrnupd-* > /dev/null 2>&1",
                                                        "rm -rf /tmp/SECUPD > /dev/null 2>&1",
                                                        "rm -f /dev/secqrnupd-* > /dev/null 2>&1"}));
    EXPECT_TRUE(fileSystem.mounted.empty());
}

TEST_F(Unmount, DropBoxOnEsxiNeedsNoUnmount) {
    // Has to be set before the store is built, since the type is detected then; the ASSERT after
    // it makes sure that the rest runs as ESXi.
    host.sysname = "VMkernel";
    auto quarn = builtStore();
    ASSERT_EQ(quarn->m_osType, ESXi);
    // Any text that is not empty will do: it shows that the device is forgotten even where there
    // is nothing to unmount.
    quarn->m_mountedDevice = "x";
    startLog();
    EXPECT_TRUE(quarn->unmountDynPartition());
    EXPECT_TRUE(fileSystem.umounts.empty());
    EXPECT_TRUE(shell.commands.empty());
    EXPECT_TRUE(logged("Unmount not needed for ESXi"));
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

}  // namespace
