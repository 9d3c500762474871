// The vendor command transport over the real IPMI library and the simulated
// controller: which requests are resent, how often, with which pauses and
// with which result; the session handle taken from replies; the status poll
// of pending sub-commands; the raw sender.
#include <cstring>

#include "QuarnIPMI.h"
#include "QuarnLog.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

// One row of the table below. codes holds the completion code that the controller gives for each
// successive exchange, and the remaining fields hold what must come of it. One exchange is one
// call into the IPMI library, which may itself send the request several times.
struct CodeCase {
    const char* name;
    std::vector<int> codes;  // per exchange
    size_t exchanges;
    unsigned sleeps;  // of 2 s
    // 0 is success and 1 a failure. 2 stands for a command still pending, and also for a
    // controller that was timing out or busy until the attempts ran out.
    unsigned char result;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const CodeCase& c) { return out << c.name; }

class CompletionCodes : public QuarnFixture, public testing::WithParamInterface<CodeCase> {};

TEST_P(CompletionCodes, DecideResendsPausesAndResult) {
    const CodeCase& c = GetParam();
    startLibrary();
    // Comes after startLibrary(), so that the exact counts below cover this one request.
    forget();
    for (int code : c.codes) scriptExchangeCodes({code});
    // The fourth byte sent comes from this buffer, so it has to be zero for the comparison at the
    // end. The three bytes before it are filled in by the sender.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    EXPECT_EQ(OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6), c.result);
    EXPECT_EQ(exchanges.size(), c.exchanges);
    // Pauses are recorded as texts, so this one comparison checks both their number and their
    // length.
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(c.sleeps, "s:2"));
    // A resend must repeat the request unchanged, whatever the reply before it left in the shared
    // buffer.
    for (const Bytes& sent : exchanges) EXPECT_EQ(sent, (Bytes{0x30, 0xAD, 0x00, 0x00}));
}

// Ten is the limit of attempts for one request, so this list uses up all of them with the same
// code.
const std::vector<int> ten(int code) { return std::vector<int>(10, code); }

