// The host side of an attached partition: the disk search with its passes
// and pauses (also the ESX and ESXi ways), the read-only and read-write
// mounts with their link and directory, the mount point check, the command
// output reader and the two probes nothing calls.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>

#include "OSTypes.h"
#include "QuarnDiskFixture.h"
#include "QuarnIPMI.h"

using namespace quarntest;

namespace {

// Plugs simulated USB disks into a scratch system, runs the partition search and the two mounts
// over a scripted shell, and compares what was recorded: commands, pauses, opened nodes and log
// lines. A mount passes through search, mount directory, link under /dev and the mount command,
// and each group of tests stops or bends that path at one of these steps. The fixture builds the
// store before a test body runs, so a host type is set on the built store directly. Records pile
// up during a test, which is why the loops clear them or count from a remembered position. Several
// cases change owners with chown and so need root's privilege.
const char* const kStaticMount = "mount -t vfat -oshortname=mixed,ro /dev/secqrnupd-QRN022 /tmp/QRN022 > /dev/null 2>&1";
// The drop box is written to, hence rw where the static partition has ro; -n tells mount to leave
// /etc/mtab alone. Both constants serve as keys for scripted statuses as well as expected values,
// so they must match the program's command text to the character.
const char* const kDynMount = "mount -n -t vfat -oshortname=mixed,rw /dev/secqrnupd-SECUPD /tmp/SECUPD";

class Mount : public QuarnDiskFixture {
protected:
    void SetUp() override {
        // The base goes first: the store is built and run against the fakes that the base fixture
        // provides.
        QuarnDiskFixture::SetUp();
        quarn = builtStore();
    }
    /// Plugs in a disk of a fresh image labelled label, as an attach would.
    std::string plugLabelled(const std::string& label) {
        // The image file takes its name from the label, so disks with different labels in one test
        // have separate images. The device node returned is what a search for that label is
        // expected to give back.
        usbdisksim::DiskSetup setup;
        setup.label = label;
        setup.image = dir.file(label + ".img");
        std::string error;
        // A non-fatal check, since gtest's ASSERT macros return without a value and cannot stand
        // in a function that returns a string.
        EXPECT_TRUE(usbdisksim::makeFatImage(setup.image, label, usbdisksim::FatFormat(), error)) << error;
        return disks->addDisk(setup);
    }
    std::string search(const std::string& label) {
        // The search gets a copy in a named variable, so nothing it does to its argument reaches
        // the caller's label.
        std::string name = label;
        return quarn->getDevicePath(name);
    }
    unsigned sgOpens() const {
        unsigned n = 0;
        // Adds one for each recorded open whose node starts with the seven characters of
        // "/dev/sg"; /dev/sd nodes add nothing. Zero therefore means that the search kept to the
        // disk nodes.
        for (const usbdisksim::Call& c : disks->calls()) n += c.op == "open" && c.node.compare(0, 7, "/dev/sg") == 0;
        return n;
    }
    /// The mount point as the program sees it, in the scratch system root.
    std::string hostPath(const std::string& path) { return files.resolve(path); }
};

// A disk with another label is plugged in first, so a search that took the first disk it met would
// fail here. One pass costs one sg test, one rescan and one five-second pause, even when the disk
// is there from the start.
TEST_F(Mount, TheSearchFindsTheDiskInItsFirstPass) {
    plugLabelled("QRN001");
    const std::string node = plugLabelled("QRN022");
    startLog();
    EXPECT_EQ(search("QRN022"), node);
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kSgTestCommand, kRescanCommand}));
    EXPECT_EQ(secondSleeps(), std::vector<std::string>{"s:5"});
    const std::vector<std::string> texts = logTexts();
    // The slices below take four lines from the front and three from the back. This stops the test
    // before they could reach outside a short log; what lies between the slices is left open.
    ASSERT_GE(texts.size(), 6u);
    // The empty third line is the output of the sg test: the command reader logs a command and
    // then what it printed, here nothing.
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 4),
              (std::vector<std::string>{"getDevicePath: Entering", kSgTestCommand, "",
                                        "CEnumerateDevices::CLinuxEnumerateDevices"}));
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"CEnumerateDevices found a device ", node,
                                        "CEnumerateDevices::~CLinuxEnumerateDevices"}));
    // Nothing printed counts as a loaded module, so the sg nodes are expected to be opened too.
    EXPECT_GT(sgOpens(), 0u);
}

