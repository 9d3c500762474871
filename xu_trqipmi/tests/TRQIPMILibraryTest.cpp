// The library as its caller sees it: facade, per-thread sessions, the
// configuration precedence and the result codes, down to the simulated
// controller and back.
#include "IpmiTestSupport.h"
#include "TRQIPMIInterfaceImpl.h"
#include "TRQIPMISession.h"

#include <cstring>
#include <memory>
#include <thread>

using namespace ipmisim;
using namespace ipmitest;

namespace {

// RetryCount 5 and RetryInterval 50 equal the library's built-in defaults, so tests that ask whose
// configuration is in force use other numbers.
const _TRQIPMIConfiguration kCallerConfig{60, 5, 5, 50, 0, 0};

// Calls the library through its facade only, with the services below it simulated. No session
// exists at the start: Initialize or the first IPMIRequest of a thread creates one.
class TRQIPMILibraryTest : public IpmiFixture {
protected:
    // The configuration file, the debug marker and the logs are looked up in the working
    // directory, so each test has to have one of its own.
    testsupport::ScratchWorkingDir dir;
    // Each test gets a configuration source of its own (the shared one
    // parses its file once per process).
    std::unique_ptr<TRQIPMIXMLConfig> source{
        new TRQIPMIXMLConfig(TRQString("TRQIPMIConfig.xml", TRQString::TRQ_ENCODING_UTF8))};
    ITRQIPMIConfiguration* previousSource = nullptr;
    // Held by pointer so that a test can destroy the facade early and look at what its destructor
    // did.
    std::unique_ptr<TRQIPMIInterfaceImpl> lib{new TRQIPMIInterfaceImpl()};
    std::unique_ptr<_TRQIPMICommandData> record{new _TRQIPMICommandData()};

    void SetUp() override {
        IpmiFixture::SetUp();
        // Has to happen before the first session initialises, since that is when the configuration
        // file is read.
        previousSource = TRQIPMISession::setConfigurationSource(source.get());
        bmc.setHandler(0x30, 0xAD, [](const Request&) { return Reply{0x00, {0x02, 0x00, 0x00}}; });
        setRequest(bytes({0x30, 0xAD, 0x00, 0x00}));
    }

    // The order matters. The facade goes first, as its destructor ends the sessions and closes the
    // log while the simulated device is still installed. The shared source is then switched back
    // before this test's own is freed, and the base fixture restores the real services last.
    void TearDown() override {
        lib.reset();
        TRQIPMISession::setConfigurationSource(nullptr);
        source->Release();
        IpmiFixture::TearDown();
    }

    void setRequest(const std::vector<uint8_t>& request) {
        std::memcpy(record->RequestBufferData, request.data(), request.size());
        record->RequestBufferLength = static_cast<uint32_t>(request.size());
    }

    // Places keys inside two nested elements named "Default", where the library looks for them. To
    // have an effect it must be called before the session is created.
    void writeConfig(const std::string& keys) {
        dir.write("TRQIPMIConfig.xml",
                  "<c><d name=\"Default\"><e name=\"Default\">" + keys + "</e></d></c>");
    }

    // Sends of one request to a silent controller: one wait per attempt.
    size_t attemptsOnSilence() {
        // Drops what earlier requests left, so the number returned is the RetryCount in force: 5
        // waits mean RetryCount 5. Without a session the request creates one, which also reads the
        // configuration file.
        bmc.clearRequests();
        bmc.script(Step::silent());
        EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_TRANSPORT_FAILURE);
        return bmc.waits().size();
    }
};