// Takes the first list by value and appends to that copy, so a row can be built from two runs of
// codes in one expression.
std::vector<int> then(std::vector<int> first, const std::vector<int>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// A pause lies between two attempts and none follows the last: ten time-outs give 9 pauses. An
// overrun is resent at once until a time-out has been seen; after that overruns pause too and the
// final result stays 2. So {16, 3, 16, 0} pauses after the 3 and after the second 16, 2 in all,
// while 3 followed by nine 16s gives 9 pauses and 2, where ten 16s alone give none and 1. Codes
// outside the resend group end the request after one exchange.
INSTANTIATE_TEST_SUITE_P(
    Table, CompletionCodes,
    testing::Values(
        CodeCase{"Success", {0x00}, 1, 0, 0},
        CodeCase{"TimeOutTenTimes", ten(3), 10, 9, 2},
        CodeCase{"TimeOutThenSuccess", {3, 0}, 2, 1, 0},
        // Ten overruns in a row are a failure.
        CodeCase{"OverrunTenTimes", ten(16), 10, 0, 1},
        CodeCase{"OverrunThenSuccess", {16, 16, 0}, 3, 0, 0},
        CodeCase{"TimeOutThenOverrunNineTimes", then({3}, std::vector<int>(9, 16)), 10, 9, 2},
        CodeCase{"OverrunThenTimeOutThenOverrun", {16, 3, 16, 0}, 4, 2, 0},
        CodeCase{"PendingInQueue", {21, 22, 0}, 3, 2, 0},
        CodeCase{"BusyKinds", {6, 8, 10, 14, 17, 0}, 6, 5, 0},
        CodeCase{"BusyTenTimes", ten(8), 10, 9, 2},
        CodeCase{"NotImplemented", {1}, 1, 0, 1},
        CodeCase{"Pending", {2}, 1, 0, 2},
        CodeCase{"Cancelled", {4}, 1, 0, 1},
        CodeCase{"Aborted", {5}, 1, 0, 1},
        CodeCase{"NoSuchDevice", {7}, 1, 0, 1},
        CodeCase{"BadDevice", {9}, 1, 0, 1},
        CodeCase{"ResourceLocked", {11}, 1, 0, 1},
        CodeCase{"InvalidIndex", {12}, 1, 0, 1},
        CodeCase{"CommandError", {13}, 1, 0, 1},
        CodeCase{"Underrun", {15}, 1, 0, 1},
        CodeCase{"DeviceEmpty", {18}, 1, 0, 1},
        CodeCase{"DeviceFull", {19}, 1, 0, 1},
        CodeCase{"Unrecognized20", {20}, 1, 0, 1},
        CodeCase{"Unrecognized0x80", {0x80}, 1, 0, 1},
        CodeCase{"Unrecognized0xC1", {0xC1}, 1, 0, 1},
        // "Processing": a 2-second wait, then reported pending.
        CodeCase{"Processing", {0xFF}, 1, 1, 2}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST_F(QuarnFixture, ProcessingIsRewrittenToPendingAndLogged) {
    startLibrary();
    startLog();
    scriptExchangeCodes({0xFF});
    EXPECT_EQ(OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6), 2);
    // Byte 2 of a reply is its completion code. It is overwritten as well, so code that reads the
    // buffer sees the same pending state as code that uses the return value.
    EXPECT_EQ(IPMIReqBuf.ResponseBufferData[2], 2);
    EXPECT_TRUE(logged("VARNIK is processing"));
    // The library resent the request itself before it gave up.
    EXPECT_EQ(bmc.requests().size(), 5u);
}

TEST_F(QuarnFixture, EveryAttemptSendsTheCallersRequestAndLengths) {
    startLibrary();
    std::vector<uint32_t> replyLengths;
    // This observer also fills exchanges, because the last check expects one record there for each
    // of the three attempts.
    setQuarnExchangeObserver([&](const _TRQIPMICommandData& record) {
        replyLengths.push_back(record.ResponseBufferLength);
        exchanges.emplace_back(record.RequestBufferData, record.RequestBufferData + record.RequestBufferLength);
    });
    // Two time-outs and then a success give three attempts, enough to show a length carried over
    // from one reply into the next request.
    scriptExchangeCodes({3, 3, 0});
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    EXPECT_EQ(OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6), 0);
    // The library wrote the length of each reply it got back into the record.
    EXPECT_EQ(replyLengths, (std::vector<uint32_t>{6, 6, 6}));
    EXPECT_EQ(exchanges, std::vector<Bytes>(3, Bytes({0x30, 0xAD, 0x00, 0x00})));
}

TEST_F(QuarnFixture, TransportFailureIsAFailureWithoutResend) {
    startLibrary();
    startLog();
    forget();
    // The send itself fails here, so there is no completion code to decide on. That ends the
    // request at once, unlike the time-out code 3, which a reply carries and which is resent.
    bmc.script(ipmisim::Step::failSend());
    EXPECT_EQ(OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6), 1);
    EXPECT_EQ(exchanges.size(), 1u);
    EXPECT_TRUE(secondSleeps().empty());
    EXPECT_TRUE(logged("ProcessQuarnIPMICommand: NAXIPMCommand ERROR "));
}

TEST_F(QuarnFixture, DumpsRequestAndReplyWhileTheLogIsOn) {
    startLibrary();
    startLog();
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    // The caller's payload starts at index 3, behind the two leading bytes and the sub-command.
    // The session handle goes low byte first: 0x34, 0x12 is 0x1234.
    IPMIReqBuf.RequestBufferData[3] = 0x34;
    IPMIReqBuf.RequestBufferData[4] = 0x12;
    // No session is open: the store refuses with 0x80.
    EXPECT_EQ(OEMIPMIRequest(QUARN_COMMAND, 0x03, &IPMIReqBuf, 7, 13), 1);
    const std::vector<std::string> texts = logTexts();
    // An assertion that stops the test, since the lines below index into the list.
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Getpartitionindexinfo IPMIRequest[ 0x30 0xa2 0x03 0x34 0x12 0x00 0x00]");
    EXPECT_EQ(texts[1], "");  // a text ending in a line end leaves an empty line
    // Only the first 19 characters are compared, up to the first reply byte. That byte is 0x31
    // because an IPMI response carries the request's network function plus one, here 0x30 + 1.
    EXPECT_EQ(texts[2].compare(0, 19, " IPMIResponse[ 0x31"), 0) << texts[2];
}

