// The single-command stage-and-update protocol against the simulated store:
// the capability probe, the hash-method query, the ZC readiness query, the
// hash transfer, the status poll and the stage command, their bytes, results,
// error codes and log lines.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// The control file the simulated drop box holds (it names no file), and its SHA-256.
const std::string kControl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QUARN_Update>\n</QUARN_Update>\n\n";
const std::string kControlHash = usbdisksim::bytesDigest(kControl, "SHA256").value();

// Builds an eight-byte request of sub-command 0x26 with the operation in byte 5. Byte 6 stays 0
// here, while the hash parts built by partsOf() carry 1 there. Byte 7 is the GPG flag of the hash
// header and of the stage command, so operation(0x10, 0x01) is a GPG header.
Bytes operation(uint8_t op, uint8_t byte7 = 0) { return {0x30, 0xA2, 0x26, 0x34, 0x12, op, 0x00, byte7}; }

class StageAndUpdate : public QuarnFixture {
protected:
    testsupport::ScratchDir dropBox;
    usbdisksim::DirectoryPartitions partitions;
    usbdisksim::StageScript script;

    void SetUp() override {
        QuarnFixture::SetUp();
        store.setDynamicSlot(1, "SECUPD", 640);
        partitions.setDirectory("SECUPD", dropBox.path());
        std::filesystem::create_directories(dropBox.file("payload"));
        dropBox.write("input_secupd.xml", kControl);
        store.setPartitionFiles(&partitions);
    }
    void TearDown() override {
        store.setPartitionFiles(nullptr);
        QuarnFixture::TearDown();
    }
    void useScript() { store.setStageScript(script); }
    // A fault hitting operation op of sub-command 0x26 from its call `call` on.
    void operationFault(uint8_t op, usbdisksim::StoreFault fault, unsigned call = 1, unsigned count = 0) {
        fault.sub = 0x26;
        fault.op = op;
        fault.call = call;
        fault.count = count;
        store.addFault(fault);
    }
    // The hash of the simulated control file has been sent; the requests so
    // far are forgotten, the log is on.
    void hashSent(secureQuarn& quarn) {
        ASSERT_TRUE(quarn.SecureQuarnCopyGenRomPlus(quarn.m_sessionHandle, kControlHash, DIGEST_SHA256));
        forget();
        if (!bQuarnDebugLog) startLog();
    }
    // The texts logged after the first one equal to `from`.
    std::vector<std::string> loggedFrom(const std::string& from) const {
        std::vector<std::string> texts = logTexts();
        auto at = std::find(texts.begin(), texts.end(), from);
        return std::vector<std::string>(at, texts.end());
    }
};

// --- capability probe and hash-method query ------------------------------------

TEST_F(StageAndUpdate, ProbeAnsweredWithStatusZeroChoosesTheSingleCommand) {
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->checkIfGenRomPlusIPMISupported());
    EXPECT_EQ(exchanges, std::vector<Bytes>{operation(0x01)});
    EXPECT_EQ(loggedFrom("Entering checkIfGenRomPlusIPMISupported").back(),
              "checkIfGenRomPlusIPMISupported IPMI is success and also GUID check is enabled");

    // A well-formed reply with a nonzero status also means no, but it logs another line than a
    // command that the store does not support at all, which is the next step.
    script.probeStatus = 0x01;
    useScript();
    EXPECT_FALSE(quarn->checkIfGenRomPlusIPMISupported());
    EXPECT_EQ(logTexts().back(), "checkIfGenRomPlusIPMISupported IPMI Command is false and also GUID check is false");

    script.supported = false;
    useScript();
    EXPECT_FALSE(quarn->checkIfGenRomPlusIPMISupported());
    EXPECT_EQ(logTexts().back(), "checkIfGenRomPlusIPMISupported Command is failed");
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

