// The flash-store object's life against the simulated store: the requests of
// construction, initialisation and destruction for each outcome, the debug
// log, the rollback wrapper's construction.
#include <signal.h>
#include <unistd.h>

#include "GenerationType.h"
#include "OSTypes.h"
#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnPartInfo.h"
#include "QuarnTestSupport.h"
#include "UpdRollbackWrapper.h"

using namespace quarntest;

namespace {

// The requests are compared byte for byte and in order, so a changed field, a missing request or
// an additional one fails the test.
const Bytes kStoreType{0x30, 0xAD, 0x00, 0x00};
const Bytes kAccess{0x30, 0xAE, 0x00, 0x00};
const Bytes kGeneration{0x30, 0xBD};
const Bytes kExtended{0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04, 0x00, 0x00};
const Bytes kPlain{0x30, 0xA2, 0x00, 0x00, 0xB0, 0x04, 0x00, 0x00};
const Bytes kIndex{0x30, 0xA2, 0x03, 0x34, 0x12, 0x00, 0x00};
const Bytes kInfoSlot0{0x30, 0xA2, 0x04, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00};
const Bytes kInfoSlot2{0x30, 0xA2, 0x04, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00};
const Bytes kDetachAll{0x30, 0xA2, 0x06, 0x34, 0x12, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00};
const Bytes kEnd{0x30, 0xA2, 0x01, 0x34, 0x12, 0x00, 0x00};

// What secureQuarnInit sends when a session opens at the first try. The query that the constructor
// makes beforehand is not part of it. Tests with other outcomes use a shortened or extended form
// of this order.
const std::vector<Bytes> kOpenedStartUp{kGeneration, kStoreType, kAccess,    kExtended, kIndex,
                                        kInfoSlot0,  kInfoSlot2, kDetachAll, kIndex};

// What one object's life sent and left, phase by phase.
struct Life {
    // The requests are split by phase, since the same query occurs both in construction and in
    // initialisation.
    std::vector<Bytes> built, initialised, destroyed;
    // The start values here and below match no expected result, so a phase that was not recorded
    // cannot pass by chance. osType starts at -2 because -1 is what an object holds when no system
    // was detected.
    unsigned char builtError = 0xEE, initError = 0xEE;
    bool builtDone = false, initDone = false;
    int initResult = -1;
    int osType = -2;
    uint32_t quarnType = 0;
    uint32_t maxDropBox = 0;
    std::vector<std::string> shellOfBuild, shellOfDestroy;
    std::vector<std::string> sleepsOfInit;
};

class ObjectLife : public QuarnFixture {
protected:
    // Takes one object through construction, initialisation and destruction and copies what each
    // phase sent. Faults and store settings have to be arranged before the call, because the
    // constructor already talks to the store.
    Life live() {
        Life life;
        {
            // The inner block ends the object's life before the requests of its destruction are
            // read.
            secureQuarn quarn;
            life.built = exchanges;
            life.builtError = quarn.getPIVRError();
            life.builtDone = quarn.m_initDone;
            life.shellOfBuild = shell.commands;
            // Clears the recorded requests, so the next copy holds those of the initialisation
            // alone.
            forget();
            life.initResult = quarn.secureQuarnInit();
            life.initialised = exchanges;
            life.initError = quarn.getPIVRError();
            life.initDone = quarn.m_initDone;
            life.osType = quarn.m_osType;
            life.quarnType = quarn.m_quarnType;
            life.maxDropBox = quarn.m_maxDropBoxSize;
            // Read before the object is destroyed, as a destructor can sleep as well.
            life.sleepsOfInit = secondSleeps();
            forget();
        }
        // The object is gone here; since the last forget() nothing but its destructor has run.
        life.destroyed = exchanges;
        life.shellOfDestroy = shell.commands;
        return life;
    }
};

// The plain successful life, checked from the requests down to the state it leaves in the process.
TEST_F(ObjectLife, SessionOpenedAndEveryPartitionDetached) {
    store.setGeneration(0x30);
    const Life life = live();
    // The constructor asks for the store type and opens no session; that is left to
    // secureQuarnInit.
    EXPECT_EQ(life.built, std::vector<Bytes>{kStoreType});
    EXPECT_EQ(life.builtError, PIVR_SUCCESS);
    EXPECT_TRUE(life.builtDone);
    EXPECT_EQ(life.initialised, kOpenedStartUp);
    EXPECT_EQ(life.initResult, 1);
    EXPECT_TRUE(life.initDone);
    EXPECT_EQ(life.initError, PIVR_SUCCESS);
    EXPECT_EQ(life.osType, REDHAT);
    EXPECT_EQ(life.quarnType, 1u);
    EXPECT_EQ(life.maxDropBox, 0x12400000u);
    EXPECT_EQ(GenerationType, 3);
    EXPECT_EQ(life.destroyed, std::vector<Bytes>{kEnd});
    EXPECT_FALSE(store.sessionOpen());
    // The simulated store keeps its own list of broken rules, which must stay empty even when the
    // requests look as expected.
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
    EXPECT_EQ(quarnPartInfo[1].partBitMap, 0x0100);
    EXPECT_EQ(quarnPartInfo[22].partBitMap, 0x0400);
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
    // The object leaves SIGINT ignored for the rest of the process.
    struct sigaction now;
    // With a null new action the call just reads the present handler.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST_F(ObjectLife, GenerationIsReadOncePerProcess) {
    // The result is not needed: this life is run so that the generation is known to the second
    // object.
    live();
    const Life second = live();
    EXPECT_EQ(second.initialised.front(), kStoreType);  // no generation query
    EXPECT_EQ(GenerationType, 3);
}

struct OutcomeCase {
    const char* name;
    std::function<void(testsupport::FakeHost&, usbdisksim::FlashStoreSim&)> arrange;
    std::vector<Bytes> initialised;
    int result;
    unsigned char error;
    bool done;
    uint32_t maxDropBox;
    bool endsSession;
};

std::ostream& operator<<(std::ostream& out, const OutcomeCase& c) { return out << c.name; }

class Outcomes : public ObjectLife, public testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, OfTheStartUp) {
    const OutcomeCase& c = GetParam();
    c.arrange(host, store);
    const Life life = live();
    // The same in every case of the table, as the arranged differences take effect in the
    // initialisation.
    EXPECT_EQ(life.built, std::vector<Bytes>{kStoreType});
    EXPECT_EQ(life.initialised, c.initialised);
    EXPECT_EQ(life.initResult, c.result);
    EXPECT_EQ(life.initError, c.error);
    EXPECT_EQ(life.initDone, c.done);
    EXPECT_EQ(life.maxDropBox, c.maxDropBox);
    EXPECT_EQ(life.destroyed, c.endsSession ? std::vector<Bytes>{kEnd} : std::vector<Bytes>{});
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

usbdisksim::StoreFault failing(uint8_t cmd, unsigned call) { return codeFault(cmd, -1, 0x04, call); }

// One attempt asks for an extended session and, when refused, for a plain one. Thirty-six attempts
// are therefore 72 refusals, the number given to refuseSessions in the table.
std::vector<Bytes> refusedSessions(size_t attempts) {
    std::vector<Bytes> sent{kGeneration, kStoreType, kAccess};
    for (size_t i = 0; i < attempts; ++i) {
        sent.push_back(kExtended);
        sent.push_back(kPlain);
    }
    return sent;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Outcomes,
    testing::Values(
        OutcomeCase{"GenKet", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.setGeneration(0x61); }, {kGeneration},
                    1, PIVR_SUCCESS, true, 0x1D00000, false},
        OutcomeCase{"GenerationQueryFails",
                    [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.addFault(failing(0xBD, 1)); }, kOpenedStartUp, 1,
                    PIVR_SUCCESS, true, 0x1D00000, true},
        OutcomeCase{"GenTal", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.setGeneration(0x0F); }, kOpenedStartUp,
                    1, PIVR_SUCCESS, true, 0x12400000, true},
        OutcomeCase{"LiteStore", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.setStoreType(2); }, kOpenedStartUp,
                    1, PIVR_SUCCESS, true, 0x12400000, true},
        OutcomeCase{"StoreTypeQueryFails",
                    [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.addFault(failing(0xAD, 2)); },
                    {kGeneration, kStoreType}, 0, PIVR_NOQUARNPRESENT, false, 0x12400000, false},
        OutcomeCase{"NoStore", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.setStoreType(3); },
                    {kGeneration, kStoreType}, 0, PIVR_SUCCESS, false, 0x12400000, false},
        OutcomeCase{"StoreDisabled", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.setAccessState(1); },
                    {kGeneration, kStoreType, kAccess}, 0, PIVR_QUARNDISABLED, false, 0x12400000, false},
        OutcomeCase{"AccessQueryFails",
                    [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.addFault(failing(0xAE, 1)); },
                    {kGeneration, kStoreType, kAccess}, 0, PIVR_QUARNDISABLED, false, 0x12400000, false},
        OutcomeCase{"SessionsRefusedOnGenPyx", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.refuseSessions(72); },
                    refusedSessions(36), 0, PIVR_BEGINSESSIONFAILED, false, 0x12400000, false},
        OutcomeCase{"SessionsRefusedWithoutGeneration",
                    [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) {
                        s.refuseSessions(72);
                        s.addFault(failing(0xBD, 1));
                    },
                    refusedSessions(36), 0, PIVR_SESSIONFAILED, false, 0x1D00000, false},
        OutcomeCase{"PlainSessionAfterRefusedExtendedOne",
                    [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.refuseSessions(1); },
                    {kGeneration, kStoreType, kAccess, kExtended, kPlain, kIndex, kInfoSlot0, kInfoSlot2, kDetachAll,
                     kIndex},
                    1, PIVR_SUCCESS, true, 0x12400000, true},
        OutcomeCase{"SessionInTheThirdAttempt", [](testsupport::FakeHost&, usbdisksim::FlashStoreSim& s) { s.refuseSessions(4); },
                    {kGeneration, kStoreType, kAccess, kExtended, kPlain, kExtended, kPlain, kExtended, kIndex,
                     kInfoSlot0, kInfoSlot2, kDetachAll, kIndex},
                    1, PIVR_SUCCESS, true, 0x12400000, true},
        OutcomeCase{"UnsupportedHost", [](testsupport::FakeHost& h, usbdisksim::FlashStoreSim&) { h.setuidResult = -1; }, {},
                    0, PIVR_SUCCESS, false, 0x1D00000, false}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(ObjectLife, RefusedSessionsSleepBetweenAttempts) {
    store.refuseSessions(72);
    const Life life = live();
    // One sleep of two seconds per attempt, the last one included, so a start-up that is refused
    // throughout waits 72 seconds.
    EXPECT_EQ(life.sleepsOfInit, std::vector<std::string>(36, "s:2"));
}

