// The rollback step against the simulated flash store: the attempt marker,
// GenKet, the ZC wait, the method choice and the list each method queues,
// the clean-up after a failed staging, the power-cycle request, the
// populator's log and codes, and the step as the update run calls it. The
// controller here refuses every drop box, so a staging ends at once with
// PIVR_DROPBOXFAILED (the staging itself is tested with its drop box, in
// StagingTest); no partition shows as a disk here, so the older method's
// list ends when QRN022 cannot be attached (the folders: RotationTest).
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "GenerationType.h"
#include "OSTypes.h"
#include "QuarnIPMI.h"
#include "QuarnPartInfo.h"
#include "QuarnTestSupport.h"
#include "RollBackPopulator.h"
#include "RollbackStep.h"
#include "UpdRollbackWrapper.h"

using namespace quarntest;

namespace {

const Bytes kZcQuery{0x30, 0xA9, 0x1E};
const Bytes kProbe{0x30, 0xA2, 0x26, 0x34, 0x12, 0x01, 0x00, 0x00};
const Bytes kHashMethods{0x30, 0xA2, 0x26, 0x34, 0x12, 0x20, 0x00, 0x00};
const Bytes kIndex{0x30, 0xA2, 0x03, 0x34, 0x12, 0x00, 0x00};
// The smallest drop box, 34 blocks of 32 KiB: for the package of these tests
// and for an empty copy list.
const Bytes kCreate{0x30, 0xA2, 0x07, 0x34, 0x12, 0x22, 0x00, 'S', 'E', 'C', 'U', 'P', 'D', 0x40};

class RollbackStep : public QuarnFixture {
protected:
    // Only the path is formed here; the file itself is written in SetUp, after the base fixture is
    // ready.
    std::list<std::string> payload{dir.file("fw.bin")};
    std::string errorText;

    void SetUp() override {
        QuarnFixture::SetUp();
        dir.write("lorpdebuglog", "");  // the wrapper opens the flash-store log
        // The package beside the program (here the working directory).
        writePackage(dir.path(), {"28897"});
        dir.write("fw.bin", std::string(4096, 'x'));
        store.addFault(codeFault(0xA2, 0x07, 0x01, 1, 0));
    }
    void TearDown() override {
        CLogger::GetInstance()->CloseHandle();  // the package reader may have opened it
        QuarnFixture::TearDown();
    }
    /// A built wrapper; what its construction sent is forgotten.
    std::unique_ptr<UpdRollbackWrapper> wrapper() {
        std::unique_ptr<UpdRollbackWrapper> built(new UpdRollbackWrapper());
        forget();
        return built;
    }
    int attempt(UpdRollbackWrapper& w, const std::list<std::string>& list) {
        return w.doRollbackAndUpdate(list, nullptr, nullptr, true, errorText, false, false, std::string());
    }
    std::vector<Bytes> polls(size_t count) const { return std::vector<Bytes>(count, kZcQuery); }
};

TEST_F(RollbackStep, GenKetStopsAtOnceAfterMarkingTheAttempt) {
    store.setGeneration(0x60);
    auto w = wrapper();
    // Earlier content shows that the marker is emptied even though the attempt then stops at once.
    dir.write("rollback_attempt.txt", "an earlier attempt");
    EXPECT_EQ(attempt(*w, payload), PIVR_NOQUARNPRESENT);
    EXPECT_TRUE(exchanges.empty());  // no ZC poll
    EXPECT_EQ(dir.read("rollback_attempt.txt"), "");
    EXPECT_EQ(logTexts().back(), "Exiting doRollbackAndUpdate - this is GenKet server [PIVR_NOQUARNPRESENT]");
    // This exit returns before the common closing line, unlike attempts that get past the ZC wait.
    EXPECT_FALSE(logged("Leaving doRollbackAndUpdate"));
    // 0 means that no method was chosen; 2 is the single-command method and 1 the older one.
    EXPECT_EQ(w->m_rollbackMethod, 0);
}

TEST_F(RollbackStep, MarkerPlantedAsALinkIsNotFollowed) {
    // This generation ends the attempt right after the marker, so nothing later could touch the
    // linked file.
    store.setGeneration(0x60);
    auto w = wrapper();
    dir.write("elsewhere", "untouched");
    // The marker's name points at another file. Opening it through the link would empty that file,
    // so its content tells whether the link was followed.
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("rollback_attempt.txt").c_str()), 0);
    EXPECT_EQ(attempt(*w, payload), PIVR_NOQUARNPRESENT);
    EXPECT_EQ(dir.read("elsewhere"), "untouched");
}

