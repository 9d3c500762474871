// Sessions, store presence and the server generation against the simulated
// flash store: the request bytes, the session record, the error codes.
#include <cstring>

#include "GenerationType.h"
#include "QuarnIPMI.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// For tests that need no parameter; the tables below have fixtures of their own.
class Sessions : public QuarnFixture {};

TEST_F(Sessions, ExtendedSessionCarriesTheTimeOutAndTakesTheHandle) {
    auto quarn = builtStore();
    // An older error is planted so that the success code checked below proves that a begun session
    // clears it.
    quarn->storeErrorInfo(PIVR_NOSESSION);
    EXPECT_TRUE(quarn->BeginQuarnSessionExtended(1200));
    // The time-out goes out as four bytes, low byte first: 1200 is 0x04B0, hence 0xB0 0x04 0x00
    // 0x00.
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x12, 0x02, 0xB0, 0x04, 0x00, 0x00}}));
    EXPECT_EQ(quarn->m_sessionHandle.sessHandle, 0x1234);
    EXPECT_EQ(quarn->m_sessionHandle.sessActive, 1);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
    EXPECT_EQ(store.sessionTimeout(), 1200u);
    EXPECT_TRUE(store.sessionOpen());
}

// The plain form has sub-command 0x00 where the extended one has 0x12; 60 seconds is 0x3C.
TEST_F(Sessions, PlainSessionRequest) {
    auto quarn = builtStore();
    EXPECT_TRUE(quarn->BeginQuarnSession(60));
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(quarn->m_sessionHandle.sessActive, 1);
}

// With a session open the two calls differ. The extended one reports success and leaves the
// planted error standing, while the plain one fails with PIVR_SESSIONACTIVE. Neither sends a
// request.
TEST_F(Sessions, ASecondSessionIsNotRequested) {
    auto quarn = storeWithSession();
    quarn->storeErrorInfo(PIVR_MOUNTFAILED);
    EXPECT_TRUE(quarn->BeginQuarnSessionExtended(1200));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_MOUNTFAILED);
    EXPECT_FALSE(quarn->BeginQuarnSession(1200));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SESSIONACTIVE);
    EXPECT_TRUE(exchanges.empty());
}

// A generation byte, or -1 for a failing query, and the error code a refused session must then
// leave.
struct RefusalCase {
    const char* name;
    int generationByte;  // -1: the generation query fails
    PIVRErrorCode code;
};

std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class SessionRefused : public QuarnFixture, public testing::WithParamInterface<RefusalCase> {};

// After a refusal the code is chosen by the server generation, which is asked for at that point.
// Both ways of beginning a session must choose alike, and the record must stay inactive.
TEST_P(SessionRefused, CodeDependsOnTheGeneration) {
    auto quarn = builtStore();
    if (GetParam().generationByte < 0) {
        store.addFault(codeFault(0xBD, -1, 0xC1, 1, 0));
    } else {
        store.setGeneration(static_cast<uint8_t>(GetParam().generationByte));
    }
    store.refuseSessions(2);
    EXPECT_FALSE(quarn->BeginQuarnSessionExtended(1200));
    EXPECT_EQ(quarn->getPIVRError(), GetParam().code);
    EXPECT_FALSE(quarn->BeginQuarnSession(1200));
    EXPECT_EQ(quarn->getPIVRError(), GetParam().code);
    EXPECT_EQ(quarn->m_sessionHandle.sessActive, 0);
}

// 0x0F is the lowest byte that decodes to generation 1 and 0x0E still gives 0, so the first two
// cases sit on either side of the limit. A failed query also counts as 0 and gets the same code as
// 0x0E. The case names become part of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Generations, SessionRefused,
                         testing::Values(RefusalCase{"GenTal", 0x0F, PIVR_BEGINSESSIONFAILED},
                                         RefusalCase{"PreGenTal", 0x0E, PIVR_SESSIONFAILED},
                                         RefusalCase{"QueryFails", -1, PIVR_SESSIONFAILED}),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(Sessions, PendingSessionRequestIsARefusal) {
    auto quarn = builtStore();
    store.addFault(pendingFault(0x12, {0x00}));
    // With the generation cached no query for it is sent, so the one exchange counted below is the
    // session request itself.
    GenerationType = 3;
    EXPECT_FALSE(quarn->BeginQuarnSessionExtended(1200));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_BEGINSESSIONFAILED);
    EXPECT_EQ(exchanges.size(), 1u);  // no session, so no status poll
}