// Without a session both calls stop before anything is sent. The probe then answers false, and the
// hash-method query falls back to MD5.
TEST_F(StageAndUpdate, ProbeAndQueryWithoutSession) {
    auto quarn = builtStore();
    startLog();
    EXPECT_FALSE(quarn->checkIfGenRomPlusIPMISupported());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_EQ(loggedFrom("Entering checkIfGenRomPlusIPMISupported"),
              (std::vector<std::string>{"Entering checkIfGenRomPlusIPMISupported",
                                        "No Active Session to check GUID Compatibility",
                                        "checkIfGenRomPlusIPMISupported Command is failed"}));
    // The probe has already left PIVR_NOSESSION behind. Clearing it proves that the query sets the
    // error by itself.
    quarn->storeErrorInfo(PIVR_SUCCESS);
    EXPECT_EQ(quarn->QuerySupportedSecurtyMethod(), DIGEST_MD5);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_EQ(loggedFrom("Entering QuerySupportedSecurtyMethod"),
              (std::vector<std::string>{"Entering QuerySupportedSecurtyMethod",
                                        "No Active Session to check GUID Compatibility",
                                        "QuerySupportedSecurtyMethod Command is failed"}));
    EXPECT_TRUE(exchanges.empty());
}

struct MethodCase {
    const char* name;
    int methods;  // reply byte 6; -1: the query is refused
    digestType digest;
    const char* line;  // the last line logged
};

// GoogleTest prints the parameter of a failing case through this operator; without it the struct
// would appear as raw bytes.
std::ostream& operator<<(std::ostream& out, const MethodCase& c) { return out << c.name; }

// StageAndUpdate is already a test fixture, so only the parameter interface is added. Deriving
// from testing::TestWithParam would bring in a second testing::Test base.
class HashMethods : public StageAndUpdate, public testing::WithParamInterface<MethodCase> {};

// Bit 1 of the reply byte selects GPG and is looked at first: 0x03 and 0x02 both give GPG. Without
// it the answer is SHA256, whether bit 0 is set (0x01) or not (0x00); only the log line tells
// these two apart.
TEST_P(HashMethods, ReplyByteSixDecides) {
    const MethodCase& c = GetParam();
    // The refusal has to be split off before the cast, because -1 as a byte is 0xFF, which has the
    // GPG bit set.
    if (c.methods < 0)
        operationFault(0x20, codeFault(0xA2, 0x26, 0x04));
    else
        script.hashMethods = static_cast<uint8_t>(c.methods);
    useScript();
    auto quarn = storeWithSession();
    startLog();
    EXPECT_EQ(quarn->QuerySupportedSecurtyMethod(), c.digest);
    EXPECT_EQ(exchanges, std::vector<Bytes>{operation(0x20)});
    EXPECT_EQ(logTexts().back(), c.line);
}

// The expected line is the last one logged, so the refused case also proves that the query adds
// nothing after the transport's completion code.
INSTANTIATE_TEST_SUITE_P(
    Replies, HashMethods,
    testing::Values(
        MethodCase{"GpgWins", 0x03, DIGEST_GPG, "QuerySupportedSecurtyMethod IPMI is success and also GPG is Supported"},
        MethodCase{"GpgAlone", 0x02, DIGEST_GPG, "QuerySupportedSecurtyMethod IPMI is success and also GPG is Supported"},
        MethodCase{"Sha256", 0x01, DIGEST_SHA256,
                   "QuerySupportedSecurtyMethod IPMI is success and also SHA256 is Supported"},
        MethodCase{"NoBitIsSha256", 0x00, DIGEST_SHA256,
                   "QuerySupportedSecurtyMethod IPMI is success and setting default as SHA256"},
        // A refused query: the transport reports failure, no further line.
        MethodCase{"RefusedIsMd5", -1, DIGEST_MD5, " IPMIRequest completion code =04"}),
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// --- ZC readiness -------------------------------------------------------------

struct ZcCase {
    int state;
    int result;
    const char* line;  // null: none
};

class ZcStates : public StageAndUpdate, public testing::WithParamInterface<ZcCase> {};

// The reply byte comes back unchanged as the result for states 0 to 5. State 9 gives 0, the same
// value as ready, and differs from it only by the absent log line.
TEST_P(ZcStates, ReplyByteFourDecides) {
    store.setZcStates({static_cast<uint8_t>(GetParam().state)});
    auto quarn = builtStore();  // no session needed
    startLog();
    EXPECT_EQ(quarn->pollForZCStatus(), GetParam().result);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA9, 0x1E}}));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
    const std::vector<std::string> texts = logTexts();
    // With an unknown state the last line can be any other text, so the whole log is searched for
    // the six-character prefix shared by the state lines.
    const bool stateLogged =
        std::any_of(texts.begin(), texts.end(), [](const std::string& t) { return t.compare(0, 6, "ZC is ") == 0; });
    if (GetParam().line != nullptr)
        EXPECT_EQ(texts.back(), GetParam().line);
    else
        EXPECT_FALSE(stateLogged);
}

