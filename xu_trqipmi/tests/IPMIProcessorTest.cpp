// The OpenIPMI command processor against the simulated controller: device
// opening, the send fields, receive attempts, message ids and resends.
#include "IPMIProcessor.h"
#include "IpmiTestSupport.h"
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include <cstring>
#include <memory>

using namespace ipmisim;
using namespace ipmitest;

namespace {

// Drives one processor directly, with no session or library facade above it. The record points at
// config, so a test sets the retry behaviour by changing config before it calls execute().
class IPMIProcessorTest : public IpmiFixture {
protected:
    // RetryCount 5 and RetryInterval 50: up to 5 sends, up to 5 receive attempts per send, and
    // pauses of 50 ms. Tests that expect other numbers set their own values first.
    _TRQIPMIConfiguration config{60, 5, 5, 50, 0, 0};
    // On the heap, sized exactly, so a read past the record is caught.
    std::unique_ptr<_TRQIPMICommandData> record{new _TRQIPMICommandData()};
    IPMIProcessor processor;

    // The base fixture goes first, because it installs the simulated device and clock that the
    // processor reaches in the tests.
    void SetUp() override {
        IpmiFixture::SetUp();
        record->ConfigurationData = &config;
        setRequest(bytes({0x30, 0xAD, 0x00, 0x00}));
    }

    // Copies without a bound check, so request may hold at most 255 bytes. The length counts
    // network function and command too: {0x06, 0x01} gives 2 and no data.
    void setRequest(const std::vector<uint8_t>& request) {
        std::memcpy(record->RequestBufferData, request.data(), request.size());
        record->RequestBufferLength = static_cast<uint32_t>(request.size());
    }

    // Wraps the same record for each call, so the reply, its length and whatever a test placed
    // there beforehand can be read from record afterwards.
    unsigned execute() {
        CTRQIPMICommandData command(record.get());
        return processor.ExecuteCommand(command);
    }

    // A failed ASSERT leaves only this helper; the test that called it carries on and is reported
    // as failed.
    void open() { ASSERT_EQ(processor.Initialize(), TRQIPMI_STATUS_SUCCESS); }

    // Ids in the order of sending, one per send, resends included.
    std::vector<long> msgids() const {
        std::vector<long> ids;
        for (const Request& r : bmc.requests()) ids.push_back(r.msgid);
        return ids;
    }