TEST_F(Sessions, EndingZeroesTheWholeRecord) {
    auto quarn = storeWithSession();
    // Values other than zero are put into both bitmaps so that the comparison with an all-zero
    // record shows they were cleared along with the handle and the active mark.
    quarn->m_sessionHandle.statBitMap = 5;
    quarn->m_sessionHandle.dynBitMap = 1;
    EXPECT_TRUE(quarn->EndQuarnSession());
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x01, 0x34, 0x12, 0x00, 0x00}}));
    const sessionHandle zero = {};
    EXPECT_EQ(std::memcmp(&quarn->m_sessionHandle, &zero, sizeof zero), 0);
    EXPECT_FALSE(store.sessionOpen());
}

// The two failures have different codes: PIVR_NOSESSION when there is nothing to end, with no
// request sent, and PIVR_ENDSESSIONFAILED when the controller refuses.
TEST_F(Sessions, EndingWithoutSessionOrRefused) {
    auto quarn = builtStore();
    startLog();
    EXPECT_FALSE(quarn->EndQuarnSession());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
    EXPECT_TRUE(logged("No Active Session Found"));
    EXPECT_TRUE(exchanges.empty());

    EXPECT_TRUE(quarn->BeginQuarnSessionExtended(1200));
    store.addFault(codeFault(0xA2, 0x01, 0x04));
    EXPECT_FALSE(quarn->EndQuarnSession());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_ENDSESSIONFAILED);
    EXPECT_EQ(quarn->m_sessionHandle.sessActive, 1);  // kept as it was
}

// The store type byte in the reply and the value GetQuarnType() makes of it.
struct TypeCase {
    int replyByte;
    int type;
};

class StoreTypes : public QuarnFixture, public testing::WithParamInterface<TypeCase> {};

TEST_P(StoreTypes, MapReplyByteThree) {
    auto quarn = builtStore();
    store.setStoreType(static_cast<uint8_t>(GetParam().replyByte));
    // The planted error must be gone after a query that was answered, even when the type comes out
    // as 0.
    quarn->storeErrorInfo(PIVR_MOUNTFAILED);
    EXPECT_EQ(quarn->GetQuarnType(), GetParam().type);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xAD, 0x00, 0x00}}));
}

// Bytes 0 to 2 map to the byte plus one; 3 and 0xFF show that a byte beyond them gives 0.
INSTANTIATE_TEST_SUITE_P(Table, StoreTypes,
                         testing::Values(TypeCase{0, 1}, TypeCase{1, 2}, TypeCase{2, 3}, TypeCase{3, 0},
                                         TypeCase{0xFF, 0}));

// A type of 0 has two causes, and the error code tells them apart: an unknown type byte leaves
// PIVR_SUCCESS, a failed query PIVR_NOQUARNPRESENT.
TEST_F(Sessions, FailedStoreTypeQueryMeansNoStore) {
    auto quarn = builtStore();
    startLog();
    scriptExchangeCodes({0x04});
    EXPECT_EQ(quarn->GetQuarnType(), 0);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOQUARNPRESENT);
    EXPECT_TRUE(logged("There is no quarn present on this system."));
    EXPECT_EQ(quarn->IsQuarnPresent(), static_cast<int>(quarn->m_quarnType));
}

// An access state, the component id in package.xml, and the expected answer. The detail is the
// state itself when use is denied and 0 when it is allowed.
struct AccessCase {
    const char* name;
    int state;
    const char* componentId;  // null: no package.xml
    bool enabled;
    unsigned char detail;
};

std::ostream& operator<<(std::ostream& out, const AccessCase& c) { return out << c.name; }

class AccessStates : public QuarnFixture, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessStates, DecideWhetherTheStoreMayBeUsed) {
    const AccessCase& c = GetParam();
    // The package is written before the object is built, so it is there for construction and query
    // alike.
    if (c.componentId != nullptr) writePackage(dir.path(), {c.componentId});
    auto quarn = builtStore();
    store.setAccessState(static_cast<uint8_t>(c.state));
    EXPECT_EQ(quarn->IsQuarnEnabled(), c.enabled);
    EXPECT_EQ(quarn->m_errorDetail, c.detail);
    // A store that may not be used is not an error; the reason is in m_errorDetail.
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SUCCESS);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xAE, 0x00, 0x00}}));
}

// State 0 allows use without a package. State 2 allows it for component 28897 alone, and the id is
// compared as text, so 028897 is refused. In state 1 the same id does not help.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessStates,
    testing::Values(AccessCase{"Enabled", 0, nullptr, true, 0},
                    AccessCase{"RecoveryForTheBypassPackage", 2, "28897", true, 0},
                    AccessCase{"RecoveryForAnotherPackage", 2, "12345", false, 2},
                    AccessCase{"RecoveryWithLeadingZero", 2, "028897", false, 2},
                    AccessCase{"RecoveryWithoutPackage", 2, nullptr, false, 2},
                    AccessCase{"DisabledForTheBypassPackage", 1, "28897", false, 1},
                    AccessCase{"Disabled", 3, "12345", false, 3}),
    [](const testing::TestParamInfo<AccessCase>& info) { return std::string(info.param.name); });