INSTANTIATE_TEST_SUITE_P(States, ZcStates,
                         testing::Values(ZcCase{0, 0, "ZC is  Ready..."}, ZcCase{1, 1, "ZC is not Ready..."},
                                         ZcCase{2, 2, "ZC is Reloading..."}, ZcCase{3, 3, "ZC is Disabled..."},
                                         ZcCase{4, 4, "ZC is Recovering..."}, ZcCase{5, 5, "ZC is In use..."},
                                         ZcCase{9, 0, nullptr}),
                         [](const testing::TestParamInfo<ZcCase>& info) {
                             // Test names must be unique within a suite, so a state may appear
                             // only once in the list above.
                             return "State" + std::to_string(info.param.state);
                         });

TEST_F(StageAndUpdate, ZcQueryThatCannotBeSent) {
    usbdisksim::StoreFault failing = codeFault(0xA9, -1, 0, 1, 0);
    failing.kind = usbdisksim::StoreFault::Kind::FailSend;
    store.addFault(failing);
    auto quarn = builtStore();
    startLog();
    EXPECT_EQ(quarn->pollForZCStatus(), -1);
    EXPECT_EQ(exchanges.size(), 10u);
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(10, "s:2"));
    EXPECT_EQ(logTexts().back(), "IPMI Command ERROR");
}

// --- hash transfer --------------------------------------------------------------

// The part requests of a hash: 18 bytes each, the characters from byte 7.
std::vector<Bytes> partsOf(const std::string& hash) {
    std::vector<Bytes> parts;
    // The bound is inclusive on purpose. For 60 characters the loop also runs with at = 60 and
    // yields the closing part of zeros; with a plain "less than" that part would be absent.
    for (size_t at = 0; at <= hash.size(); at += 10) {
        // The 1 in byte 6 tells a part from the header, which has the same operation 0x10 but a 0
        // there.
        Bytes part{0x30, 0xA2, 0x26, 0x34, 0x12, 0x10, 0x01};
        for (size_t i = 0; i < 10; ++i) part.push_back(at + i < hash.size() ? static_cast<uint8_t>(hash[at + i]) : 0);
        part.push_back(0x00);
        parts.push_back(part);
    }
    return parts;
}

TEST_F(StageAndUpdate, HashGoesAsAHeaderAndPartsOfTenCharacters) {
    // Any 64 characters: the SHA-256 of "abc".
    const std::string hash = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, hash, DIGEST_SHA256));
    std::vector<Bytes> expected{operation(0x10)};
    for (const Bytes& part : partsOf(hash)) expected.push_back(part);
    ASSERT_EQ(expected.size(), 8u);  // six parts of ten characters, one of four
    EXPECT_EQ(exchanges, expected);
    EXPECT_EQ(store.receivedHash(), hash);
    EXPECT_TRUE(logged("input_secupd.xm HASH Value: " + hash + " "));
    EXPECT_TRUE(logged("Sending Part6"));
    EXPECT_TRUE(logged("Secure Quarn CopyPart 0 Hash: b a 7 8 1 6 b f 8 f "));
    EXPECT_TRUE(logged("Secure Quarn CopyPart 6 Hash: 1 5 a d "));
    EXPECT_EQ(logTexts().back(), "Exiting SendHashPart()");
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