// An empty name ends the search before its first command, so there is no module test, no rescan
// and no wait through the passes.
TEST_F(Mount, AnEmptyNameIsNotSearchedFor) {
    startLog();
    EXPECT_EQ(search(""), "");
    EXPECT_TRUE(shell.commands.empty());
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"getDevicePath: Entering", "getDevicePath: Volume name is empty "}));
}

struct ModeCase {
    const char* name;
    // What the sg module test prints: "1" means not loaded, while "0" and no output at all both
    // count as loaded.
    const char* sgTestOutput;
    int osType;
    // Expects that no /dev/sg node is opened. This is kept apart from loggedUnloaded because ESX
    // goes without sg nodes even when the module is loaded: Esx3 prints "0", so sdOnly is true and
    // nothing is logged.
    bool sdOnly;
    bool loggedUnloaded;
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the struct; the same
// operator for the other case types does the same job.
std::ostream& operator<<(std::ostream& out, const ModeCase& c) { return out << c.name; }

class SearchMode : public Mount, public testing::WithParamInterface<ModeCase> {};

TEST_P(SearchMode, DisksOnlyWithoutTheSgModuleAndOnVmwareEsx) {
    const ModeCase& c = GetParam();
    shell.scriptOutput(kSgTestCommand, c.sgTestOutput);
    // Set after the store was built, so it replaces the type found at that time and steers the
    // next search.
    quarn->m_osType = c.osType;
    const std::string node = plugLabelled("QRN022");
    startLog();
    EXPECT_EQ(search("QRN022"), node);
    // Compares two truth values, so a case fails both when sg nodes are opened against expectation
    // and when they are left out against it.
    EXPECT_EQ(sgOpens() == 0, c.sdOnly);
    EXPECT_EQ(logged("getDevicePath: SG driver is not loaded "), c.loggedUnloaded);
}

// The two reasons for leaving out the sg nodes appear alone and together: SgNotLoaded has the
// module's absence, Esx3 and Esx4 have the host type, Esx41 has both and so also logs the line
// about the driver.
INSTANTIATE_TEST_SUITE_P(Table, SearchMode,
                         testing::Values(ModeCase{"SgLoaded", "0\n", REDHAT, false, false},
                                         ModeCase{"NothingPrintedReadsAsLoaded", "", SUSE, false, false},
                                         ModeCase{"SgNotLoaded", "1\n", REDHAT, true, true},
                                         ModeCase{"Esx3", "0\n", ESX, true, false},
                                         ModeCase{"Esx4", "0\n", ESX4, true, false},
                                         ModeCase{"Esx41", "1\n", ESX4_1, true, true}),
                         [](const testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// With no disk plugged in, the search goes through all its passes: 60 rescans and 60 pauses of
// five seconds, 300 seconds asked for in total, before it gives up with an empty path.
TEST_F(Mount, NoDiskAfterSixtyPasses) {
    startLog();
    EXPECT_EQ(search("QRN022"), "");
    EXPECT_EQ(commandsStarting("/sbin/blockdev").size(), 60u);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(60, "s:5"));
    EXPECT_EQ(logTexts().back(), "Could not find the device after all the retries ");
    EXPECT_TRUE(logged("Trying to find device "));
}

// Expected counts for the ESXi search. The last status in a list goes on answering once the list
// is used up, so {1} means "fails in every pass".
struct EsxiCase {
    const char* name;
    std::deque<int> attached;  // statuses of the USB device test, per pass it runs
    std::deque<int> listed;    // statuses of the volume listing, per pass it runs
    const char* found;
    // Passes that got as far as listing the volumes. A pass in which the USB device is not seen
    // ends before the listing and adds nothing here.
    unsigned listings;
    // Two-second pauses, one for each pass that saw the device. With {1, 1, 0} for the device,
    // passes one and two end early without a pause, and pass three pauses and lists once.
    unsigned pauses;
};

std::ostream& operator<<(std::ostream& out, const EsxiCase& c) { return out << c.name; }

class EsxiSearch : public Mount, public testing::WithParamInterface<EsxiCase> {};

TEST_P(EsxiSearch, WaitsForTheVirtualUsbDeviceAndTheVolume) {
    const EsxiCase& c = GetParam();
    quarn->m_osType = ESXi;
    // Statuses are tied to the exact command text, including the redirection, and the two lists
    // advance independently: a listing status is used up only in a pass that lists.
    shell.script("lsusb | grep -i 0624:0250 > /dev/null", c.attached);
    shell.script("ls /vmfs/volumes/ | grep QRN022 > /dev/null", c.listed);
    EXPECT_EQ(search("QRN022"), c.found);
    EXPECT_EQ(commandsStarting("ls /vmfs/volumes/").size(), c.listings);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(c.pauses, "s:2"));
    // ESXi has its own way of searching: neither the block device rescan nor the sg module test of
    // the other hosts may run there.
    EXPECT_TRUE(commandsStarting("/sbin/blockdev").empty());
    EXPECT_TRUE(commandsStarting("lsmod").empty());
}

// The last two rows show both ways to fail. NoDevice never lists or pauses, while NoVolume sees
// the device each time and spends 60 listings and 60 pauses, 120 seconds asked for, before it
// returns an empty path.
INSTANTIATE_TEST_SUITE_P(Table, EsxiSearch,
                         testing::Values(EsxiCase{"AtOnce", {0}, {0}, "/vmfs/volumes/SECUPD/", 1, 1},
                                         EsxiCase{"DeviceInTheThirdPass", {1, 1, 0}, {0}, "/vmfs/volumes/SECUPD/", 1, 1},
                                         EsxiCase{"VolumeInTheSecondPass", {0}, {1, 0}, "/vmfs/volumes/SECUPD/", 2, 2},
                                         EsxiCase{"NoDevice", {1}, {0}, "", 0, 0},
                                         EsxiCase{"NoVolume", {0}, {1}, "", 60, 60}),
                         [](const testing::TestParamInfo<EsxiCase>& info) { return std::string(info.param.name); });

// No status is scripted, and commands without a script succeed, so one pass is enough. The file
// systems are scanned again after the automount, so that the listing comes after both.
TEST_F(Mount, EsxiPassRunsItsCommandsInOrder) {
    quarn->m_osType = ESXi;
    EXPECT_EQ(search("QRN022"), "/vmfs/volumes/SECUPD/");
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"esxcli storage filesystem rescan",
                                                        "lsusb | grep -i 0624:0250 > /dev/null",
                                                        "esxcli storage filesystem automount",
                                                        "esxcli storage filesystem rescan",
                                                        "ls /vmfs/volumes/ | grep QRN022 > /dev/null"}));
}