// The result is false as for a disabled store; PIVR_ACCESSSTATEFAILED shows that the state could
// not be read.
TEST_F(Sessions, FailedAccessQuery) {
    auto quarn = builtStore();
    scriptExchangeCodes({0x04});
    EXPECT_FALSE(quarn->IsQuarnEnabled());
    EXPECT_EQ(quarn->getPIVRError(), PIVR_ACCESSSTATEFAILED);
}

// The generation byte of the reply and the number it decodes to.
struct GenerationCase {
    int replyByte;
    int generation;
};

class Generations : public QuarnFixture, public testing::WithParamInterface<GenerationCase> {};

TEST_P(Generations, FromReplyByteEight) {
    auto quarn = builtStore();
    store.setGeneration(static_cast<uint8_t>(GetParam().replyByte));
    EXPECT_EQ(quarn->GetSystemGeneration(), GetParam().generation);
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xBD}}));
    EXPECT_EQ(GenerationType, -1);  // stored by the start-up only
}

// Most values sit at the ends of a range: 0x0E gives 0, 0x0F and 0x15 give 1, and 0x30 and 0x32
// give 3. Bytes just past a range, such as 0x16, 0x33 and 0x63, fall back to 2, and so does 0xFF.
INSTANTIATE_TEST_SUITE_P(Table, Generations,
                         testing::Values(GenerationCase{0x00, 0}, GenerationCase{0x0E, 0}, GenerationCase{0x0F, 1},
                                         GenerationCase{0x15, 1}, GenerationCase{0x16, 2}, GenerationCase{0x30, 3},
                                         GenerationCase{0x32, 3}, GenerationCase{0x33, 2}, GenerationCase{0x40, 4},
                                         GenerationCase{0x42, 4}, GenerationCase{0x52, 5}, GenerationCase{0x60, 6},
                                         GenerationCase{0x62, 6}, GenerationCase{0x63, 2}, GenerationCase{0xFF, 2}));

TEST_F(Sessions, GenerationLogLines) {
    auto quarn = builtStore();
    startLog();
    // 0x31 lies between 0x30 and 0x32, so it decodes to generation 3.
    store.setGeneration(0x31);
    quarn->GetSystemGeneration();
    // The system's name is logged last, after the line that reports the query's success.
    EXPECT_EQ(logTexts().back(), "It is a GenPyx system");
    EXPECT_TRUE(logged("Get System Generation Succesfull"));
}

// Any value but the reset value -1 would do here; it is returned as it stands, without a request.
TEST_F(Sessions, CachedGenerationSendsNothing) {
    auto quarn = builtStore();
    startLog();
    GenerationType = 3;
    EXPECT_EQ(quarn->GetSystemGeneration(), 3);
    EXPECT_TRUE(exchanges.empty());
    EXPECT_TRUE(logged("GetSystemGeneration : Returning Cached Value:3"));
}

TEST_F(Sessions, FailedGenerationQueryDecodesNothing) {
    auto quarn = builtStore();
    startLog();
    // A stale GenKet reply in the record must not be read after a failed exchange.
    IPMIReqBuf.ResponseBufferData[2] = 0x00;
    // 0x61 lies between 0x60 and 0x62 and would decode to 6, so the 0 expected below shows that
    // the old reply was not used.
    IPMIReqBuf.ResponseBufferData[8] = 0x61;
    bmc.script(ipmisim::Step::failSend());
    EXPECT_EQ(quarn->GetSystemGeneration(), 0);
    EXPECT_TRUE(logged("Get System Generation Failed"));
    EXPECT_EQ(exchanges.size(), 1u);  // one exchange, no resend

    // A completion code other than 0 likewise.
    scriptExchangeCodes({0x01});
    EXPECT_EQ(quarn->GetSystemGeneration(), 0);
}

// The result is 0 for success and 1 for failure, the reverse of the calls that return bool.
TEST_F(Sessions, StateFlagCarriesHandleAndFlag) {
    auto quarn = storeWithSession();
    EXPECT_EQ(quarn->setStateFlag(5), 0);
    // After the sub-command 0x11 come the handle, low byte first, a zero and the flag.
    EXPECT_EQ(exchanges, (std::vector<Bytes>{{0x30, 0xA2, 0x11, 0x34, 0x12, 0x00, 0x05}}));
    EXPECT_EQ(store.flagsSet(), std::vector<uint8_t>{5});

    scriptExchangeCodes({0x04});
    EXPECT_EQ(quarn->setStateFlag(5), 1);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SETSTATEFLAGFAILED);
}