TEST_F(RollbackStep, ZcNeverReadyGivesUpAfterAHundredPolls) {
    // The store goes on reporting its last state, so a single 1 means never ready.
    store.setZcStates({1});
    auto w = wrapper();
    EXPECT_EQ(attempt(*w, payload), PIVR_ZCNOTREADY);
    EXPECT_EQ(exchanges, polls(100));
    // A pause follows each poll, the last one included: 100 times 5 s, or 500 s before the attempt
    // gives up.
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(100, "s:5"));
    EXPECT_EQ(logTexts().back(), "Not able to update.Please make the ZC available");
    EXPECT_FALSE(logged("Leaving doRollbackAndUpdate"));
    // The marker is written before the wait, so it remains after giving up.
    EXPECT_TRUE(dir.exists("rollback_attempt.txt"));
}

TEST_F(RollbackStep, ZcWaitEndsAtReadyOrInUse) {
    // States 1 to 4 each cost one pause and 0 ends the wait: five polls, four pauses, and then the
    // probe as the sixth request.
    store.setZcStates({1, 2, 3, 4, 0});
    auto w = wrapper();
    attempt(*w, payload);
    EXPECT_EQ(std::vector<Bytes>(exchanges.begin(), exchanges.begin() + 6),
              (std::vector<Bytes>{kZcQuery, kZcQuery, kZcQuery, kZcQuery, kZcQuery, kProbe}));
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(4, "s:5"));

    // State 5 ends the wait on the first poll too, without a pause. The same wrapper is used
    // again, so the records have to be cleared first.
    store.setZcStates({5});
    forget();
    attempt(*w, payload);
    EXPECT_EQ(std::vector<Bytes>(exchanges.begin(), exchanges.begin() + 2), (std::vector<Bytes>{kZcQuery, kProbe}));
    EXPECT_TRUE(secondSleeps().empty());
}

// The ZC wait is the longest a sound step leaves its session without a
// request carrying the handle (the readiness query carries none): 5 s after
// each poll that is not ready, at most 500 s, inside the 1200 s the session
// was opened for. The probe after it, or the session's end, keeps it.
TEST_F(RollbackStep, TheZcWaitKeepsTheSession) {
    struct Case {
        unsigned notReady;
        int result;
        double idle;
        const char* endedBy;
    };
    const Case cases[] = {{99, PIVR_DROPBOXFAILED, 495, "sub=0x26"}, {100, PIVR_ZCNOTREADY, 500, "sub=0x01"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notReady);
        std::vector<uint8_t> states(c.notReady, 0x01);
        states.push_back(0x00);
        store.setZcStates(states);
        auto w = wrapper();
        EXPECT_EQ(attempt(*w, payload), c.result);
        w.reset();
        EXPECT_EQ(store.longestIdle().seconds, c.idle);
        EXPECT_EQ(store.longestIdle().endedBy, c.endedBy);
        EXPECT_FALSE(store.sessionExpired());
        EXPECT_TRUE(store.violations().empty());
    }
}