// Pins the whole path of a static mount. Five seconds belong to the search and one to the single
// mount attempt, which pauses even though it succeeds.
TEST_F(Mount, StaticPartitionIsLinkedAndMountedReadOnly) {
    const std::string node = plugLabelled("QRN022");
    startLog();
    EXPECT_TRUE(quarn->mountStatPartition("QRN022"));
    EXPECT_EQ(shell.commands, (std::vector<std::string>{kSgTestCommand, kRescanCommand, "mkdir -p /tmp/QRN022",
                                                        "ln -sf " + node + " /dev/secqrnupd-QRN022", kStaticMount}));
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:5", "s:1"}));
    // The store remembers the link under /dev and not the disk node behind it.
    EXPECT_EQ(quarn->m_mountedDevice, "/dev/secqrnupd-QRN022");
    std::vector<std::string> texts = logTexts();
    // Cuts out what the search logged between the opening line and the mkdir line, since other
    // tests cover that. If the mkdir line were absent, find would give the end, the cut would
    // leave one line and the comparison below would fail.
    texts.erase(texts.begin() + 1, std::find(texts.begin(), texts.end(), "Creating directory mkdir -p /tmp/QRN022"));
    EXPECT_EQ(texts, (std::vector<std::string>{"mountStatPartition", "Creating directory mkdir -p /tmp/QRN022",
                                               "Directory Created",
                                               "Creating Link ln -sf " + node + " /dev/secqrnupd-QRN022",
                                               "Link created", "Mounting partition /dev/secqrnupd-QRN022 on /tmp/QRN022",
                                               kStaticMount, "Partition Mounted"}));
}

// The other partition's disk is plugged in first, so the drop box has to be picked by its label.
TEST_F(Mount, DropBoxIsLinkedAndMountedReadWrite) {
    plugLabelled("QRN022");
    const std::string node = plugLabelled("SECUPD");
    startLog();
    EXPECT_TRUE(quarn->mountDynPartition());
    // Skips the two commands of the search, the sg test and the rescan, and compares the rest:
    // directory, link, mount.
    EXPECT_EQ(std::vector<std::string>(shell.commands.begin() + 2, shell.commands.end()),
              (std::vector<std::string>{"mkdir -p /tmp/SECUPD", "ln -sf " + node + " /dev/secqrnupd-SECUPD", kDynMount}));
    EXPECT_EQ(quarn->m_mountedDevice, "/dev/secqrnupd-SECUPD");
    EXPECT_EQ(logTexts().front(), "mountDynPartition");
    EXPECT_TRUE(logged("Mounting partition /dev/secqrnupd-SECUPD on /tmp/SECUPD"));
    EXPECT_EQ(logTexts().back(), "Dynamic Partition Mounted");
}