// Follows one session from opening to release. Both requests use the device opened by Initialize,
// so the count of opens is still 1 at the end.
TEST_F(TRQIPMILibraryTest, RequestTravelsThroughTheSessionAndBack) {
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(shell.commands.size(), 3u);  // the module checks
    EXPECT_EQ(device.opens().size(), 1u);
    record->ResponseBufferLength = 6;

    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(std::vector<uint8_t>(record->ResponseBufferData, record->ResponseBufferData + 7),
              bytes({0x31, 0xAD, 0x00, 0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(record->ResponseBufferLength, 6u);
    ASSERT_EQ(bmc.requests().size(), 1u);
    EXPECT_EQ(bmc.requests()[0].data, bytes({0x00, 0x00}));

    // A completion code is no failure of the library.
    bmc.scriptCompletionCodes({0xC1});
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(record->ResponseBufferData[2], 0xC1);
    // The scripted reply carries no data, so 0x02 from the first reply would still be here if the
    // buffer were not cleared.
    EXPECT_EQ(record->ResponseBufferData[3], 0x00);  // cleared before the request

    EXPECT_TRUE(lib->Release());
    EXPECT_EQ(device.openCount(), 0u);
    EXPECT_EQ(device.opens().size(), 1u);
}

// A request needs at least network function and command, 2 bytes, and at most the 255 of the
// buffer. The refusal comes before the reply buffer is cleared, so the 0x77 in it survives.
TEST_F(TRQIPMILibraryTest, BadRecordsAreRefusedUnsent) {
    EXPECT_EQ(lib->IPMIRequest(nullptr), TRQIPMI_STATUS_NO_SESSION);
    record->ResponseBufferData[5] = 0x77;
    for (uint32_t length : {0u, 1u, 256u, 100000u}) {
        record->RequestBufferLength = length;
        EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_NO_SESSION) << length;
    }
    EXPECT_TRUE(bmc.requests().empty());
    EXPECT_EQ(record->ResponseBufferData[5], 0x77);

    setRequest(bytes({0x06, 0x01}));
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_TRUE(bmc.requests().back().data.empty());
    // The largest request: 255 bytes less network function and command leave 253 bytes of data.
    setRequest(std::vector<uint8_t>(255, 0x06));
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(bmc.requests().back().data.size(), 253u);
}

// The session lends its configuration to a record that has none and takes it back after the
// request. A pointer left behind would dangle once Release has freed that configuration, and the
// second request would use it.
TEST_F(TRQIPMILibraryTest, RecordWithoutConfigurationStaysWithoutOne) {
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(record->ConfigurationData, nullptr);
    lib->Release();
    // The record outlives the session and is used again as it is.
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(record->ConfigurationData, nullptr);
    EXPECT_EQ(device.opens().size(), 2u);  // a new session opens the device again
}

// RetryCount 2 and RetryInterval 9 come from the record: two sends, each followed by a pause of 9
// ms, and the third scripted code is not used. The request also sets the two polling fields of the
// caller's configuration from 7 to 0.
TEST_F(TRQIPMILibraryTest, RecordsOwnConfigurationRulesWhenNoFileWasRead) {
    _TRQIPMIConfiguration own{1, 1, 2, 9, 7, 7};
    record->ConfigurationData = &own;
    bmc.scriptCompletionCodes({0xC0, 0xC0, 0xC0});
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(bmc.requests().size(), 2u);
    EXPECT_EQ(clock.sleeps, (std::vector<std::string>{"ms:9", "ms:9"}));
    EXPECT_EQ(record->ConfigurationData, &own);
    EXPECT_EQ(own.PollingByte, 0u);
    EXPECT_EQ(own.PollingStatus, 0);
}

// Once a file has been read, the session's configuration replaces the record's for the request:
// RetryCount 3 from the file and the default interval of 50 ms, not 2 and 9. The polling fields of
// the record's own configuration are cleared nevertheless.
TEST_F(TRQIPMILibraryTest, SessionConfigurationRulesWhenTheFileWasRead) {
    writeConfig("<RetryCount>3</RetryCount>");
    _TRQIPMIConfiguration own{1, 1, 2, 9, 7, 7};
    record->ConfigurationData = &own;
    bmc.scriptCompletionCodes({0xC0, 0xC0, 0xC0, 0xC0});
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(bmc.requests().size(), 3u);
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(3, "ms:50"));
    EXPECT_EQ(record->ConfigurationData, &own);  // put back after the request
    EXPECT_EQ(own.PollingByte, 0u);
    EXPECT_EQ(own.PollingStatus, 0);
}

// A request alone opens a session on demand with 5 attempts and pauses of 50 ms. The kernel
// modules are checked by Initialize only.
TEST_F(TRQIPMILibraryTest, WithoutInitializeTheBuiltInDefaultsApply) {
    EXPECT_EQ(attemptsOnSilence(), 5u);
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(5, "ms:50"));
    EXPECT_TRUE(shell.commands.empty());  // no module check
}