TEST_F(RollbackStep, ZcQueryThatCannotBeSentCountsAsNotReady) {
    usbdisksim::StoreFault failing = codeFault(0xA9, -1, 0, 1, 10);
    failing.kind = usbdisksim::StoreFault::Kind::FailSend;
    store.addFault(failing);
    auto w = wrapper();
    attempt(*w, payload);
    // Ten tries of the first poll, 2 s apart, then the 5 s pause.
    std::vector<std::string> sleeps(10, "s:2");
    sleeps.push_back("s:5");
    EXPECT_EQ(secondSleeps(), sleeps);
    EXPECT_EQ(exchanges[11], kProbe);
}

TEST_F(RollbackStep, EmptyPayloadListAfterTheZcWait) {
    auto w = wrapper();
    // The list is checked only after the wait, so even an empty one costs a poll. The result is a
    // plain -1, with the reason in the error text.
    EXPECT_EQ(attempt(*w, {}), -1);
    EXPECT_EQ(errorText, "Payload list is empty");
    EXPECT_EQ(exchanges, polls(1));
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{"ZC is  Ready...", "Payload list is empty", "Leaving doRollbackAndUpdate"}));
}

// The destinations of the copy list and the digest each filecopy carries
// (1 MD5, 2 SHA-256).
std::vector<std::string> queued(const secureQuarn& quarn) {
    std::vector<std::string> out;
    // Entries that are not file copies carry no digest and appear by destination alone, as
    // "/payload" does; a file copy gets its digest number behind a blank.
    for (const cfgEntry& e : quarn.m_cfgEntries)
        out.push_back(e.destination + (e.mode == MODE_FILECOPY ? " " + std::to_string(e.hashKind) : ""));
    return out;
}

TEST_F(RollbackStep, ProbeAnsweredTakesTheSingleCommandMethod) {
    auto w = wrapper();
    EXPECT_EQ(attempt(*w, payload), PIVR_DROPBOXFAILED);
    EXPECT_EQ(w->m_rollbackMethod, 2);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kZcQuery, kProbe, kHashMethods, kIndex, kCreate}));
    EXPECT_EQ(queued(*w), (std::vector<std::string>{"/payload", "/payload/package.xml 2", "/payload/fw.bin 2"}));
    EXPECT_EQ(errorText, "PIVR updateFirmwarePartition failed");
    const std::vector<std::string> texts = logTexts();
    EXPECT_EQ(std::vector<std::string>(texts.end() - 6, texts.end()),
              (std::vector<std::string>{"copyPayload failed", "create drop box failed",
                                        "CompleteCopyFile Error :  with error code 64",
                                        "PIVR updateFirmwarePartitionGenRom failed",
                                        "Return Value of rollbackUsingGenRomMethod: 64",
                                        "Leaving doRollbackAndUpdate"}));
    EXPECT_TRUE(logged("Going Through GenRom Path"));
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

TEST_F(RollbackStep, ProbeAnsweredButNoHashMethodQueuesWithMd5) {
    usbdisksim::StoreFault refused = codeFault(0xA2, 0x26, 0x04, 2, 1);  // the second 0x26: the query
    store.addFault(refused);
    auto w = wrapper();
    EXPECT_EQ(attempt(*w, payload), PIVR_DROPBOXFAILED);
    EXPECT_EQ(w->m_rollbackMethod, 2);
    EXPECT_EQ(queued(*w), (std::vector<std::string>{"/payload", "/payload/package.xml 1", "/payload/fw.bin 1"}));
}

TEST_F(RollbackStep, GpgAsksForTheSignatureToo) {
    usbdisksim::StageScript gpg;
    gpg.hashMethods = 0x02;
    store.setStageScript(gpg);
    auto w = wrapper();
    // Without the signature file the list cannot be built.
    EXPECT_EQ(attempt(*w, payload), PIVR_ADDFILEFAILED);
    EXPECT_EQ(errorText, "PIVR addPayloadFiles failed");
    w.reset();

    dir.write("package.xml.sign", "signature");
    auto again = wrapper();
    EXPECT_EQ(attempt(*again, payload), PIVR_DROPBOXFAILED);
    EXPECT_EQ(queued(*again).size(), 4u);
    EXPECT_EQ(again->m_cfgEntries[2].destination, "/payload/package.xml.sign");
}