TEST_F(ObjectLife, LeftoverDropBoxIsDeletedOthersKept) {
    // Of the two occupied slots, the one named "SECUPD" is taken for a leftover; the other belongs
    // to somebody else and must survive.
    store.setDynamicSlot(1, "SECUPD", 640);
    store.setDynamicSlot(3, "OTHER", 64);
    startLog();
    const Life life = live();
    std::vector<Bytes> expected = kOpenedStartUp;
    // Both further requests follow the normal start-up: one asks about the occupied slot, the next
    // one deletes.
    expected.push_back({0x30, 0xA2, 0x04, 0x34, 0x12, 0x80, 0x01, 0x00, 0x00});
    expected.push_back({0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(life.initialised, expected);
    // Bit 3 alone is still set: slot 1 is free again and slot 3 is untouched.
    EXPECT_EQ(store.dynamicSlots(), 0x0008);
    EXPECT_TRUE(logged("secureQuarnInit some dynamic partitions exist."));
}

TEST_F(ObjectLife, NoDynamicPartition) {
    startLog();
    live();
    EXPECT_TRUE(logged("secureQuarnInit dynamic parition doesn't exists."));
    // The two numbers are the bytes 0x34 and 0x12 that appear in the session's requests above.
    EXPECT_TRUE(logged("Quarn Session Handle(34, 12)"));
}

TEST_F(ObjectLife, LibraryThatCannotStart) {
    // With no device node the IPMI library cannot be initialised.
    device.setNodes({});
    startLog();
    {
        // The constructor does not throw; the caller has to ask getPIVRError before using the
        // object.
        secureQuarn quarn;
        EXPECT_EQ(quarn.getPIVRError(), PIVR_IPMIINITFAILED);
        EXPECT_FALSE(quarn.m_initDone);
        EXPECT_EQ(quarn.m_osType, -1);
        EXPECT_TRUE(exchanges.empty());
        // No OS detection and no udev rules: only the library's module checks ran.
        EXPECT_TRUE(host.setuidCalls.empty());
        EXPECT_EQ(shell.commands.size(), 3u);
    }
    // The log is read after the block, because the lines about removing the rules are written by
    // the destructor.
    EXPECT_TRUE(logged("Loading or Intialization of TRQ IPMI Library Failed"));
    EXPECT_TRUE(logged("PIVR Library initialization failed"));
    // Destruction still releases the facade and removes the rules.
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
    EXPECT_TRUE(logged("Udev  successfully Uninstalled"));
}

// A VMware host, described by its system name and release file, with the command that looks for
// the arbitrator there.
struct ArbitratorCase {
    const char* name;
    const char* sysname;
    const char* vmwareRelease;  // null: none
    const char* check;
};

std::ostream& operator<<(std::ostream& out, const ArbitratorCase& c) { return out << c.name; }

class Arbitrator : public ObjectLife, public testing::WithParamInterface<ArbitratorCase> {};

TEST_P(Arbitrator, RunningStopsTheConstruction) {
    const ArbitratorCase& c = GetParam();
    host.sysname = c.sysname;
    if (c.vmwareRelease != nullptr) files.writeSystemFile("/etc/vmware-release", c.vmwareRelease);
    // Creates the rules directory, so that a rule could be installed if the construction went on.
    files.writeSystemFile("/etc/udev/rules.d/.keep", "");
    startLog();
    // Exit status 0 means that grep found the process, so the arbitrator counts as running.
    shell.script(c.check, {0});
    secureQuarn quarn;
    EXPECT_EQ(quarn.getPIVRError(), PIVR_USBARBITRATORRUNNING);
    EXPECT_FALSE(quarn.m_initDone);
    EXPECT_EQ(shell.commands.back(), c.check);  // no rule copied after it
    EXPECT_TRUE(logged("usbarbitrator serice is running.. please stop it"));
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Arbitrator,
    testing::Values(ArbitratorCase{"Esxi", "VMkernel", nullptr, "ps | grep -i -q vmware-usbarbitrator  > /dev/null"},
                    ArbitratorCase{"Esx3", "Linux", "VMware ESX Server 3\n",
                                   "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"},
                    ArbitratorCase{"Esx41", "Linux", "VMware ESX 4.1\n",
                                   "ps aux | grep -v grep | grep -q vmware-usbarbitrator > /dev/null"}),
    [](const testing::TestParamInfo<ArbitratorCase>& info) { return std::string(info.param.name); });

TEST_F(ObjectLife, ArbitratorNotRunningGoesOn) {
    host.sysname = "VMkernel";
    // Exit status 1 means that grep found nothing. The construction goes on, and its last command
    // is the one for the second rule file.
    shell.script("ps | grep -i -q vmware-usbarbitrator  > /dev/null", {1});
    files.writeSystemFile("/etc/udev/rules.d/.keep", "");
    secureQuarn quarn;
    EXPECT_EQ(quarn.getPIVRError(), PIVR_SUCCESS);
    EXPECT_EQ(shell.commands.back(), "chmod 755 /etc/udev/rules.d//00-secupd-zorv.rules  > /dev/null 2>&1");
}

TEST_F(ObjectLife, UdevRulesForTheObjectsLife) {
    files.writeSystemFile("/etc/udev/rules.d/.keep", "");
    startLog();
    const Life life = live();
    // Guards the end() - 4 below. The commands before the last four are not compared.
    ASSERT_GE(life.shellOfBuild.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(life.shellOfBuild.end() - 4, life.shellOfBuild.end()),
              (std::vector<std::string>{
                                     "cp -fH 98-secupdusb.rules /etc/udev/rules.d/ > /dev/null 2>&1",
                                     "chmod 755 /etc/udev/rules.d//98-secupdusb.rules  > /dev/null 2>&1",
                                     "cp -fH 00-secupd-zorv.rules /etc/udev/rules.d/ > /dev/null 2>&1",
                                     "chmod 755 /etc/udev/rules.d//00-secupd-zorv.rules  > /dev/null 2>&1"}));
    EXPECT_TRUE(logged("Udev rule successfully Installed"));
    EXPECT_TRUE(logged("Udev and Hal udevhalUninstall "));
}

// The marker is the file lorpdebuglog in the working directory; without it a whole life writes no
// log.
TEST_F(ObjectLife, NoLogWithoutTheMarker) {
    live();
    EXPECT_FALSE(dir.exists("PIVR_DBG.log"));
}

TEST_F(ObjectLife, MarkerOpensTheLogForTheObjectsLife) {
    dir.write("lorpdebuglog", "");
    // The line of an earlier run has to survive: opening the log appends to it.
    dir.write("PIVR_DBG.log", "[earlier] : X:1: kept\n");
    live();
    // The destructor closes the log again, so logging is off between two objects.
    EXPECT_FALSE(bQuarnDebugLog);
    std::vector<LogLine> lines = logLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "kept");
    EXPECT_EQ(lines[1], (LogLine{"SecureQuarn", "Debug message logging started."}));
    EXPECT_EQ(lines[2], (LogLine{"udevhal", "Inside secureQuarn::IsHalDaemonRunning"}));
    // A second object opens it again.
    const size_t first = lines.size();
    live();
    lines = logLines();
    ASSERT_GT(lines.size(), first);
    EXPECT_EQ(lines[first].text, "Debug message logging started.");
    // The log's own layout.
    const std::string text = dir.read("PIVR_DBG.log");
    EXPECT_NE(text.find("] : SecureQuarn:"), std::string::npos);
}

// With setRestart the destructor does more than end the session: it resets the controller and
// waits until a session can be opened again.
TEST_F(ObjectLife, RestartWaitsForTheControllerToComeBack) {
    store.refuseSessions(0);
    {
        secureQuarn quarn;
        quarn.secureQuarnInit();
        quarn.setRestart();
        forget();
        // Set after the initialisation, so the refusals meet the destructor. Four of them are two
        // passes of an extended and a plain request each.
        store.refuseSessions(4);  // two passes
    }
    // End, cold reset, then session passes until one opens.
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0], kEnd);
    EXPECT_EQ(exchanges[1], (Bytes{0x06, 0x02}));
    // These differ from the requests of the start-up in the fifth and sixth byte.
    const Bytes shortExtended{0x30, 0xA2, 0x12, 0x02, 0x3C, 0x00, 0x00, 0x00};
    const Bytes shortPlain{0x30, 0xA2, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00};
    // Both requests are refused in two passes, the extended one of the third pass succeeds, and
    // the session opened that way is ended at once.
    std::vector<Bytes> expected{kEnd, {0x06, 0x02}, shortExtended, shortPlain, shortExtended, shortPlain,
                                shortExtended, kEnd};
    EXPECT_EQ(exchanges, expected);
    // A sleep of 60 seconds stands at either end, with 10 seconds for each of the two refused
    // passes between them: 140 seconds in all.
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:60", "s:10", "s:10", "s:60"}));
}