// RetryCount 2 differs from the built-in 5, so two attempts show that the caller's value was
// taken, and taken before the change to 4.
TEST_F(TRQIPMILibraryTest, CallersConfigurationBecomesTheDefault) {
    _TRQIPMIConfiguration config{60, 5, 2, 50, 0, 0};
    ASSERT_EQ(lib->Initialize(&config), TRQIPMI_STATUS_SUCCESS);
    config.RetryCount = 4;  // copied: the caller's record may go away
    EXPECT_EQ(attemptsOnSilence(), 2u);
}

// keys goes into the configuration file; attempts and pause are what a silent controller then
// sees, as the count of waits and the clock entry of each pause.
struct FileCase {
    const char* name;
    const char* keys;
    size_t attempts;
    const char* pause;
};

class ConfigurationFileTest : public TRQIPMILibraryTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ConfigurationFileTest, FileValuesOverrideTheCallersKeyByKey) {
    // Written before Initialize, which opens the session and reads the file. The caller's 2
    // attempts and 20 ms show through wherever the file gives no usable value: with OneKey the
    // count stays 2 and the pause becomes 5 ms.
    writeConfig(GetParam().keys);
    _TRQIPMIConfiguration config{60, 5, 2, 20, 0, 0};
    ASSERT_EQ(lib->Initialize(&config), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(attemptsOnSilence(), GetParam().attempts);
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(GetParam().attempts, GetParam().pause));
}

// Negative numbers must be refused because the fields are unsigned: -1 stored in RetryCount would
// mean 4294967295 attempts. Text without a number is refused too, while "3x" counts as 3.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigurationFileTest,
    testing::Values(
        FileCase{"BothKeys", "<RetryCount>3</RetryCount><RetryInterval>5</RetryInterval>", 3, "ms:5"},
        FileCase{"OneKey", "<RetryInterval>5</RetryInterval>", 2, "ms:5"},
        FileCase{"NoKeys", "<Other>1</Other>", 2, "ms:20"},
        FileCase{"NegativeKeepsDefault", "<RetryCount>-1</RetryCount><RetryInterval>-5</RetryInterval>", 2, "ms:20"},
        FileCase{"GarbageKeepsDefault", "<RetryCount>many</RetryCount><RetryInterval></RetryInterval>", 2, "ms:20"},
        FileCase{"LeadingDigitsCount", "<RetryCount>3x</RetryCount>", 3, "ms:20"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Unlike a negative number, zero is accepted from the file. The controller would answer this
// request, but no receive attempt is made.
TEST_F(TRQIPMILibraryTest, RetryCountZeroInTheFileFailsEveryRequestAfterItsSend) {
    writeConfig("<RetryCount>0</RetryCount>");
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_TRANSPORT_FAILURE);
    EXPECT_EQ(bmc.accepted().size(), 1u);
    EXPECT_TRUE(bmc.waits().empty());
}

// The name is compared with its case, so "default" yields no settings. The file was parsed all the
// same, and that alone makes the session's configuration win over the record's RetryCount of 1.
TEST_F(TRQIPMILibraryTest, FileWithoutDefaultNodeStillCountsAsRead) {
    dir.write("TRQIPMIConfig.xml", "<c><d name=\"default\"/></c>");
    _TRQIPMIConfiguration own{1, 1, 1, 9, 0, 0};
    record->ConfigurationData = &own;
    EXPECT_EQ(attemptsOnSilence(), 5u);  // the session's defaults, not own
}

// The name is set on the source that all sessions share. Here that is the fixture's own, so the
// changed name does not reach other tests.
TEST_F(TRQIPMILibraryTest, ConfigurationFileNameCanBeGiven) {
    dir.write("custom.xml", "<c><d name=\"Default\"><e name=\"Default\"><RetryCount>4</RetryCount></e></d></c>");
    ASSERT_EQ(lib->Initialize(TRQString("custom.xml", TRQString::TRQ_ENCODING_UTF8)), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(attemptsOnSilence(), 4u);
}

// Each attempt to open makes 5 passes over 3 nodes, 15 opens, and prints its message once. The
// request does not settle for the earlier failure but tries again, hence 30 opens and two
// messages.
TEST_F(TRQIPMILibraryTest, NoDeviceFailsInitializeAndEveryRequest) {
    device.setNodes({});
    testing::internal::CaptureStderr();
    EXPECT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_NO_SESSION);
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_NO_SESSION);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open IPMI device\nCan't open IPMI device\n");
    EXPECT_TRUE(bmc.requests().empty());
    EXPECT_EQ(device.opens().size(), 30u);  // the request tried to open again
    EXPECT_EQ(record->ConfigurationData, nullptr);
}