TEST_F(StageAndUpdate, LengthsThatAreMultiplesOfTenEndWithAnEmptyPart) {
    auto quarn = storeWithSession();
    const std::string sixty = kControlHash.substr(0, 60);
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, sixty, DIGEST_SHA256));
    ASSERT_EQ(exchanges.size(), 8u);
    EXPECT_EQ(exchanges.back(), partsOf(sixty).back());
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xA2, 0x26, 0x34, 0x12, 0x10, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    forget();
    const std::string md5(32, 'f');
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, md5, DIGEST_MD5));
    EXPECT_EQ(exchanges.size(), 5u);  // header, 10, 10, 10 and 2 characters
    EXPECT_EQ(store.receivedHash(), md5);
}

TEST_F(StageAndUpdate, OnlyTheLastPartDecides) {
    auto quarn = storeWithSession();
    startLog();
    // An early part refused is not looked at (calls counted over the
    // header and the parts of every transfer).
    operationFault(0x10, codeFault(0xA2, 0x26, 0x04), 3, 1);
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, kControlHash, DIGEST_SHA256));
    EXPECT_EQ(exchanges.size(), 8u);
    operationFault(0x10, codeFault(0xA2, 0x26, 0x04), 16, 1);
    EXPECT_FALSE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, kControlHash, DIGEST_SHA256));
}

TEST_F(StageAndUpdate, RefusedHeaderIsOnlyLogged) {
    auto quarn = storeWithSession();
    startLog();
    operationFault(0x10, codeFault(0xA2, 0x26, 0x04), 1, 1);
    // The parts still go; a store that took no header refuses them.
    EXPECT_FALSE(quarn->SecureQuarnCopyGenRomPlus(quarn->m_sessionHandle, kControlHash, DIGEST_SHA256));
    EXPECT_TRUE(logged("HASH header IPMI Command Failed"));
    EXPECT_EQ(exchanges.size(), 8u);
    EXPECT_EQ(store.violations().size(), 7u);
}

TEST_F(StageAndUpdate, HashTransferTrustsTheHandleItIsGiven) {
    auto quarn = storeWithSession();
    const sessionHandle open = quarn->m_sessionHandle;
    quarn->m_sessionHandle = sessionHandle();
    EXPECT_TRUE(quarn->SecureQuarnCopyGenRomPlus(open, kControlHash, DIGEST_GPG));
    EXPECT_EQ(exchanges.front(), operation(0x10, 0x01));  // the header's GPG flag
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

// --- status poll --------------------------------------------------------------------

struct PollCase {
    const char* name;
    std::vector<int> statuses;  // of the polls after the hash transfer
    int result;
    size_t polls;
    const char* line;  // the last line logged
};

std::ostream& operator<<(std::ostream& out, const PollCase& c) { return out << c.name; }

class StatusPoll : public StageAndUpdate, public testing::WithParamInterface<PollCase> {};

TEST_P(StatusPoll, FinalStatusesEndItPendingOnesWaitTwoSeconds) {
    const PollCase& c = GetParam();
    script.checkPolls = c.statuses;
    // The status the store reports when the hash matches; it ends the poll with 0 and the "Reboot
    // not Required" line.
    script.matchStatus = 0x04;
    useScript();
    auto quarn = storeWithSession();
    hashSent(*quarn);
    EXPECT_EQ(quarn->pollForStatus(), c.result);
    EXPECT_EQ(exchanges, std::vector<Bytes>(c.polls, operation(0x08)));
    // A wait lies between two polls, and none follows a final status: PendingThenMatch polls four
    // times and sleeps three times. An unknown status such as 9 is treated like a pending one.
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(c.polls - 1, "s:2"));
    EXPECT_EQ(logTexts().back(), c.line);
}