TEST_F(QuarnFixture, NoLinesWhileTheLogIsOff) {
    startLibrary();
    // The time-out forces a resend, so the resend path has to stay silent as well, not just a
    // request that succeeds at once.
    scriptExchangeCodes({3, 0});
    OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6);
    EXPECT_FALSE(dir.exists("PIVR_DBG.log"));
}

TEST_F(QuarnFixture, StatusTextsOfTheCoreSender) {
    startLibrary();
    startLog();
    scriptExchangeCodes({0x00});
    OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6);
    // The same code as the row Unrecognized20 in the table: 20 is 0x14, and the log prints it in
    // hexadecimal.
    scriptExchangeCodes({0x14});
    OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6);
    scriptExchangeCodes({0x80});
    OEMIPMIRequest(GET_QUARN_TYPE, 0x00, &IPMIReqBuf, 4, 6);
    EXPECT_TRUE(logged("VARNIK returned SUCCESS"));
    EXPECT_TRUE(logged("Unrecognized VARNIK return code [0x14]"));
    EXPECT_TRUE(logged("Unrecognized VARNIK return code [0x80]"));
}

TEST(GetErrorCode, NamesTheControllersStatuses) {
    _TRQIPMICommandData record;
    std::memset(&record, 0, sizeof record);
    // Codes 0 to 8 come back as they are; a code such as 0x42 is folded into the general failure
    // 1. Only byte 2 of the record is set, the rest stays zero.
    for (unsigned char code = 0; code <= 8; ++code) {
        record.ResponseBufferData[2] = code;
        EXPECT_EQ(GetErrorCode(&record), code);
    }
    record.ResponseBufferData[2] = 0x42;
    EXPECT_EQ(GetErrorCode(&record), 1);
}

TEST(GetIPMICommandName, NamesTheSubCommands) {
    EXPECT_EQ(getIPMICommandName(0x00), "BeginQUARNSession");
    EXPECT_EQ(getIPMICommandName(0x0A), "GetQUARNStatus");
    EXPECT_EQ(getIPMICommandName(0x12), "BeginQUARNSessionExtended");
    EXPECT_EQ(getIPMICommandName(0x30), "GetZorvSystemInfo");
    EXPECT_EQ(getIPMICommandName(0x26), "");
    EXPECT_EQ(getIPMICommandName(0x0D), "");
}