// Every command fails: the three modules look missing and cannot be loaded, with a pause of 3
// seconds for each. Initialize then stops before it touches the device.
TEST_F(TRQIPMILibraryTest, NoModuleLoadableFailsWithoutOpeningTheDevice) {
    shell.status = 256;
    EXPECT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_DRIVER_NOT_LOADED);
    EXPECT_TRUE(device.opens().empty());
    EXPECT_EQ(clock.sleeps, std::vector<std::string>(3, "s:3"));
}

// Only the check for ipmi_si fails, so one module is loaded, with one pause, and removed again.
// The removal may come only after the device was opened, which is why the number of opens is noted
// at the moment of rmmod; 99 would mean that it never ran.
TEST_F(TRQIPMILibraryTest, MissingModulesAreRemovedAfterTheDeviceOpened) {
    size_t opensAtRemoval = 99;
    shell.statusOf = [&](const std::string& command) {
        if (command.rfind("rmmod", 0) == 0) opensAtRemoval = device.opens().size();
        return command.find("lsmod  | grep ipmi_si ") == 0 ? 1 : 0;
    };
    EXPECT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(shell.commands.back(), "rmmod ipmi_si > /dev/null 2>&1 ");
    EXPECT_EQ(opensAtRemoval, 1u);
    EXPECT_EQ(clock.sleeps, std::vector<std::string>{"s:3"});
    EXPECT_EQ(device.openCount(), 1u);  // the session keeps its device
}

// Three module checks per call make 6 commands. The session already exists, so it keeps its device
// and its RetryCount of 5, and the 1 of the second call does not reach it.
TEST_F(TRQIPMILibraryTest, SecondInitializeChecksModulesAgainButKeepsTheSession) {
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    _TRQIPMIConfiguration other{60, 5, 1, 50, 0, 0};
    ASSERT_EQ(lib->Initialize(&other), TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(shell.commands.size(), 6u);
    EXPECT_EQ(device.opens().size(), 1u);
    EXPECT_EQ(attemptsOnSilence(), 5u);
}

TEST_F(TRQIPMILibraryTest, EachThreadHasItsOwnSessionAndDevice) {
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    unsigned threadResult = 99;
    std::thread other([&] {
        // A copy, because the request writes its reply into the record and the main thread uses
        // the original later.
        _TRQIPMICommandData own = *record;
        threadResult = lib->IPMIRequest(&own);
        lib->Release();
    });
    other.join();
    EXPECT_EQ(threadResult, TRQIPMI_STATUS_SUCCESS);
    EXPECT_EQ(device.opens().size(), 2u);
    EXPECT_EQ(device.openCount(), 1u);  // the other thread released its own
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    ASSERT_EQ(bmc.requests().size(), 2u);
    EXPECT_NE(bmc.requests()[0].client, bmc.requests()[1].client);
}

// The other thread ends without Release, and its session stays in the table with its device open.
// Only the destructor of the facade closes it, together with the main thread's.
TEST_F(TRQIPMILibraryTest, DestroyingTheFacadeClosesUnreleasedSessions) {
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    std::thread other([&] { lib->IPMIRequest(record.get()); });
    other.join();
    EXPECT_EQ(device.openCount(), 2u);
    lib.reset();
    EXPECT_EQ(device.openCount(), 0u);
    // A later facade starts afresh.
    lib.reset(new TRQIPMIInterfaceImpl());
    EXPECT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    // Two opens from before and one for the new session.
    EXPECT_EQ(device.opens().size(), 3u);
}

// Nothing to end is no failure, and no device is opened just to be closed.
TEST_F(TRQIPMILibraryTest, ReleaseWithoutSessionIsFine) {
    EXPECT_TRUE(lib->Release());
    EXPECT_TRUE(device.opens().empty());
}

}  // namespace