const int kCheck = usbdisksim::StageScript::kHashCheck;

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusPoll,
    testing::Values(PollCase{"PendingThenMatch", {2, 2, 2, kCheck}, 0, 4,
                             "Success Update Applied or Update Staged: Reboot not Required"},
                    PollCase{"Success", {0}, 0, 1, " Polling Success"},
                    PollCase{"Failed", {1}, -1, 1, " Polling Failed"},
                    PollCase{"RebootRequired", {3}, 1, 1, "Success Update Staged and Reboot Required"},
                    PollCase{"NotSupported", {5}, -1, 1, "Not Supported: Device or Actaion not supported"},
                    PollCase{"VarnikUpdate", {6}, -1, 1, "Varnik firmware Update Required"},
                    PollCase{"ZcDisabled", {7}, -1, 1, "ZC is Disabled"},
                    PollCase{"Mismatch", {0x26}, -1, 1, "SHA256 Checksum match Failed"},
                    PollCase{"UnknownPollsAgain", {9, kCheck}, 0, 2,
                             "Success Update Applied or Update Staged: Reboot not Required"}),
    [](const testing::TestParamInfo<PollCase>& info) { return std::string(info.param.name); });

TEST_F(StageAndUpdate, ControlFileThatDiffersFailsTheCheck) {
    dropBox.write("input_secupd.xml", "<QUARN_Update/>\n");
    auto quarn = storeWithSession();
    hashSent(*quarn);
    EXPECT_EQ(quarn->pollForStatus(), -1);
    EXPECT_EQ(logTexts().back(), "SHA256 Checksum match Failed");
}

// Completion code 0x02 means busy here. Two busy replies and one good reply make three requests,
// and unlike a pending status a busy reply causes no wait.
TEST_F(StageAndUpdate, BusyRepliesArePolledAgainAtOnce) {
    auto quarn = storeWithSession();
    hashSent(*quarn);
    operationFault(0x08, codeFault(0xA2, 0x26, 0x02), 1, 2);
    EXPECT_EQ(quarn->pollForStatus(), 0);
    EXPECT_EQ(exchanges.size(), 3u);
    EXPECT_TRUE(secondSleeps().empty());
}

TEST_F(StageAndUpdate, PollThatCannotBeSentFailsAtOnce) {
    auto quarn = storeWithSession();
    hashSent(*quarn);
    usbdisksim::StoreFault failing;
    failing.kind = usbdisksim::StoreFault::Kind::FailSend;
    operationFault(0x08, failing);
    EXPECT_EQ(quarn->pollForStatus(), -1);
    EXPECT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
}

TEST_F(StageAndUpdate, PollGivesUpAfterThreeThousandRounds) {
    // The last entry of the list is repeated, so this single pending status never ends.
    script.checkPolls = {2};
    useScript();
    auto quarn = storeWithSession();
    hashSent(*quarn);
    EXPECT_EQ(quarn->pollForStatus(), -1);
    EXPECT_EQ(exchanges.size(), 3000u);
    // Here the last round waits as well, so waits equal polls: 3000 times two seconds, or 6000
    // seconds before giving up.
    EXPECT_EQ(secondSleeps().size(), 3000u);
    EXPECT_EQ(logTexts().back(), "Leaving pollForStatus() Function");
}

TEST_F(StageAndUpdate, PollWithoutSession) {
    auto quarn = builtStore();
    startLog();
    EXPECT_EQ(quarn->pollForStatus(), -1);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_EQ(loggedFrom("Entering pollForStatus() Function"),
              (std::vector<std::string>{"Entering pollForStatus() Function", "No Active Session to perform Stage/Update",
                                        "Polling Command is failed"}));
}

// --- stage command ----------------------------------------------------------------

struct StageCase {
    const char* name;
    std::vector<uint8_t> replies;  // reply byte 5 of each stage command
    std::vector<uint8_t> polls;    // statuses after a pending one
    bool result;
    PIVRErrorCode error;
    size_t stages;     // stage commands sent
    const char* line;  // the last line logged
};

std::ostream& operator<<(std::ostream& out, const StageCase& c) { return out << c.name; }