// On ESXi a found volume is the whole success. No directory or link is made and nothing is
// mounted, so no device is remembered for a later unmount.
TEST_F(Mount, OnEsxiTheDropBoxIsOnlyLookedFor) {
    quarn->m_osType = ESXi;
    EXPECT_TRUE(quarn->mountDynPartition());
    EXPECT_TRUE(commandsStarting("mkdir").empty());
    EXPECT_TRUE(commandsStarting("mount").empty());
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

// Traces {32, 32, 0}: two attempts fail and each logs a retry, the third succeeds. Each attempt
// has its own one-second pause, which gives three after the five seconds of the search.
TEST_F(Mount, AMountIsTriedOnceASecond) {
    plugLabelled("QRN022");
    shell.script(kStaticMount, {32, 32, 0});
    startLog();
    EXPECT_TRUE(quarn->mountStatPartition("QRN022"));
    EXPECT_EQ(commandsStarting("mount ").size(), 3u);
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:5", "s:1", "s:1", "s:1"}));
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Mount Failed. Re-trying"), 2);
}

// The lone status 32 answers every attempt, so the mount is given up after 60.
TEST_F(Mount, SixtyFailedMountsRemoveTheDirectoryAndTheLink) {
    plugLabelled("SECUPD");
    shell.script(kDynMount, {32});
    startLog();
    EXPECT_FALSE(quarn->mountDynPartition());
    EXPECT_EQ(commandsStarting("mount ").size(), 60u);
    // What the mount had prepared is undone at the end, the directory first and then the link.
    EXPECT_EQ(std::vector<std::string>(shell.commands.end() - 2, shell.commands.end()),
              (std::vector<std::string>{"rm -rf /tmp/SECUPD", "rm -f /dev/secqrnupd-SECUPD"}));
    // One pause from the search and one for each of the 60 attempts make 61.
    EXPECT_EQ(secondSleeps().size(), 61u);
    EXPECT_EQ(logTexts().back(), "mount failed");
    EXPECT_EQ(quarn->m_mountedDevice, "");
}

// Fails the two steps before the mount, one after the other, on the same store. What has to be
// undone depends on how far the mount came: nothing after a failed mkdir, the directory after a
// failed link.
TEST_F(Mount, FailedMkdirOrLink) {
    const std::string node = plugLabelled("QRN022");
    // The first status fails the first mount; the second lets the later mount get past mkdir and
    // on to the link.
    shell.script("mkdir -p /tmp/QRN022", {1, 0});
    startLog();
    EXPECT_FALSE(quarn->mountStatPartition("QRN022"));
    EXPECT_EQ(shell.commands.back(), "mkdir -p /tmp/QRN022");
    EXPECT_EQ(logTexts().back(), "mkdir failed");

    shell.script("ln -sf " + node + " /dev/secqrnupd-QRN022", {1});
    forget();
    EXPECT_FALSE(quarn->mountStatPartition("QRN022"));
    // The failed ln is followed directly by the removal of the directory made for this mount, and
    // no link is removed.
    EXPECT_EQ(std::vector<std::string>(shell.commands.end() - 2, shell.commands.end()),
              (std::vector<std::string>{"ln -sf " + node + " /dev/secqrnupd-QRN022", "rm -rf /tmp/QRN022"}));
    EXPECT_TRUE(logged("Link creation failed"));
    EXPECT_TRUE(commandsStarting("mount").empty());
}

// With no disk plugged in, the search returns an empty path and the mount ends there, before it
// has made anything that would need undoing.
TEST_F(Mount, NotFoundMountsNothing) {
    startLog();
    EXPECT_FALSE(quarn->mountStatPartition("QRN022"));
    EXPECT_EQ(logTexts().back(), "Correct Volume Label not found.  Partition Not Mounted");
    EXPECT_TRUE(commandsStarting("mkdir").empty());
}

struct MountPointCase {
    const char* name;
    // Puts the case's entry at the mount point before the mount starts. It gets the path inside
    // the scratch root and the scratch directory itself, for cases that need a target to point at.
    std::function<void(const std::string& path, const std::string& scratch)> plant;
    bool usable;
};

std::ostream& operator<<(std::ostream& out, const MountPointCase& c) { return out << c.name; }

class MountPoint : public Mount, public testing::WithParamInterface<MountPointCase> {};

// Only an absent mount point or root's own real directory is mounted over:
// what another user plants under /tmp would take the partition elsewhere.
TEST_P(MountPoint, IsUsedOnlyWhenAbsentOrRootsOwnDirectory) {
    const MountPointCase& c = GetParam();
    plugLabelled("SECUPD");
    // The parent /tmp has to pass its own check, or the mount would be refused before the planted
    // entry was looked at.
    const std::string path = hostPath("/tmp/SECUPD");
    ::mkdir(hostPath("/tmp").c_str(), 01777);
    c.plant(path, dir.path());
    startLog();
    EXPECT_EQ(quarn->mountDynPartition(), c.usable);
    // The entry is judged before mkdir runs, so a refused case shows no mkdir and no mount at all,
    // while a usable one shows exactly one of each.
    EXPECT_EQ(commandsStarting("mkdir").size(), c.usable ? 1u : 0u);
    EXPECT_EQ(commandsStarting("mount").size(), c.usable ? 1u : 0u);
    if (!c.usable) {
        EXPECT_EQ(logTexts().back(), "mkdir failed");
        // The line announcing the directory is logged before the check, so it appears although the
        // command was not run.
        EXPECT_TRUE(logged("Creating directory mkdir -p /tmp/SECUPD"));
        EXPECT_TRUE(commandsStarting("rm").empty());  // nothing of the planted entry is touched
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MountPoint,
    testing::Values(MountPointCase{"Absent", [](const std::string&, const std::string&) {}, true},
                    MountPointCase{"RootsDirectory", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0755); },
                                   true},
                    MountPointCase{"LinkToElsewhere",
                                   [](const std::string& p, const std::string& scratch) {
                                       ::mkdir((scratch + "/etc").c_str(), 0755);
                                       // The link leads to a directory that would pass on its own.
                                       // The case is refused only if the check looks at the link
                                       // itself, as lstat does, and not at its target.
                                       ASSERT_EQ(::symlink((scratch + "/etc").c_str(), p.c_str()), 0);
                                   },
                                   false},
                    MountPointCase{"DanglingLink",
                                   [](const std::string& p, const std::string&) {
                                       // A check that followed the link would find nothing there
                                       // and take the name for absent.
                                       ASSERT_EQ(::symlink("/nowhere", p.c_str()), 0);
                                   },
                                   false},
                    MountPointCase{"AnotherUsersDirectory",
                                   [](const std::string& p, const std::string&) {
                                       ::mkdir(p.c_str(), 0777);
                                       // The directory is real and no link, so its owner is the
                                       // one thing that rules it out.
                                       ASSERT_EQ(::chown(p.c_str(), 1000, 1000), 0);
                                   },
                                   false},
                    MountPointCase{"AFile",
                                   [](const std::string& p, const std::string&) {
                                       // The file belongs to the user running the test, so under
                                       // root it is the type and not the owner that fails the
                                       // check.
                                       FILE* f = std::fopen(p.c_str(), "w");
                                       ASSERT_NE(f, nullptr);
                                       std::fclose(f);
                                   },
                                   false}),
    [](const testing::TestParamInfo<MountPointCase>& info) { return std::string(info.param.name); });