// These calls are checked with scripted replies, whose vectors start at reply byte 4, so index i
// is byte i + 4 - 1 + 0 counted from index 1.
TEST_F(Sessions, QueriesNothingInTheRunUses) {
    auto quarn = builtStore();
    // The controller-model query.
    scriptExchangeCodes({0x00});
    EXPECT_EQ(quarn->iSGenRomVarnik(), 0);
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xBF, 0x04}));

    // Power supplies: count from reply byte 11; id, version and flag.
    Bytes count(28, 0);
    count[8] = 3;  // reply byte 11
    bmc.script(ipmisim::Step::answer(0x00, count));
    int supplies = 0;
    EXPECT_EQ(quarn->getPSCount(supplies), 0);
    EXPECT_EQ(supplies, 3);
    EXPECT_EQ(exchanges.back(), (Bytes{0x06, 0x59, 0x00, 0xEA, 0x00, 0x00}));

    Bytes psu(27, 0);
    psu[1] = 1;  // reply byte 4
    // The id is read low byte first, so 0x78 0x56 0x34 0x12 gives 0x12345678.
    psu[6] = 0x78, psu[7] = 0x56, psu[8] = 0x34, psu[9] = 0x12;
    const char version[] = "1.02.03AB";
    // All nine characters are copied without a terminator. The version must end after eight, so
    // the final B is dropped.
    std::memcpy(&psu[10], version, 9);  // bytes 13 on, cut to 8
    psu[21] = 0x01;  // reply byte 24
    bmc.script(ipmisim::Step::answer(0x00, psu));
    unsigned id = 0, flag = 0;
    std::string text;
    EXPECT_EQ(quarn->getPSUVersion(2, id, text, flag), 0);
    EXPECT_EQ(exchanges.back(), (Bytes{0x30, 0xB0, 0x0A, 0x02}));
    EXPECT_EQ(id, 0x12345678u);
    EXPECT_EQ(text, "1.02.03A");
    EXPECT_EQ(flag, 1u);

    // Ten failures are queued so that repeated attempts fail as well; the call then returns -1.
    for (int i = 0; i < 10; ++i) bmc.script(ipmisim::Step::failSend());
    EXPECT_EQ(quarn->getPSCount(supplies), -1);
}

// Two completion codes, the two data bytes of the first reply, and the expected answer.
struct DependencyCase {
    const char* name;
    int firstCode;
    int a, b;
    int secondCode;  // -1: not accepted
    int result;
};

std::ostream& operator<<(std::ostream& out, const DependencyCase& c) { return out << c.name; }

class DependencyCheck : public QuarnFixture, public testing::WithParamInterface<DependencyCase> {};

TEST_P(DependencyCheck, DependsOnTheControllerKind) {
    const DependencyCase& c = GetParam();
    auto quarn = builtStore();
    bmc.script(ipmisim::Step::answer(static_cast<uint8_t>(c.firstCode),
                                     {static_cast<uint8_t>(c.a), static_cast<uint8_t>(c.b)}));
    // A negative code means the second query gets no answer at all, however often it is sent
    // within these ten failures.
    if (c.secondCode < 0)
        for (int i = 0; i < 10; ++i) bmc.script(ipmisim::Step::failSend());
    else
        bmc.script(ipmisim::Step::answer(static_cast<uint8_t>(c.secondCode)));
    EXPECT_EQ(quarn->isDepCheckSupported(), c.result);
}

// The second query's code picks the limit. When it is 0, the pair 1, 20 is too old and 2, 20 is
// new enough. When it is 0xC1, 1, 29 is too old and 1, 30 is enough; an unanswered query counts
// like 0xC1. If the first query is refused the result is 0, whatever its data bytes say.
INSTANTIATE_TEST_SUITE_P(
    Table, DependencyCheck,
    testing::Values(DependencyCase{"ModularNew", 0, 2, 20, 0, 1}, DependencyCase{"ModularOld", 0, 1, 20, 0, 0},
                    DependencyCase{"MonolithicNew", 0, 1, 30, 0xC1, 1},
                    DependencyCase{"MonolithicOld", 0, 1, 29, 0xC1, 0},
                    DependencyCase{"SecondUnanswered", 0, 1, 30, -1, 1},
                    DependencyCase{"FirstRefused", 0xC1, 9, 99, 0, 0}),
    [](const testing::TestParamInfo<DependencyCase>& info) { return std::string(info.param.name); });

// The mount point goes into the log alone; the command is a plain sync, which flushes all file
// systems. No flash-store object is needed.
TEST_F(Sessions, SyncAllFlushes) {
    startLog();
    EXPECT_EQ(syncAll("/tmp/SECUPD"), 0);
    EXPECT_EQ(shell.commands, std::vector<std::string>{"sync"});
    EXPECT_TRUE(logged("Entering syncAll and the mount point is /tmp/SECUPD"));
}

}  // namespace