// One server on which the probe fails, with the code and method expected from its generation and
// system.
struct ChoiceCase {
    const char* name;
    uint8_t generation;  // reply byte 8 of the generation query
    bool esxi;
    int result;
    int method;
    const char* line;  // logged once the choice is made
};

// Lets the test framework print the case's name where it would otherwise dump the bytes of the
// struct.
std::ostream& operator<<(std::ostream& out, const ChoiceCase& c) { return out << c.name; }

class WithoutProbe : public RollbackStep, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(WithoutProbe, GenerationAndSystemDecide) {
    const ChoiceCase& c = GetParam();
    store.setGeneration(c.generation);
    usbdisksim::StageScript older;
    older.supported = false;
    store.setStageScript(older);
    if (c.esxi) {
        host.sysname = "VMkernel";
        shell.script("ps | grep -i -q vmware-usbarbitrator  > /dev/null", {1});
    }
    auto w = wrapper();
    EXPECT_EQ(attempt(*w, payload), c.result);
    EXPECT_EQ(w->m_rollbackMethod, c.method);
    ASSERT_GE(exchanges.size(), 2u);
    EXPECT_EQ(std::vector<Bytes>(exchanges.begin(), exchanges.begin() + 2), (std::vector<Bytes>{kZcQuery, kProbe}));
    // The older method then only tries QRN022, which shows no disk here.
    for (auto b = exchanges.begin() + 2; b != exchanges.end(); ++b) {
        EXPECT_EQ(c.method, 1);
        EXPECT_TRUE((*b)[2] == 0x05 || (*b)[2] == 0x06);
        EXPECT_EQ((*b)[6], 0x04);  // QRN022's slot
    }
    EXPECT_TRUE(logged("Either checkIfGenRomPlusIPMISupported() or QuerySupportedSecurtyMethod() failed. Single IPMI "
                       "command is not supported"));
    EXPECT_TRUE(logged(c.line));
    EXPECT_EQ(logTexts().back(), "Leaving doRollbackAndUpdate");
}

// Shared by the three generations for which the older method is no way out: they end with -1 and
// no method chosen.
const char* const kGenPyxLine =
    "Single IPMI command failed and system is GenPyx. So LORP can't proceed with rollback/staging";