// Same check for the other partition: the link leads to a real directory, yet mkdir is not run.
TEST_F(Mount, TheStaticMountPointIsCheckedAlike) {
    plugLabelled("QRN022");
    ::mkdir(hostPath("/tmp").c_str(), 01777);
    ASSERT_EQ(::symlink(dir.path().c_str(), hostPath("/tmp/QRN022").c_str()), 0);
    EXPECT_FALSE(quarn->mountStatPartition("QRN022"));
    EXPECT_TRUE(commandsStarting("mkdir").empty());
}

// Another user's link at the mount directory's name while "mkdir -p" runs:
// mkdir succeeds through it and makes nothing, and the link may be gone
// again before the check after it. Only root's own directory standing there
// once mkdir is done is a mount point; no link to the disk is made, nothing
// is mounted, and the link and what it leads to are not touched.
struct MkdirRaceCase {
    const char* name;
    bool linkStays;  // still there at the check after mkdir; else gone again
};

std::ostream& operator<<(std::ostream& out, const MkdirRaceCase& c) { return out << c.name; }

class MkdirRace : public Mount, public testing::WithParamInterface<MkdirRaceCase> {};

TEST_P(MkdirRace, NothingIsMountedWithoutRootsOwnDirectoryAfterMkdir) {
    // A real, empty directory for the link to lead to. Whatever went through the link would land
    // here, so finding it empty at the end proves that nothing did.
    const std::string elsewhere = dir.file("elsewhere");
    ::mkdir(elsewhere.c_str(), 0755);
    plugLabelled("QRN022");
    plugLabelled("SECUPD");
    startLog();
    // Both partitions take their turn on one store and one log. The commands are cleared for each
    // round, and log lines are told apart by the name they contain.
    for (const std::string name : {"QRN022", "SECUPD"}) {
        SCOPED_TRACE(name);
        const std::string path = hostPath("/tmp/" + name);
        shell.commands.clear();
        // The link came between the check before mkdir and mkdir itself.
        shell.effect = [&](const std::string& command, int) {
            // This effect makes no directory, so mkdir reports success with nothing of its own
            // there. Either the link appears at that moment or the name stays absent, and these
            // are the two states that the check after mkdir has to refuse.
            if (command == "mkdir -p /tmp/" + name && GetParam().linkStays) {
                ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
            }
        };
        EXPECT_FALSE(name == "SECUPD" ? quarn->mountDynPartition() : quarn->mountStatPartition(name));
        EXPECT_EQ(commandsStarting("mkdir -p ").size(), 1u);
        EXPECT_TRUE(commandsStarting("ln ").empty());
        EXPECT_TRUE(commandsStarting("mount ").empty());
        // The usual clean-up after a failed step must not run here either: what stands at the name
        // is not the mount's own.
        EXPECT_TRUE(commandsStarting("rm ").empty());
        EXPECT_EQ(logTexts().back(), "mkdir failed");
        // The line about the link appears when something stands at the name. An absent name gives
        // just "mkdir failed".
        EXPECT_EQ(logged("/tmp/" + name + " is a link or not root's own directory: left alone"), GetParam().linkStays);
        struct stat st;
        // lstat sees the link itself, so this tells whether the link is still in place whatever it
        // points to.
        EXPECT_EQ(::lstat(path.c_str(), &st) == 0, GetParam().linkStays);
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        EXPECT_EQ(quarn->m_mountedDevice, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MkdirRace,
                         testing::Values(MkdirRaceCase{"AbsentAfterMkdir", false},
                                         MkdirRaceCase{"LinkPlantedBetweenTheCheckAndMkdir", true}),
                         [](const testing::TestParamInfo<MkdirRaceCase>& info) { return std::string(info.param.name); });

// Under a /tmp where others may rename or replace root's entries, no check
// of a name holds until the command using it: nothing is mounted there (one
// line says why), and nothing there is unmounted or removed. A /tmp that is
// sticky, or that root alone may write in, is used.
struct TmpCase {
    const char* name;
    mode_t mode;
    uid_t owner;
    // Whether /tmp may be used, by the mount and by the unmount alike: both halves of the test
    // take their expectations from this one value.
    bool used;
};

std::ostream& operator<<(std::ostream& out, const TmpCase& c) { return out << c.name; }

class TmpModes : public Mount, public testing::WithParamInterface<TmpCase> {};

TEST_P(TmpModes, NothingIsMountedOrUnmountedUnderATmpOthersMayRenameIn) {
    const TmpCase& c = GetParam();
    const std::string tmp = hostPath("/tmp");
    ASSERT_EQ(::chown(tmp.c_str(), c.owner, c.owner), 0);
    // chmod is not narrowed by the umask as a mode given to mkdir is, so /tmp gets exactly the
    // bits of the case. Without that, 0777 could turn into 0755 and be accepted.
    ASSERT_EQ(::chmod(tmp.c_str(), c.mode), 0);
    plugLabelled("QRN022");
    plugLabelled("SECUPD");
    startLog();
    for (const std::string name : {"QRN022", "SECUPD"}) {
        SCOPED_TRACE(name);
        const bool dropBox = name == "SECUPD";
        shell.commands.clear();
        fileSystem.umounts.clear();
        // The log is not cleared between the rounds, so the position is kept and only the lines
        // added by this mount are counted for the reason.
        const size_t linesBefore = logTexts().size();
        EXPECT_EQ(dropBox ? quarn->mountDynPartition() : quarn->mountStatPartition(name), c.used);
        EXPECT_EQ(commandsStarting("mkdir").size(), c.used ? 1u : 0u);
        EXPECT_EQ(commandsStarting("mount ").size(), c.used ? 1u : 0u);
        const std::vector<std::string> texts = logTexts();
        const std::vector<std::string> lines(texts.begin() + static_cast<long>(linesBefore), texts.end());
        const std::string why = "/tmp/ is open to other users (not root's, or writable by others without the sticky "
                                "bit): nothing is mounted under it";
        EXPECT_EQ(std::count(lines.begin(), lines.end(), why), c.used ? 0 : 1);
        if (!c.used) {
            // A refused mount leaves the table empty, so a mount is put there by hand. Otherwise
            // the unmount below would have nothing to leave alone and would prove nothing.
            EXPECT_EQ(lines.back(), why);
            // Whatever was mounted there before stays.
            mountDisk("/tmp/" + name, name);
        }
        shell.commands.clear();
        // The unmount reports success in the refused cases too, although the mount stays in the
        // table.
        EXPECT_TRUE(dropBox ? quarn->unmountDynPartition() : quarn->unmountStatPartition(name));
        EXPECT_EQ(fileSystem.mounted.empty(), c.used);
        // The partitions are unmounted in two ways: the static one by a umount command in the
        // shell, the drop box by a direct call that the file system fake records. Each is looked
        // up where it leaves its trace.
        EXPECT_EQ(dropBox ? fileSystem.umounts.empty() : commandsStarting("umount").empty(), !c.used);
        EXPECT_EQ(commandsStarting("rm -rf").empty(), !c.used);
        // Drops the mount left by a refused round, so that it is not counted in the round of the
        // other partition.
        fileSystem.mounted.clear();
    }
}

// The sticky bit stops users from renaming entries that are not theirs, but the directory's owner
// keeps that right. So AnotherUsersStickyTmp is refused with the same mode 01777 that
// StickyAndOpenToAll is accepted with.
INSTANTIATE_TEST_SUITE_P(Table, TmpModes,
                         testing::Values(TmpCase{"StickyAndOpenToAll", 01777, 0, true},
                                         TmpCase{"RootAloneWrites", 0755, 0, true},
                                         TmpCase{"OpenToAllNotSticky", 0777, 0, false},
                                         TmpCase{"GroupMayWriteNotSticky", 0775, 0, false},
                                         TmpCase{"AnotherUsersStickyTmp", 01777, 1000, false}),
                         [](const testing::TestParamInfo<TmpCase>& info) { return std::string(info.param.name); });

struct LinkNameCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& scratch)> plant;
    // Whether ln may run on the name. If not, the mount fails as a whole and the directory made
    // just before is removed again.
    bool replaced;
};