class StageCommand : public StageAndUpdate, public testing::WithParamInterface<StageCase> {};

// The hash is sent and its check has to end with 0 before the stage command goes out, and the
// store must record no violation of that sequence.
TEST_P(StageCommand, ReplyByteFiveDecides) {
    const StageCase& c = GetParam();
    script.stageReplies = c.replies;
    script.stagePolls = c.polls;
    useScript();
    auto quarn = storeWithSession();
    hashSent(*quarn);
    ASSERT_EQ(quarn->pollForStatus(), 0);
    forget();
    // Cleared so that the error compared below comes from the stage command alone.
    quarn->storeErrorInfo(PIVR_SUCCESS);
    EXPECT_EQ(quarn->sendIPMICommandToStageAndUpdate(false, DIGEST_SHA256), c.result);
    EXPECT_EQ(quarn->getPIVRError(), c.error);
    size_t stages = 0;
    // Polls may stand between the stage commands, so the requests are counted by content and not
    // by the size of the list.
    for (const Bytes& sent : exchanges) stages += sent == operation(0x02) ? 1 : 0;
    EXPECT_EQ(stages, c.stages);
    EXPECT_EQ(logTexts().back(), c.line);
    EXPECT_EQ(store.violations(), std::vector<std::string>{});
}

// A pending reply leads to polling and not to a resend: PendingThenStaged sends one stage command,
// then polls 2 and 3. The reply 0 is unknown to the stage command, although it is a success in a
// status poll, so {9, 0, 4} takes three commands. UnknownForever sends one command and ten
// resends, eleven in all.
INSTANTIATE_TEST_SUITE_P(
    Replies, StageCommand,
    testing::Values(
        StageCase{"Applied", {4}, {}, true, PIVR_SUCCESS, 1,
                  "sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not required"},
        StageCase{"StagedRebootRequired", {3}, {}, true, PIVR_SUCCESS, 1, "Stage or Update QUARN command Is successful "},
        StageCase{"PendingThenStaged", {2}, {2, 3}, true, PIVR_SUCCESS, 1, "Success Update Staged and Reboot Required"},
        StageCase{"PendingThenFailed", {2}, {1}, false, PIVR_STAGEFAILED, 1, "Stage or Update Command is failed"},
        StageCase{"NotAccepted", {1}, {}, false, PIVR_STAGEFAILED, 1, "Stage or Update Command is failed"},
        StageCase{"NotSupported", {5}, {}, false, PIVR_STAGENOTSUPPORTED, 1, "Stage or Update Command is failed"},
        StageCase{"VarnikUpdate", {6}, {}, false, PIVR_VARNIKUPDATEREQUIRED, 1, "Stage or Update Command is failed"},
        StageCase{"ZcDisabled", {7}, {}, false, PIVR_QUARNDISABLED, 1, "Stage or Update Command is failed"},
        StageCase{"UnknownThenApplied", {9, 0, 4}, {}, true, PIVR_SUCCESS, 3,
                  "sendIPMICommandToStageAndUpdate: Stage or StageUpdate Successful & reboot not required"},
        // Resent at most ten times.
        StageCase{"UnknownForever", {9}, {}, false, PIVR_STAGEFAILED, 11, "Stage or Update Command is failed"}),
    [](const testing::TestParamInfo<StageCase>& info) { return std::string(info.param.name); });

TEST_F(StageAndUpdate, GpgStageCarriesTheFlagAndIsPolledToItsStatus) {
    script.hashMethods = 0x02;
    script.stageReplies = {2};
    script.stagePolls = {2, 3};
    useScript();
    dropBox.write("payload/package.xml.sign", "signature");
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->sendIPMICommandToStageAndUpdate(false, DIGEST_GPG));
    EXPECT_EQ(exchanges, (std::vector<Bytes>{operation(0x02, 0x01), operation(0x08), operation(0x08)}));
    EXPECT_EQ(secondSleeps(), std::vector<std::string>{"s:2"});
    EXPECT_EQ(store.events().back(), "staged");
}