INSTANTIATE_TEST_SUITE_P(
    Servers, WithoutProbe,
    testing::Values(ChoiceCase{"GenPyx", 0x30, false, -1, 0, kGenPyxLine},
                    ChoiceCase{"GenSol", 0x40, false, -1, 0, kGenPyxLine},
                    ChoiceCase{"GenHub", 0x52, false, -1, 0, kGenPyxLine},
                    // QRN022 cannot be attached: no disk shows here.
                    ChoiceCase{"GenRom", 0x20, false, PIVR_PAYLOADSTATFAILED, 1, "AttachQuarnParition Failed"},
                    ChoiceCase{"GenTal", 0x0F, false, PIVR_PAYLOADSTATFAILED, 1, "AttachQuarnParition Failed"},
                    ChoiceCase{"OlderThanGenTal", 0x0E, false, PIVR_PAYLOADSTATFAILED, 1, "AttachQuarnParition Failed"},
                    ChoiceCase{"GenRomOnEsxi", 0x20, true, 0, 1, "Rollback Is not Supported On ESXi. Exiting"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(RollbackStep, OlderMethodReportsTheFileListsCode) {
    store.setGeneration(0x20);
    usbdisksim::StageScript older;
    older.supported = false;
    store.setStageScript(older);
    auto w = wrapper();
    EXPECT_EQ(attempt(*w, payload), PIVR_PAYLOADSTATFAILED);
    EXPECT_EQ(errorText, "PIVR addPayloadFiles failed");
    EXPECT_TRUE(logged("Going via older mechanism"));
    EXPECT_TRUE(logged("Return Value of rollbackUsingGenTalMethod: 86"));
}

// --- after a failed staging --------------------------------------------------

class FailedStaging : public RollbackStep {
protected:
    // The drop box this object made: dynamic slot 1, recorded in row 0.
    void dropBoxMade(bool attached) {
        store.setDynamicSlot(1, "SECUPD", 640, attached);
        // Row 0 is where the wrapper looks for a drop box of its own. 0x0200 is bit 9, the bit
        // that stands for dynamic slot 1 here; the slot set in the store and this bit have to
        // match for the clean-up to find it.
        quarnPartInfo[0].partBitMap = 0x0200;
    }
    // Both requests carry the mask 0x0200 with its low byte first, as 00 02 00 00: at the end of
    // the detach request, and directly after 34 12 in the delete request.
    const Bytes kDetach{0x30, 0xA2, 0x06, 0x34, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00};
    const Bytes kDelete{0x30, 0xA2, 0x08, 0x34, 0x12, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
};

TEST_F(FailedStaging, DropBoxStillHeldIsDetachedAndDeleted) {
    auto w = wrapper();
    dropBoxMade(true);
    EXPECT_EQ(w->updateFirmwarePartitionGenRom(false, DIGEST_SHA256), PIVR_DROPBOXFAILED);
    EXPECT_EQ(w->getPIVRError(), PIVR_DROPBOXFAILED);
    // The refused second drop box, then the clean-up; no stage command.
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kIndex, kCreate, kIndex, kDetach, kDelete}));
    EXPECT_EQ(store.dynamicSlots(), 0);
    const std::vector<std::string> texts = logTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "CompleteCopyFile Error :  with error code 64"), texts.end());
    EXPECT_EQ(texts.back(), "DeleteDropBox succeeded");

    // The older method's staging too.
    dropBoxMade(false);
    forget();
    EXPECT_EQ(w->updateFirmwarePartition(), PIVR_DROPBOXFAILED);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kIndex, kCreate, kIndex, kDetach, kDelete}));
    EXPECT_EQ(store.dynamicSlots(), 0);
}

TEST_F(FailedStaging, CleanUpThatFailsKeepsTheStagingsCode) {
    auto w = wrapper();
    dropBoxMade(true);
    store.addFault(codeFault(0xA2, 0x06, 0x04, 2));  // the start-up detached everything once
    store.addFault(codeFault(0xA2, 0x08, 0x04));
    EXPECT_EQ(w->updateFirmwarePartitionGenRom(false, DIGEST_SHA256), PIVR_DROPBOXFAILED);
    EXPECT_EQ(w->getPIVRError(), PIVR_DROPBOXFAILED);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kIndex, kCreate, kIndex, kDetach, kDelete}));
    EXPECT_TRUE(logged("DetachPartition Failed"));
    EXPECT_EQ(logTexts().back(), "DeleteDropBox Failed");
}

TEST_F(FailedStaging, NothingToCleanUp) {
    auto w = wrapper();
    // No drop box made.
    EXPECT_EQ(w->updateFirmwarePartitionGenRom(false, DIGEST_SHA256), PIVR_DROPBOXFAILED);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kIndex, kCreate}));
    // Made, but the controller no longer holds it.
    quarnPartInfo[0].partBitMap = 0x0200;
    forget();
    EXPECT_EQ(w->updateFirmwarePartition(), PIVR_DROPBOXFAILED);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{kIndex, kCreate, kIndex}));
    EXPECT_EQ(w->getPIVRError(), PIVR_DROPBOXFAILED);
}

TEST_F(RollbackStep, DeleteDynPartitionReportsTheDeletion) {
    auto w = wrapper();
    EXPECT_FALSE(w->deleteDynPartition());  // a stand-in still
    EXPECT_EQ(logTexts().back(), "SECUPD delete Unsuccessful");
}