    // The list FakeClock holds after count equal pauses: pauses(2, 50) is {"ms:50", "ms:50"}.
    static std::vector<std::string> pauses(size_t count, unsigned ms) {
        return std::vector<std::string>(count, "ms:" + std::to_string(ms));
    }
};

TEST_F(IPMIProcessorTest, OpensTheFirstNodeReadWrite) {
    open();
    ASSERT_EQ(device.opens().size(), 1u);
    EXPECT_EQ(device.opens()[0].path, "/dev/ipmi0");
    EXPECT_EQ(device.opens()[0].flags, O_RDWR);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(IPMIProcessorTest, FallsBackToTheSecondNodeWithoutPause) {
    device.setNodes({"/dev/ipmi/0"});
    open();
    ASSERT_EQ(device.opens().size(), 2u);
    EXPECT_EQ(device.opens()[1].path, "/dev/ipmi/0");
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(execute(), TRQIPMI_STATUS_SUCCESS);
}

// Each pass tries three nodes and ends with a pause of one second, the last pass too: 5 x 3 = 15
// opens and 5 sleeps. The message appears once, not once per pass.
TEST_F(IPMIProcessorTest, NoNodeGivesUpAfterFivePassesOfOneSecond) {
    device.setNodes({});
    testing::internal::CaptureStderr();
    EXPECT_EQ(processor.Initialize(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\n");
    ASSERT_EQ(device.opens().size(), 15u);
    EXPECT_EQ(device.opens()[2].path, "/dev/ipmidev/0");
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(5, "s:1"));
    processor.Release();  // -1 is not a descriptor: nothing is closed
    EXPECT_EQ(device.closes(), 0u);
}

TEST_F(IPMIProcessorTest, SendsToTheSystemInterfaceAndFillsTheReply) {
    bmc.setHandler(0x30, 0xAD, [](const Request&) { return Reply{0x00, {0x02, 0x11, 0x22}}; });
    open();
    // A value the reply must overwrite: completion code and three data bytes, plus network
    // function and command, make 6.
    record->ResponseBufferLength = 7;
    EXPECT_EQ(execute(), TRQIPMI_STATUS_SUCCESS);

    ASSERT_EQ(bmc.requests().size(), 1u);
    const Request sent = bmc.requests()[0];
    // The address of the system interface in the Linux OpenIPMI API. Its structure holds an int, a
    // short and one byte, 7 bytes padded to 8, hence the address length below.
    EXPECT_EQ(sent.addrType, 0x0C);
    EXPECT_EQ(sent.channel, 0x0F);
    EXPECT_EQ(sent.lun, 0);
    EXPECT_EQ(sent.addrLen, 8u);
    EXPECT_EQ(sent.netfn, 0x30);
    EXPECT_EQ(sent.cmd, 0xAD);
    EXPECT_EQ(sent.data, bytes({0x00, 0x00}));

    // The reply's network function is the request's plus one, 0x30 to 0x31. The seventh byte lies
    // past the reply and is still zero from the record's creation.
    EXPECT_EQ(std::vector<uint8_t>(record->ResponseBufferData, record->ResponseBufferData + 7),
              bytes({0x31, 0xAD, 0x00, 0x02, 0x11, 0x22, 0x00}));
    EXPECT_EQ(record->ResponseBufferLength, 6u);
    EXPECT_EQ(bmc.waits(), std::vector<int>{20001});
    EXPECT_TRUE(clock.sleeps.empty());
}

// The counter belongs to the process and earlier tests have moved it on, so ids are compared with
// the first one here and not with fixed numbers. Two processors sending in turn still get
// consecutive ids, while each has its own handle on the device.
TEST_F(IPMIProcessorTest, MessageIdsGrowBySendAcrossProcessors) {
    open();
    EXPECT_EQ(execute(), 0u);
    IPMIProcessor other;
    ASSERT_EQ(other.Initialize(), 0u);
    CTRQIPMICommandData command(record.get());
    EXPECT_EQ(other.ExecuteCommand(command), 0u);
    EXPECT_EQ(execute(), 0u);
    std::vector<long> ids = msgids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[1], ids[0] + 1);
    EXPECT_EQ(ids[2], ids[0] + 2);
    EXPECT_NE(bmc.requests()[0].client, bmc.requests()[1].client);
}

TEST_F(IPMIProcessorTest, RequestWithoutDataSendsAnEmptyDataField) {
    open();
    setRequest(bytes({0x06, 0x01}));
    EXPECT_EQ(execute(), 0u);
    EXPECT_TRUE(bmc.requests()[0].data.empty());
}

// Which completion codes end the request and which are sent again.
struct CodeCase {
    uint8_t code;
    // True: one send and no pause. False: sent again until RetryCount sends are used up.
    bool final;
};

class CompletionCodeTest : public IPMIProcessorTest,
                           public testing::WithParamInterface<CodeCase> {};

// A retriable code that never changes uses all 4 sends, and a pause follows each of them, the last
// included, so there are 4 pauses and not 3. The result is still success, because a reply did
// arrive; the caller has to look at byte 2.
TEST_P(CompletionCodeTest, FinalCodesEndRetriableCodesAreResent) {
    const CodeCase c = GetParam();
    config.RetryCount = 4;
    config.RetryInterval = 30;
    bmc.setHandler(0x30, 0xAD, [&](const Request&) { return Reply{c.code, {0xEE}}; });
    open();
    EXPECT_EQ(execute(), TRQIPMI_STATUS_SUCCESS);
    const size_t sends = c.final ? 1 : 4;
    ASSERT_EQ(bmc.requests().size(), sends);
    std::vector<long> ids = msgids();
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);
    EXPECT_EQ(clock.sleeps, pauses(c.final ? 0 : 4, 30));
    EXPECT_EQ(record->ResponseBufferData[2], c.code);  // the last reply stays
    EXPECT_EQ(record->ResponseBufferData[3], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CompletionCodeTest,
    testing::Values(CodeCase{0x00, true}, CodeCase{0x01, true}, CodeCase{0x02, true},
                    CodeCase{0x03, true}, CodeCase{0x04, true}, CodeCase{0x05, true},
                    CodeCase{0x06, true}, CodeCase{0x07, false}, CodeCase{0x08, true},
                    CodeCase{0x09, false}, CodeCase{0x10, true}, CodeCase{0x80, false},
                    CodeCase{0xC0, false}, CodeCase{0xC1, true}, CodeCase{0xC2, true},
                    CodeCase{0xC3, false}, CodeCase{0xC7, true}, CodeCase{0xC8, true},
                    CodeCase{0xC9, true}, CodeCase{0xCA, false}, CodeCase{0xCC, true},
                    CodeCase{0xCE, true}, CodeCase{0xCF, false}, CodeCase{0xFF, false}),
    [](const testing::TestParamInfo<CodeCase>& info) {
        // Names such as "ccC0" take 4 characters and the terminator. googletest needs them unique
        // and free of punctuation.
        char name[8];
        std::snprintf(name, sizeof name, "cc%02X", info.param.code);
        return std::string(name);
    });

// One pause, between the two sends; the final code 0x00 ends the request without another.
TEST_F(IPMIProcessorTest, RetriableCodeThenSuccessStopsAfterTwoSends) {
    bmc.scriptCompletionCodes({0xC0, 0x00});
    open();
    EXPECT_EQ(execute(), 0u);
    EXPECT_EQ(bmc.requests().size(), 2u);
    EXPECT_EQ(clock.sleeps, pauses(1, 50));
    EXPECT_EQ(record->ResponseBufferData[2], 0x00);
}

// The third scripted code is bait: a further send would leave 0x00 in byte 2 instead of 0xC1.
TEST_F(IPMIProcessorTest, RetriableCodeThenFinalErrorStopsThere) {
    bmc.scriptCompletionCodes({0xC3, 0xC1, 0x00});
    open();
    EXPECT_EQ(execute(), 0u);
    EXPECT_EQ(bmc.requests().size(), 2u);
    EXPECT_EQ(record->ResponseBufferData[2], 0xC1);
}

// The first wait delivers a reply with another message id, the second the right one. Length 4 is
// the one data byte plus 3; the stale reply would have given 5.
TEST_F(IPMIProcessorTest, StaleReplyIsDroppedWithoutPause) {
    Step step = Step::answer(0x00, {0x42});
    step.stale = Reply{0x00, {0x99, 0x99}};
    bmc.script(step);
    open();
    EXPECT_EQ(execute(), 0u);
    EXPECT_EQ(bmc.requests().size(), 1u);
    EXPECT_EQ(bmc.waits().size(), 2u);
    EXPECT_TRUE(clock.sleeps.empty());
    EXPECT_EQ(record->ResponseBufferData[3], 0x42);
    EXPECT_EQ(record->ResponseBufferLength, 4u);
}

// With RetryCount 1 the mismatched reply spends the only receive attempt, so the right answer is
// never fetched. That counts as a transport failure, which is not sent again.
TEST_F(IPMIProcessorTest, StaleReplyUsesUpTheLastAttempt) {
    config.RetryCount = 1;
    Step step = Step::answer(0x00);
    step.stale = Reply{0x00, {}};
    bmc.script(step);
    open();
    EXPECT_EQ(execute(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(bmc.requests().size(), 1u);
}

// The upper limit: completion code and 252 data bytes are 253, and network function and command
// fill the 255 bytes of the record, so index 254 is the last one.
TEST_F(IPMIProcessorTest, ReplyOf253BytesFits) {
    bmc.script(Step::answer(0x00, std::vector<uint8_t>(252, 0x5A)));
    open();
    EXPECT_EQ(execute(), 0u);
    EXPECT_EQ(record->ResponseBufferLength, 255u);
    EXPECT_EQ(record->ResponseBufferData[254], 0x5A);
}

// One byte over the limit: 254 bytes with the completion code. The part that fits is stored, but
// byte 2 reads 0x10 although the controller answered 0x00, and the length stays as the caller left
// it. Neither a resend nor a pause follows.
TEST_F(IPMIProcessorTest, OversizedReplyIsCutAndFails) {
    bmc.script(Step::answer(0x00, std::vector<uint8_t>(253, 0x5A)));
    open();
    record->ResponseBufferLength = 9;
    EXPECT_EQ(execute(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(bmc.requests().size(), 1u);
    EXPECT_EQ(record->ResponseBufferData[0], 0x31);
    EXPECT_EQ(record->ResponseBufferData[1], 0xAD);
    EXPECT_EQ(record->ResponseBufferData[2], 0x10);
    EXPECT_EQ(record->ResponseBufferData[3], 0x5A);
    EXPECT_EQ(record->ResponseBufferLength, 9u);
    EXPECT_TRUE(clock.sleeps.empty());
}

// The message id decides before the size does: an oversized reply to another request is dropped
// like any stale one, and leaves neither the 0x10 mark nor a failure behind.
TEST_F(IPMIProcessorTest, OversizedStaleReplyIsAMismatchNotAFailure) {
    Step step = Step::answer(0x00, {0x42});
    step.stale = Reply{0x00, std::vector<uint8_t>(300, 0x77)};
    bmc.script(step);
    open();
    EXPECT_EQ(execute(), 0u);
    EXPECT_EQ(record->ResponseBufferData[2], 0x00);
    EXPECT_EQ(record->ResponseBufferData[3], 0x42);
    EXPECT_EQ(record->ResponseBufferLength, 4u);
}

// Each of the 3 attempts waits in full and is followed by a pause, the last one too. Without a
// reply the record's length is not touched.
TEST_F(IPMIProcessorTest, SilentControllerEndsAfterRetryCountWaits) {
    config.RetryCount = 3;
    config.RetryInterval = 7;
    bmc.script(Step::silent());
    open();
    record->ResponseBufferLength = 5;
    EXPECT_EQ(execute(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(bmc.requests().size(), 1u);  // no resend after a transport failure
    EXPECT_EQ(bmc.waits(), std::vector<int>(3, 20001));
    EXPECT_EQ(clock.sleeps, pauses(3, 7));
    EXPECT_EQ(record->ResponseBufferLength, 5u);
}

// A stop signal the rollback step has to act on: the reply is no longer
// waited for, so the step reaches its next checkpoint at once.
TEST_F(IPMIProcessorTest, DueStopEndsTheWaitForTheReply) {
    bmc.script(Step::silent());
    open();
    // The statement runs in a child process, so the signal cannot end the test program. Failed
    // expectations in the child would not reach the parent; the child therefore reports through
    // stderr, which is matched against the text. catchStop keeps raise() from killing at once, and
    // checkpoint() then ends the child by SIGTERM. _exit(1) is reached only if checkpoint()
    // returns, and fails the test.
    EXPECT_EXIT(
        {
            stopsignals::catchStop([](int, void*) {}, nullptr);
            raise(SIGTERM);
            const unsigned result = execute();
            if (result == TRQIPMI_STATUS_TRANSPORT_FAILURE && bmc.requests().size() == 1 && bmc.waits().empty())
                std::fprintf(stderr, "gave up at once\n");
            stopsignals::checkpoint();
            _exit(1);
        },
        testing::KilledBySignal(SIGTERM), "gave up at once\n");
}

// Both steps need three waits. The late reply leaves two waits empty; the failing one loses one
// attempt to poll() and one to the receive. Either way two attempts are lost and two pauses are
// made.
TEST_F(IPMIProcessorTest, EachEmptyOrFailedAttemptCostsOnePause) {
    Step late = Step::answer(0x00);
    late.delayWaits = 2;
    Step failing = Step::answer(0x00);
    failing.pollFailures = 1;     // poll() itself fails once
    failing.receiveFailures = 1;  // then the receive fails once
    open();
    for (const Step& step : {late, failing}) {
        bmc.clearRequests();
        clock.sleeps.clear();
        bmc.script(step);
        EXPECT_EQ(execute(), 0u);
        EXPECT_EQ(bmc.waits().size(), 3u);
        EXPECT_EQ(clock.sleeps, pauses(2, 50));
    }
}

// Byte 2 is set to 0x01 by the library itself, as no reply came. The failed send is listed in
// requests() all the same, and the length keeps the caller's 3.
TEST_F(IPMIProcessorTest, FailedSendSetsCodeOneAndSkipsTheReceive) {
    bmc.script(Step::failSend(EIO));
    open();
    record->ResponseBufferLength = 3;
    EXPECT_EQ(execute(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(record->ResponseBufferData[2], 0x01);
    EXPECT_EQ(record->ResponseBufferLength, 3u);
    EXPECT_TRUE(bmc.waits().empty());
    EXPECT_EQ(bmc.requests().size(), 1u);
}

// The request goes out once even with a count of zero, so the controller may act on it although
// the caller is told of a failure.
TEST_F(IPMIProcessorTest, RetryCountZeroSendsButNeverReceives) {
    config.RetryCount = 0;
    open();
    EXPECT_EQ(execute(), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(bmc.accepted().size(), 1u);
    EXPECT_TRUE(bmc.waits().empty());
}

// The second Release finds nothing open and closes nothing. The processor in the inner block is
// never released by hand, so the second close comes from its destructor.
TEST_F(IPMIProcessorTest, ReleaseClosesOnceAndTheDestructorToo) {
    open();
    processor.Release();
    processor.Release();
    EXPECT_EQ(device.closes(), 1u);
    {
        IPMIProcessor other;
        ASSERT_EQ(other.Initialize(), 0u);
    }
    EXPECT_EQ(device.closes(), 2u);
    EXPECT_EQ(device.openCount(), 0u);
}

TEST_F(IPMIProcessorTest, DumpStaysInsideTheRecord) {
    open();
    setRequest(std::vector<uint8_t>(255, 0x01));
    // Far beyond the 255 bytes of the reply buffer, so the dump has to limit itself and not rely
    // on this length.
    record->ResponseBufferLength = 100000;  // as a careless caller may leave it
    CTRQIPMICommandData command(record.get());
    processor.LogIPMIResponse(command);
    EXPECT_EQ(execute(), 0u);
}

// Runs without the fixture, so it installs the clock itself and puts the real one back before the
// local one goes away. A pause of zero still reaches the clock.
TEST(SleepInMs, PausesThroughTheClock) {
    FakeClock clock;
    os::setClock(&clock);
    sleep_in_ms(1500);
    sleep_in_ms(0);
    os::setClock(nullptr);
    EXPECT_EQ(clock.sleeps, (std::vector<std::string>{"ms:1500", "ms:0"}));
}

}  // namespace