// The first argument alone changes the operation, from 0x02 for staging to 0x04 for staging with
// update; the rest of the request is the same.
TEST_F(StageAndUpdate, StageAndUpdateIsOperationFour) {
    auto quarn = storeWithSession();
    hashSent(*quarn);
    ASSERT_EQ(quarn->pollForStatus(), 0);
    forget();
    EXPECT_TRUE(quarn->sendIPMICommandToStageAndUpdate(true, DIGEST_SHA256));
    EXPECT_EQ(exchanges, std::vector<Bytes>{operation(0x04)});
}

// No hash is needed first, since the fault answers every stage command. Busy replies share the
// limit of unknown ones: the first command and ten resends, sent without any wait.
TEST_F(StageAndUpdate, BusyStageIsResentAtMostTenTimes) {
    auto quarn = storeWithSession();
    startLog();
    operationFault(0x02, codeFault(0xA2, 0x26, 0x02));
    EXPECT_FALSE(quarn->sendIPMICommandToStageAndUpdate(false, DIGEST_SHA256));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_STAGEFAILED);
    EXPECT_EQ(exchanges, std::vector<Bytes>(11, operation(0x02)));
    EXPECT_TRUE(secondSleeps().empty());
    EXPECT_TRUE(logged("sendIPMICommandToStageAndUpdate: no usable answer after 10 resends"));
}

TEST_F(StageAndUpdate, StageThatCannotBeSent) {
    auto quarn = storeWithSession();
    startLog();
    usbdisksim::StoreFault failing;
    failing.kind = usbdisksim::StoreFault::Kind::FailSend;
    operationFault(0x02, failing);
    EXPECT_FALSE(quarn->sendIPMICommandToStageAndUpdate(false, DIGEST_SHA256));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_STAGEFAILED);
    EXPECT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(loggedFrom("Stage and Update Command is failed"),
              (std::vector<std::string>{"Stage and Update Command is failed", "Stage or Update Command is failed"}));
}

// The session check comes before the first request, and its error code stays PIVR_NOSESSION; it is
// not overwritten by PIVR_STAGEFAILED.
TEST_F(StageAndUpdate, StageWithoutSession) {
    auto quarn = builtStore();
    startLog();
    EXPECT_FALSE(quarn->sendIPMICommandToStageAndUpdate(false, DIGEST_SHA256));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_EQ(loggedFrom("Entering sendIPMICommandToStageAndUpdate() Function"),
              (std::vector<std::string>{"Entering sendIPMICommandToStageAndUpdate() Function",
                                        "No Active Session to perform Stage/Update",
                                        "Stage or Update Command is failed"}));
}

// --- virtual AC reset ------------------------------------------------------------

TEST_F(StageAndUpdate, VirtualAcResetRequest) {
    auto quarn = storeWithSession();
    startLog();
    EXPECT_TRUE(quarn->StagevACResetRequestSIPMI());
    EXPECT_EQ(exchanges, std::vector<Bytes>{operation(0x40)});
    EXPECT_EQ(logTexts().back(), "Entering StagevACResetRequestSIPMI() Function - End");

    // The successful request above was call 1 of operation 0x40, so this fault hits call 2 and the
    // one further down call 3. Each has a count of 1, so they do not overlap.
    operationFault(0x40, codeFault(0xA2, 0x26, 0x01), 2, 1);
    EXPECT_FALSE(quarn->StagevACResetRequestSIPMI());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_STAGEFAILED);
    EXPECT_TRUE(logged("sendIPMICommandToStageAndUpdate request Not Accepted and Stage Only Failed"));

    quarn->storeErrorInfo(PIVR_SUCCESS);
    // A completion code other than 0x01 also gives false but sets no error, which is why the error
    // was cleared first. The result has to be checked, not the error code alone.
    operationFault(0x40, codeFault(0xA2, 0x26, 0xC1), 3, 1);
    EXPECT_FALSE(quarn->StagevACResetRequestSIPMI());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
}

}  // namespace