// --- power cycle --------------------------------------------------------------------

TEST_F(RollbackStep, PowerCycleIsStateFlagFive) {
    // The request for a cold power cycle amounts to setting one flag in the controller, which the
    // store records by number.
    auto w = wrapper();
    EXPECT_EQ(w->regPowerCycle(), 0);
    EXPECT_EQ(store.flagsSet(), std::vector<uint8_t>{5});
    EXPECT_EQ(logLines().back(), (LogLine{"CompleteCopyFile", "Setting the SSM flag succeeded"}));
    // The count includes the request answered above, so 2 means the very next one.
    store.addFault(codeFault(0xA2, 0x11, 0x04, 2));
    EXPECT_EQ(w->regPowerCycle(), -1);
    EXPECT_EQ(w->getPIVRError(), PIVR_SETSTATEFLAGFAILED);
    EXPECT_EQ(logTexts().back(), "Setting the SSM flag failed");
}

// --- populator ------------------------------------------------------------------------

// The populator's own lines of the run driver's log.
std::vector<std::string> populatorLines(const testsupport::DebugLog& log) {
    std::vector<std::string> own;
    // 18 and 14 are the lengths of the two prefixes; they must be changed together with the texts.
    // The second prefix catches the one populator line that does not begin with the class name.
    // Lines the wrapper writes to the same log are left out.
    for (const std::string& m : log.messages())
        if (m.compare(0, 18, "CRollBackPopulator") == 0 || m.compare(0, 14, "Update Rollbac") == 0) own.push_back(m);
    return own;
}

TEST_F(RollbackStep, PopulatorWithoutWrapper) {
    testsupport::DebugLog log;
    {
        // The block ends the populator before the log is compared, so that the destructor's line
        // is included.
        CRollBackPopulator populator(nullptr);
        EXPECT_EQ(populator.PopulateRollbackPartition(payload), -1);
    }
    // The early return for a missing wrapper skips the closing END line of the call.
    EXPECT_EQ(populatorLines(log), (std::vector<std::string>{"CRollBackPopulator::CRollBackPopulator() START",
                                                        "CRollBackPopulator::CRollBackPopulator() pUpdRollbackWrapper "
                                                        "is NULL",
                                                        "CRollBackPopulator::CRollBackPopulator() END",
                                                        "CRollBackPopulator::PopulateRollbackPartition() start",
                                                        "Update Rollback Wrapper Not initialized: exiting",
                                                        "CRollBackPopulator::~CRollBackPopulator()"}));
}

// Store settings that lead an attempt to a certain code, with that code both as a number and as
// the log shows it.
struct PopulatorCase {
    const char* name;
    uint8_t generation;
    std::vector<uint8_t> zcStates;
    int result;
    const char* shown;  // the result as the log line shows it
};

std::ostream& operator<<(std::ostream& out, const PopulatorCase& c) { return out << c.name; }

class Populator : public RollbackStep, public testing::WithParamInterface<PopulatorCase> {};


TEST_P(Populator, LogsTheCodeInHexadecimal) {
    const PopulatorCase& c = GetParam();
    store.setGeneration(c.generation);
    store.setZcStates(c.zcStates);
    if (c.result == -1) {
        usbdisksim::StageScript older;
        older.supported = false;
        store.setStageScript(older);
    }
    auto w = wrapper();
    testsupport::DebugLog log;
    {
        CRollBackPopulator populator(w.get());
        EXPECT_EQ(populator.PopulateRollbackPartition(payload), c.result);
    }
    EXPECT_EQ(populatorLines(log),
              (std::vector<std::string>{
                  "CRollBackPopulator::CRollBackPopulator() START", "CRollBackPopulator::CRollBackPopulator() END",
                  "CRollBackPopulator::PopulateRollbackPartition() start",
                  "CRollBackPopulator::::PopulateRollbackPartition:Populate File Size is : 1",
                  "CRollBackPopulator:: Calling m_pUpdateRollBackWrapper->doRollbackAndUpdate ",
                  std::string("CRollBackPopulator::doRollbackAndUpdate Done succesfully with return code : ") + c.shown,
                  "CRollBackPopulator::::PopulateRollbackPartition() END", "CRollBackPopulator::~CRollBackPopulator()"}));
}