namespace {

bool contains(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

TEST_F(TRQIPMILibraryTest, MarkerFileSwitchesTheLibraryLogOn) {
    // The facade was built with the fixture, before this file exists, so the marker takes effect
    // even when it appears after construction.
    dir.write("lorpdebuglog", "");
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    // Sets how many reply bytes the dump before the send shows: four zeros. After the reply the
    // length is 6, so the second dump shows six bytes.
    record->ResponseBufferLength = 4;
    ASSERT_EQ(lib->IPMIRequest(record.get()), TRQIPMI_STATUS_SUCCESS);
    lib->Release();
    lib.reset();  // ends the log

    const std::string log = dir.read("trqipmi_internal.log");
    // rfind at position 0 tests for a prefix: the log has to begin with this line head.
    EXPECT_EQ(log.rfind("TRQIPMILibrary INFO  : ", 0), 0u) << log;
    for (const char* line :
         {"Started Logging for TRQIPMI Library",
          "Command lsmod  | grep ipmi_si > /dev/null 2>&1 , Exit code : 0",
          "Driver ipmi_devintf is loaded", "Open IPMI device : /dev/ipmi0",
          "TRQIPMIInterfaceImpl::IPMIRequest() Entering",
          "\nIPMI Request :  0x30 0xad 0x00 0x00      IPMI Response :   0x00 0x00 0x00 0x00\n",
          "\nIPMI Request :  0x30 0xad 0x00 0x00      IPMI Response :   0x31 0xad 0x00 0x02 0x00 0x00\n",
          "IPMIProcessor::ExecuteCommand Got IPMI return code as 0 and number of retries left are 0 out of 5",
          "TRQIPMIXMLConfig::Initialize() - File Not Found", "Entering IPMIProcessor::Release()"})
        EXPECT_TRUE(contains(log, line)) << line;
    EXPECT_TRUE(contains(log, "Creating session object for session ID = " +
                                  std::to_string(static_cast<unsigned long>(pthread_self()))));
    // The second log file is created as well, but the library's own lines do not go there.
    EXPECT_TRUE(dir.exists("trqipmi.log"));
    EXPECT_EQ(dir.read("trqipmi.log"), "");
}

// A value the file cannot give leaves the default and says so in the log.
TEST_F(TRQIPMILibraryTest, UnusableFileValuesAreLogged) {
    dir.write("lorpdebuglog", "");
    // One value of each refused kind: a number out of range and a text without a number. Both are
    // reported while the session is set up, so no request is needed.
    writeConfig("<RetryCount>-1</RetryCount><RetryInterval>many</RetryInterval>");
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    lib->Release();
    lib.reset();  // ends the log

    const std::string log = dir.read("trqipmi_internal.log");
    EXPECT_TRUE(contains(log, "Negative value -1 of RetryCount ignored, keeping ")) << log;
    EXPECT_TRUE(contains(log, "Value \"many\" of RetryInterval is not a usable number, keeping the default")) << log;
}

TEST_F(TRQIPMILibraryTest, WithoutTheMarkerNothingIsLogged) {
    ASSERT_EQ(lib->Initialize(&kCallerConfig), TRQIPMI_STATUS_SUCCESS);
    lib.reset();
    // No log file is created either, not even an empty one.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

}  // namespace
