// The kernel-module manager: which shell commands it runs, in which order,
// with which pauses, and what it reports.
#include "DriverManager.h"
#include "IpmiTestSupport.h"

#include <set>

using namespace ipmitest;

namespace {

// These strings are compared as a whole with what the manager runs, so the double blank after
// lsmod and the blank at the end count.
std::string check(const std::string& module) { return "lsmod  | grep " + module + " > /dev/null 2>&1 "; }
std::string load(const std::string& module) { return "modprobe " + module + " > /dev/null 2>&1 "; }
std::string remove(const std::string& module) { return "rmmod " + module + " > /dev/null 2>&1 "; }

const char* const kMsg = "ipmi_msghandler";
const char* const kDev = "ipmi_devintf";
const char* const kSi = "ipmi_si";

// One scenario and its expected outcome. The result is 1 only in the case where all three modules
// are missing and all three loads fail; one module that is present or loads is enough for 0.
struct ModuleCase {
    const char* name;
    std::set<std::string> missing;     // lsmod does not list these
    std::set<std::string> loadFails;   // modprobe fails for these
    unsigned result;
    std::vector<std::string> atCheck;  // commands of IsIPMIDriverAvailable
    std::vector<std::string> atEnd;    // commands of the destructor
};

class DriverManagerTest : public IpmiFixture, public testing::WithParamInterface<ModuleCase> {
protected:
    void SetUp() override {
        IpmiFixture::SetUp();
        // Answers each command from the current case. A nonzero status is a failure; 256 is how a
        // POSIX wait status carries exit code 1.
        shell.statusOf = [this](const std::string& command) {
            const ModuleCase& c = GetParam();
            for (const std::string& m : c.missing) {
                if (command == check(m)) return 256;
                // Reached only for modules in missing, so an entry in loadFails has no effect
                // unless the module is listed there too.
                if (command == load(m) && c.loadFails.count(m)) return 256;
            }
            return 0;
        };
    }
};

TEST_P(DriverManagerTest, ChecksLoadsAndRemovesOnlyWhatWasMissing) {
    const ModuleCase& c = GetParam();
    std::vector<std::string> atCheck;
    {
        // The inner scope ends the manager's life before the last comparisons, so the commands of
        // its destructor are already recorded.
        DriverManager manager;
        EXPECT_EQ(manager.IsIPMIDriverAvailable(), c.result);
        atCheck = shell.commands;
        EXPECT_TRUE(clock.sleeps.empty());
        // Separates the two phases: what the shell records from here on comes from the destructor.
        shell.commands.clear();
    }
    EXPECT_EQ(atCheck, c.atCheck);
    EXPECT_EQ(shell.commands, c.atEnd);
    // One pause of "s:3" is expected for each removal, and none for checks and loads.
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(c.atEnd.size(), "s:3"));
}

const std::vector<std::string> kChecks = {check(kMsg), check(kDev), check(kSi)};

// The three checks come first as a block; loads follow only after the last check.
std::vector<std::string> checksThen(std::vector<std::string> more) {
    std::vector<std::string> all = kChecks;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// Removal runs in the reverse of the load order: ipmi_si, ipmi_devintf, ipmi_msghandler. A module
// whose load failed is still removed, as TwoMissingBothFail shows.
INSTANTIATE_TEST_SUITE_P(
    Modules, DriverManagerTest,
    testing::Values(
        ModuleCase{"AllLoaded", {}, {}, 0, kChecks, {}},
        ModuleCase{"SiMissingLoads", {kSi}, {}, 0, checksThen({load(kSi)}), {remove(kSi)}},
        ModuleCase{"TwoMissingBothFail", {kMsg, kSi}, {kMsg, kSi}, 0,
                   checksThen({load(kMsg), load(kSi)}), {remove(kSi), remove(kMsg)}},
        ModuleCase{"AllMissingOneLoads", {kMsg, kDev, kSi}, {kMsg, kSi}, 0,
                   checksThen({load(kMsg), load(kDev), load(kSi)}),
                   {remove(kSi), remove(kDev), remove(kMsg)}},
        ModuleCase{"AllMissingAllFail", {kMsg, kDev, kSi}, {kMsg, kDev, kSi}, 1,
                   checksThen({load(kMsg), load(kDev), load(kSi)}),
                   {remove(kSi), remove(kDev), remove(kMsg)}}),
    [](const testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

class DriverManagerHostTest : public IpmiFixture {};

TEST_F(DriverManagerHostTest, ASecondCheckRunsNothingUntilReleased) {
    // Only the check for ipmi_si fails and its load succeeds, so the first call runs four
    // commands: three checks and one load.
    shell.statusOf = [](const std::string& command) { return command == check(kSi) ? 1 : 0; };
    DriverManager manager;
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    size_t first = shell.commands.size();
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    EXPECT_EQ(shell.commands.size(), first);
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0u);
    EXPECT_EQ(shell.commands.back(), remove(kSi));
    // Released: the flags are clear, so a new check starts afresh.
    EXPECT_EQ(manager.ReleaseIPMIDriver(), 0u);
    EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    // Four commands, one removal, then four again: 2 * 4 + 1 = 9. The second release added none.
    EXPECT_EQ(shell.commands.size(), 2 * first + 1);
}

TEST_F(DriverManagerHostTest, NothingRunsOnVMwareESX) {
    files.writeSystemFile("/etc/vmware-release", "VMware ESX Server 3 (Dali)\n");
    // With a failing status set, the result 0 below cannot come from commands that succeeded.
    shell.status = 1;
    {
        DriverManager manager;
        EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    }
    EXPECT_TRUE(shell.commands.empty());
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(DriverManagerHostTest, NothingRunsOnVMwareESXi) {
    // Here the host is recognised by its system name, without the release file of the test above.
    host.sysname = "VMkernel";
    shell.status = 1;
    {
        DriverManager manager;
        EXPECT_EQ(manager.IsIPMIDriverAvailable(), 0u);
    }
    EXPECT_TRUE(shell.commands.empty());
}

}  // namespace