INSTANTIATE_TEST_SUITE_P(Codes, Populator,
                         testing::Values(PopulatorCase{"GenKet", 0x60, {0}, 20, "14"},
                                         PopulatorCase{"ZcNotReady", 0x30, {3}, 69, "45"},
                                         PopulatorCase{"NoMethod", 0x30, {0}, -1, "ffffffff"},
                                         PopulatorCase{"DropBoxRefused", 0x30, {0}, 64, "40"}),
                         [](const testing::TestParamInfo<PopulatorCase>& info) { return std::string(info.param.name); });

TEST_F(RollbackStep, PopulatorLinesNameTheirSource) {
    store.setGeneration(0x60);
    auto w = wrapper();
    testsupport::ScratchDir logDir;
    // The logger is one object for the whole process, so any log still open is closed before it is
    // pointed at this test's own file.
    CLogger::GetInstance()->CloseHandle();
    CLogger::GetInstance()->Initialize(logDir.file("debug.log"));
    CRollBackPopulator(w.get()).PopulateRollbackPartition(payload);
    // Closing comes before reading, so that all lines have reached the file.
    CLogger::GetInstance()->CloseHandle();
    const std::string text = logDir.read("debug.log");
    // The source is given to the logger as a path; the log shows only its last part, with blanks
    // in front to fill the column.
    EXPECT_NE(text.find(":         RollBackPopulator:"), std::string::npos) << text;
}

// --- the step as the update run calls it --------------------------------------------

TEST_F(RollbackStep, StepBuildsRunsAndDestroysTheWrapper) {
    bool accepted = false;
    EXPECT_EQ(runRollbackStep(payload, false, accepted), PIVR_DROPBOXFAILED);
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(store.flagsSet().empty());
    EXPECT_FALSE(store.sessionOpen());
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xA2, 0x01, 0x34, 0x12, 0x00, 0x00}));  // the session ends last
    EXPECT_TRUE(dir.exists("rollback_attempt.txt"));
}

TEST_F(RollbackStep, StepAsksForThePowerCycleFirst) {
    bool accepted = false;
    EXPECT_EQ(runRollbackStep(payload, true, accepted), PIVR_DROPBOXFAILED);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(store.flagsSet(), std::vector<uint8_t>{5});
    const std::vector<std::string> texts = logTexts();
    const auto flag = std::find(texts.begin(), texts.end(), "Setting the SSM flag succeeded");
    const auto entry = std::find(texts.begin(), texts.end(), "Entering to doRollbackAndUpdate");
    EXPECT_LT(flag, entry);

    store.addFault(codeFault(0xA2, 0x11, 0x04, 2));
    EXPECT_EQ(runRollbackStep(payload, true, accepted), PIVR_DROPBOXFAILED);
    EXPECT_FALSE(accepted);
}

TEST_F(RollbackStep, WrapperThatCannotStartThrowsItsCode) {
    // The access state makes the wrapper's constructor throw, so the step never gets as far as a
    // populator.
    store.setAccessState(1);
    bool accepted = true;
    try {
        runRollbackStep(payload, true, accepted);
        ADD_FAILURE() << "no throw";
    } catch (unsigned char code) {
        EXPECT_EQ(code, PIVR_QUARNDISABLED);
    }
    // Nothing may be left behind by the failed start: no flag, no attempt marker and no open
    // library.
    EXPECT_TRUE(store.flagsSet().empty());
    EXPECT_FALSE(dir.exists("rollback_attempt.txt"));
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
}

}  // namespace