std::ostream& operator<<(std::ostream& out, const LinkNameCase& c) { return out << c.name; }

class LinkName : public Mount, public testing::WithParamInterface<LinkNameCase> {};

// "ln -sf" replaces a link, but puts the new link inside a directory at the
// name (or inside the directory a link there leads to), so no mount of the
// name could ever work: only a link or a missing name is replaced.
TEST_P(LinkName, OnlyALinkOrNothingIsReplaced) {
    const LinkNameCase& c = GetParam();
    const std::string node = plugLabelled("QRN022");
    const std::string path = hostPath("/dev/secqrnupd-QRN022");
    // The planted entry needs its parent directory in the scratch root before it can be made.
    std::filesystem::create_directories(hostPath("/dev"));
    c.plant(path, dir.path());
    startLog();
    EXPECT_EQ(quarn->mountStatPartition("QRN022"), c.replaced);
    const std::string ln = "ln -sf " + node + " /dev/secqrnupd-QRN022";
    EXPECT_EQ(commandsStarting("ln ").size(), c.replaced ? 1u : 0u);
    EXPECT_EQ(commandsStarting("mount ").size(), c.replaced ? 1u : 0u);
    // Logged in every case, since the announcement comes before the name is checked; it does not
    // show that ln ran.
    EXPECT_TRUE(logged("Creating Link " + ln));
    if (!c.replaced) {
        // mkdir and the removal stand side by side: no ln came between them, although the log
        // announces one.
        EXPECT_EQ(std::vector<std::string>(shell.commands.end() - 2, shell.commands.end()),
                  (std::vector<std::string>{"mkdir -p /tmp/QRN022", "rm -rf /tmp/QRN022"}));
        EXPECT_EQ(logTexts().back(), "Link creation failed");
        EXPECT_EQ(secondSleeps(), std::vector<std::string>{"s:5"});  // no mount tried
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkName,
    testing::Values(LinkNameCase{"Missing", [](const std::string&, const std::string&) {}, true},
                    LinkNameCase{"AnEarlierLinkToADisk",
                                 [](const std::string& p, const std::string& scratch) {
                                     // Writing an empty string still creates the file, which gives
                                     // the link an existing target that is not a directory.
                                     std::ofstream(scratch + "/old-disk") << "";
                                     ASSERT_EQ(::symlink((scratch + "/old-disk").c_str(), p.c_str()), 0);
                                 },
                                 true},
                    LinkNameCase{"ADanglingLink",
                                 [](const std::string& p, const std::string&) {
                                     ASSERT_EQ(::symlink("/dev/sdq", p.c_str()), 0);
                                 },
                                 true},
                    LinkNameCase{"ADirectory", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0755); },
                                 false},
                    LinkNameCase{"ALinkToADirectory",
                                 [](const std::string& p, const std::string& scratch) {
                                     // The entry is a link, but one that ln -sf would follow into
                                     // the directory, so being a link is not enough: its target
                                     // counts too.
                                     ASSERT_EQ(::symlink(scratch.c_str(), p.c_str()), 0);
                                 },
                                 false},
                    LinkNameCase{"AFile", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; },
                                 false}),
    [](const testing::TestParamInfo<LinkNameCase>& info) { return std::string(info.param.name); });