TEST_F(QuarnFixture, SessionHandleComesFromSuccessfulReplies) {
    auto quarn = storeWithSession();
    EXPECT_EQ(quarn->m_sessionHandle.sessHandle, 0x1234);
    // The controller hands out another handle: the next reply carries it.
    store.setHandle(0x5678);
    clearWithSessionHandle(IPMIReqBuf, 0x1234);
    // The store now expects 0x5678 while the request still carries 0x1234, so it is refused. A
    // refused reply must not change the stored handle.
    EXPECT_NE(quarn->IPMIRequest(0x03, &IPMIReqBuf, 7, 13), 0);  // still the old handle
    EXPECT_EQ(quarn->m_sessionHandle.sessHandle, 0x1234);
    store.setHandle(0x1234);
    clearWithSessionHandle(IPMIReqBuf, 0x1234);
    // The first two data bytes are the handle, low byte first: 0x78, 0x56 becomes 0x5678. Ten data
    // bytes behind the three leading ones make the 13 bytes that the request asks for.
    bmc.script(ipmisim::Step::answer(0, {0x78, 0x56, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(quarn->IPMIRequest(0x03, &IPMIReqBuf, 7, 13), 0);
    EXPECT_EQ(quarn->m_sessionHandle.sessHandle, 0x5678);
    // A reply with handle bytes 0 leaves it as it is.
    bmc.script(ipmisim::Step::answer(0, {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(quarn->IPMIRequest(0x03, &IPMIReqBuf, 7, 13), 0);
    EXPECT_EQ(quarn->m_sessionHandle.sessHandle, 0x5678);
}

TEST_F(QuarnFixture, PendingCommandIsFinishedThroughTheStatusPoll) {
    auto quarn = storeWithSession();
    // Sub-command 0x11 is answered as pending, and the status polls then report 0x02, 0x02 and
    // 0x00, so the third poll ends the wait.
    store.addFault(pendingFault(0x11, {0x02, 0x02, 0x00}));
    EXPECT_EQ(quarn->setStateFlag(5), 0);
    // The request, then three polls a second apart.
    ASSERT_EQ(exchanges.size(), 4u);
    // A poll is sub-command 0x0A with the session handle 0x1234, low byte first, followed by the
    // sub-command being asked about, 0x11.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(exchanges[i], (Bytes{0x30, 0xA2, 0x0A, 0x34, 0x12, 0x11, 0x00, 0x00}));
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(3, "s:1"));
    // The flag was set only once the poll reported it done.
    EXPECT_EQ(store.flagsSet(), std::vector<uint8_t>{5});
    // The shared buffer must end with the finished code; the pending 0x02 of the first reply would
    // mislead a caller that reads it.
    EXPECT_EQ(IPMIReqBuf.ResponseBufferData[2], 0x00);
}

TEST_F(QuarnFixture, ProcessingCommandIsPolledToo) {
    auto quarn = storeWithSession();
    // One exchange makes the library send five times on 0xFF. With a shorter fault, one of those
    // resends would get the normal answer and the poll would not be reached.
    store.addFault(pendingFault(0x11, {0x00}, 0xFF, 5));  // every send the library makes
    EXPECT_EQ(quarn->setStateFlag(5), 0);
    // The 2 s come from the core sender, which waits on 0xFF before it reports pending; the 1 s
    // belongs to the single poll.
    EXPECT_EQ(secondSleeps(), (std::vector<std::string>{"s:2", "s:1"}));
    EXPECT_EQ(exchanges.size(), 2u);
}

TEST_F(QuarnFixture, PollThatReportsFailureEndsPending) {
    auto quarn = storeWithSession();
    startLog();
    store.addFault(pendingFault(0x11, {0x02, 0x05}));
    EXPECT_EQ(quarn->setStateFlag(5), 1);
    // The request and two polls: 0x02 keeps the loop going, 0x05 ends it as a failure.
    EXPECT_EQ(exchanges.size(), 3u);
    EXPECT_TRUE(store.flagsSet().empty());
    EXPECT_TRUE(logged("SubCmdStatus: 02"));
    EXPECT_TRUE(logged("SubCmdStatus: 05"));
    EXPECT_EQ(quarn->getPIVRError(), PIVR_SETSTATEFLAGFAILED);
}

TEST_F(QuarnFixture, PollRequestThatFailsBreaksOutOfTheLoop) {
    auto quarn = storeWithSession();
    startLog();
    store.addFault(pendingFault(0x11, {0x00}));
    store.addFault(codeFault(0xA2, 0x0A, 0x04));  // a code the library does not resend itself
    EXPECT_EQ(quarn->setStateFlag(5), 1);
    EXPECT_EQ(exchanges.size(), 2u);
    // The status and the message share one log line. The 00 in it is no success: the failed poll
    // request decides the result.
    EXPECT_TRUE(logged("SubCmdStatus: 00GetQUARNStatus Command returned: FAILURE.  Breaking out of Poll Loop"));
}

TEST_F(QuarnFixture, PendingWithoutSessionIsNotPolled) {
    auto quarn = builtStore();
    scriptExchangeCodes({0x02});
    clearWithSessionHandle(IPMIReqBuf, 0);
    // A poll has to name a session. With none open the pending result 2 goes straight back to the
    // caller, and the error tells why.
    EXPECT_EQ(quarn->IPMIRequest(0x11, &IPMIReqBuf, 7, 7), 2);
    EXPECT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(quarn->getPIVRError(), PIVR_NOSESSION);
}

TEST_F(QuarnFixture, PollGivesUpAfterItsCount) {
    auto quarn = storeWithSession();
    store.addFault(pendingFault(0x11, {0x02}));
    clearWithSessionHandle(IPMIReqBuf, 0x1234);
    // With 0 as the first argument, the value of a finished command, the poll returns without
    // sending anything.
    quarn->PollQuarnCmdComplete(0, 0x11);
    EXPECT_TRUE(exchanges.empty());
    // The single scripted status 0x02 answers each poll, so the result is still pending when the
    // count runs out.
    EXPECT_EQ(quarn->IPMIRequest(0x11, &IPMIReqBuf, 7, 7), 2);
    // 3000 polls, a second apart.
    EXPECT_EQ(exchanges.size(), 3001u);
    EXPECT_EQ(secondSleeps().size(), 3000u);
}

TEST_F(QuarnFixture, RawSenderTriesTenTimesTwoSecondsApart) {
    startLibrary();
    startLog();
    for (int i = 0; i < 10; ++i) bmc.script(ipmisim::Step::failSend());
    forget();
    EXPECT_FALSE(sendRawRequest({0x30, 0xBD}, 30));
    EXPECT_EQ(exchanges.size(), 10u);
    // Ten pauses, not nine: this sender also waits after its last failed try, unlike
    // OEMIPMIRequest.
    EXPECT_EQ(secondSleeps(), std::vector<std::string>(10, "s:2"));
    EXPECT_TRUE(logged("ProcessIPMICommand End"));
    // The completion code is the caller's to read.
    bmc.script(ipmisim::Step::answer(0xCC));
    EXPECT_TRUE(sendRawRequest({0x30, 0xBD}, 30));
    EXPECT_EQ(IPMIReqBuf.ResponseBufferData[2], 0xCC);
    EXPECT_TRUE(logged("ProcessIPMICommand Passed"));
}

TEST_F(QuarnFixture, ColdResetIsAStandardRequest) {
    startLibrary();
    forget();
    EXPECT_EQ(rstVarnik(), 0);
    ASSERT_EQ(exchanges.size(), 1u);
    // Network function 0x06 and command 0x02 are IPMI's own Cold Reset, so no vendor sub-command
    // byte follows.
    EXPECT_EQ(exchanges[0], (Bytes{0x06, 0x02}));
    // Ten failures use up all the tries; with nine, the tenth would get through.
    for (int i = 0; i < 10; ++i) bmc.script(ipmisim::Step::failSend());
    EXPECT_EQ(rstVarnik(), 1);
}

TEST_F(QuarnFixture, LibraryStartAndRelease) {
    startLog();
    EXPECT_EQ(InitTRQIPMILibrary(), 0);
    EXPECT_NE(pTRQIPMILibHandle, nullptr);
    EXPECT_EQ(ReleaseTRQIPMILibrary(), 0);
    EXPECT_EQ(pTRQIPMILibHandle, nullptr);
    // A release with no library loaded counts as success, so cleanup code may call it twice.
    EXPECT_EQ(ReleaseTRQIPMILibrary(), 0);
    // No device: the facade stays until it is released.
    device.setNodes({});
    EXPECT_NE(InitTRQIPMILibrary(), 0);
    EXPECT_NE(pTRQIPMILibHandle, nullptr);
    EXPECT_TRUE(logged("Intialization of TRQ IPMI Library successful"));
    EXPECT_TRUE(logged("Intialization of TRQ IPMI Library failed"));
}

}  // namespace