TEST_F(ObjectLife, LiteStoreIsNotReset) {
    // Set before the object exists, as the store type is read during construction and
    // initialisation.
    store.setStoreType(1);
    {
        secureQuarn quarn;
        quarn.secureQuarnInit();
        quarn.setRestart();
        forget();
        startLog();
    }
    // The restart was requested, yet just the end of the session is sent: no reset and no further
    // session, and a single sleep of 60 seconds.
    EXPECT_EQ(exchanges, std::vector<Bytes>{kEnd});
    EXPECT_EQ(secondSleeps(), std::vector<std::string>{"s:60"});
    EXPECT_TRUE(logged("QUARN Lite/Liter NOT resetting Varnik"));
}

TEST_F(ObjectLife, IsEsxiOs) {
    secureQuarn quarn;
    startLog();
    EXPECT_FALSE(quarn.isESXiOS());
    // Set directly, since the fake host of this fixture is not detected as ESXi.
    quarn.m_osType = ESXi;
    EXPECT_TRUE(quarn.isESXiOS());
    EXPECT_TRUE(logged("ESXi OS Found"));
    EXPECT_EQ(logTexts().back(), "Exit secureQuarn::isESXiOS");
}

TEST_F(ObjectLife, RollbackWrapperIsReadyOrThrowsTheCode) {
    dir.write("lorpdebuglog", "");  // each object opens the log, its destructor closes it
    {
        // The wrapper's constructor does both steps, construction and initialisation of the
        // flash-store object, so the requests of both phases appear in one list.
        UpdRollbackWrapper wrapper;
        EXPECT_TRUE(wrapper.m_initDone);
        EXPECT_EQ(wrapper.m_rollbackMethod, 0);
        EXPECT_EQ(exchanges, (std::vector<Bytes>{kStoreType, kGeneration, kStoreType, kAccess, kExtended, kIndex,
                                                 kInfoSlot0, kInfoSlot2, kDetachAll, kIndex}));
    }
    EXPECT_TRUE(logged("Secure Quarn initialized successfully"));

    store.setAccessState(1);
    // The code is thrown as an unsigned char, and a handler does not convert types: throwing an
    // int would pass this catch and fail the test.
    try {
        UpdRollbackWrapper wrapper;
        ADD_FAILURE() << "no throw";
    } catch (unsigned char code) {
        EXPECT_EQ(code, PIVR_QUARNDISABLED);
    }
    EXPECT_TRUE(logged(" Error in Update Rollback Wrapper Constructor Could not initialize Secure Quarn error code 55"));

    // An initialisation that stopped without a code throws 0.
    host.setuidResult = -1;
    // The access state set above is still in force, so the 0 also shows that the host is checked
    // before the store's access is queried.
    try {
        UpdRollbackWrapper wrapper;
        ADD_FAILURE() << "no throw";
    } catch (unsigned char code) {
        EXPECT_EQ(code, PIVR_SUCCESS);
    }

    // The refused host and the disabled store remain arranged, but the library comes first, and so
    // its code is the one thrown.
    device.setNodes({});
    try {
        UpdRollbackWrapper wrapper;
        ADD_FAILURE() << "no throw";
    } catch (unsigned char code) {
        EXPECT_EQ(code, PIVR_IPMIINITFAILED);
    }
    EXPECT_TRUE(logged("Could not create Secure Quarn object"));
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
}

}  // namespace

namespace {

TEST_F(ObjectLife, LogPlantedAsALinkIsNotFollowed) {
    // The marker is present, so the object does try to open its log.
    dir.write("lorpdebuglog", "");
    dir.write("elsewhere", "untouched\n");
    // The log's name is taken by a link to another file, which must keep its content through the
    // whole life.
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("PIVR_DBG.log").c_str()), 0);
    live();
    EXPECT_EQ(dir.read("elsewhere"), "untouched\n");
    EXPECT_FALSE(bQuarnDebugLog);
}

}  // namespace