// The reader returns at most 512 bytes, so 600 printed characters come back as 512. The text also
// ends at the first zero byte: five bytes "ab", zero, "cd" give "ab".
TEST_F(Mount, CommandOutputIsItsFirstBlock) {
    startLog();
    shell.scriptOutput("cat big", std::string(600, 'x'));
    EXPECT_EQ(executeCmd("cat big"), std::string(512, 'x'));
    // The length is given because a string built from the bare literal would already end at the
    // zero byte, and the case would test nothing.
    shell.scriptOutput("cat zero", std::string("ab\0cd", 5));
    EXPECT_EQ(executeCmd("cat zero"), "ab");
    // Status -1 stands for a popen that fails. The result is then as empty as that of a command
    // that printed nothing, and just the log line tells the two apart.
    shell.script("cat gone", {-1});
    EXPECT_EQ(executeCmd("cat gone"), "");
    EXPECT_EQ(logTexts(), (std::vector<std::string>{"cat big", std::string(512, 'x'), "cat zero", "ab", "cat gone",
                                                    "executeCmd : popen failed"}));
}

// Of the three outputs "1" alone means unloaded. The command is expected three times, so the
// answer is asked for anew at each call and not kept.
TEST_F(Mount, SgModuleTest) {
    for (const auto& c : std::vector<std::pair<const char*, bool>>{{"0\n", true}, {"1\n", false}, {"", true}}) {
        shell.scriptOutput(kSgTestCommand, c.first);
        EXPECT_EQ(quarn->isSGDriverLoaded(), c.second) << c.first;
    }
    EXPECT_EQ(shell.commands, std::vector<std::string>(3, kSgTestCommand));
}

// Covers the three results: 0 for modular, 1 for monolithic and -1 when the request could not be
// made.
TEST_F(Mount, ControllerModelProbe) {
    startLog();
    EXPECT_EQ(quarn->isMonolithic(), 0);
    EXPECT_EQ(wire().back(), (Bytes{0x30, 0xBD}));
    EXPECT_EQ(IPMIReqBuf.RequestBufferLength, 2u);
    EXPECT_TRUE(logged("Modular Varnik System"));
    // From here on the same request meets a fault carrying 0xC1, and that code turns the answer
    // from 0 to 1.
    store.addFault(codeFault(0xBD, -1, 0xC1, 2));
    EXPECT_EQ(quarn->isMonolithic(), 1);
    EXPECT_TRUE(logged("Monolithic Varnik System"));
    usbdisksim::StoreFault unsent = codeFault(0xBD, -1, 0, 3, 0);
    // Changes the fault from an answer with a code into a send that fails, so there is no answer
    // to judge. The probe then asks for ten pauses of two seconds, 20 seconds in all, before it
    // returns -1.
    unsent.kind = usbdisksim::StoreFault::Kind::FailSend;
    store.addFault(unsent);
    forget();
    EXPECT_EQ(quarn->isMonolithic(), -1);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(10, "s:2"));
    EXPECT_TRUE(logged("IPMI Command ERROR"));
}

}  // namespace
