// The retry configuration file: where the keys are looked for and how
// their values are read.
#include "IpmiTestSupport.h"
#include "TRQIPMIXMLConfig.h"

#include <sys/stat.h>

using namespace ipmitest;

namespace {

// Checks a configuration reader by writing XML files into a scratch working directory and asking
// the reader for integers. A shared fixture owns the directory and one reader, and its helper
// turns each lookup into a string, so a number and a refused lookup are compared the same way.
// Parsing happens on an explicit Initialize or on the first lookup, so a test can write its file
// after the reader exists. Two parameterised suites reuse the fixture, one for how element text
// becomes a number and one for documents without a default node.
TRQString key(const char* text) { return TRQString(text, TRQString::TRQ_ENCODING_UTF8); }

// Surrounds the given keys with decoys: a lookup that takes the wrong Device yields 99, and one
// that takes the wrong Config in the right Device yields 98. A wrong path thus shows up as a
// telltale number.
std::string configFile(const std::string& defaults) {
    return "<TRQIPMIConfig>\n"
           "  <Device name=\"Other\"><Config name=\"Default\"><RetryCount>99</RetryCount></Config></Device>\n"
           "  <Device name=\"Default\">\n"
           "    <Config name=\"Other\"><RetryCount>98</RetryCount></Config>\n"
           "    <Config name=\"Default\">" + defaults + "</Config>\n"
           "  </Device>\n"
           "</TRQIPMIConfig>\n";
}

// Members are built in declaration order, so dir exists before config is constructed and is
// destroyed after it.
class TRQIPMIXMLConfigTest : public testing::Test {
protected:
    testsupport::ScratchWorkingDir dir;
    TRQIPMIXMLConfig config{key("TRQIPMIConfig.xml")};

    // The document outlives its reader (it lives until exit); free it here.
    void TearDown() override { config.Release(); }

    // The value GetConfigInt gives for key, or "none".
    std::string value(const char* name) {
        // The sentinel shows whether a refused lookup still wrote to its output: false with -12345
        // intact gives "none", false with another value gives "changed!".
        int v = -12345;
        if (!config.GetConfigInt(key(name), &v)) return v == -12345 ? "none" : "changed!";
        return std::to_string(v);
    }
};

// A failed attempt must not stick: both Initialize and the lookup fail before the file is written,
// yet the next Initialize succeeds on the same reader.
TEST_F(TRQIPMIXMLConfigTest, MissingFileIsNotInitialisedAndLookedForAgain) {
    EXPECT_FALSE(config.Initialize());
    EXPECT_EQ(value("RetryCount"), "none");
    dir.write("TRQIPMIConfig.xml", configFile("<RetryCount>3</RetryCount>"));
    EXPECT_TRUE(config.Initialize());
    EXPECT_EQ(value("RetryCount"), "3");
}

TEST_F(TRQIPMIXMLConfigTest, UnparsableFileIsNotInitialised) {
    dir.write("TRQIPMIConfig.xml", "<TRQIPMIConfig><Device name=\"Default\">");
    EXPECT_FALSE(config.Initialize());
    dir.write("TRQIPMIConfig.xml", configFile("<RetryCount>4</RetryCount>"));
    EXPECT_EQ(value("RetryCount"), "4");  // GetConfigInt initialises on its own
}

TEST_F(TRQIPMIXMLConfigTest, AFifoUnderTheFilesNameCountsAsMissing) {
    // Read, it would block the rollback step for good.
    ASSERT_EQ(mkfifo(dir.file("TRQIPMIConfig.xml").c_str(), 0600), 0);
    // Opening a FIFO for a blocking read waits for a writer, and this test has none, so a
    // regression here would hang instead of failing an expectation.
    EXPECT_FALSE(config.Initialize());
    EXPECT_EQ(value("RetryCount"), "none");
}

TEST_F(TRQIPMIXMLConfigTest, KeysComeFromTheFirstDefaultUnderTheFirstDefault) {
    dir.write("TRQIPMIConfig.xml",
              configFile("<RetryCount>2</RetryCount><RetryInterval>10</RetryInterval>"
                         "<RetryCount>7</RetryCount><retrycount>8</retrycount>"));
    ASSERT_TRUE(config.Initialize());
    EXPECT_EQ(value("RetryCount"), "2");  // the first of two wins
    EXPECT_EQ(value("RetryInterval"), "10");
    // A key absent from a parsed document is refused just like a key in a missing file.
    EXPECT_EQ(value("PollingCount"), "none");
    EXPECT_NE(config.GetDefaultConfigNode(), nullptr);
}

struct ValueCase {
    const char* text;
    const char* expected;
};

class ConfigValueTest : public TRQIPMIXMLConfigTest, public testing::WithParamInterface<ValueCase> {};

// A parsed document is kept, so each text needs its own reader, which the per-case fixture
// supplies. Leading digits count and the rest is dropped: "7a" gives 7, and "0x10" stops at the x
// and gives 0. Text of nested elements is joined, so "<b>1</b>5" gives 15. 99999999999 exceeds a
// 32-bit int and is refused, not clamped.
TEST_P(ConfigValueTest, TextIsReadAsADecimalNumber) {
    dir.write("TRQIPMIConfig.xml", configFile(std::string("<RetryCount>") + GetParam().text + "</RetryCount>"));
    EXPECT_EQ(value("RetryCount"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, ConfigValueTest,
                         testing::Values(ValueCase{"7", "7"}, ValueCase{" 7", "7"},
                                         ValueCase{"\n  7\n", "7"}, ValueCase{"7a", "7"},
                                         ValueCase{"0x10", "0"}, ValueCase{"-1", "-1"},
                                         ValueCase{"+12", "12"}, ValueCase{"<b>1</b>5", "15"},
                                         // No number at all: nothing is given.
                                         ValueCase{"a", "none"}, ValueCase{"", "none"},
                                         ValueCase{"  ", "none"}, ValueCase{"-", "none"},
                                         ValueCase{"99999999999", "none"}));

// The name becomes the test's suffix, so it must be unique and hold only characters GoogleTest
// accepts there.
struct LayoutCase {
    const char* name;
    const char* document;
};

class ConfigLayoutTest : public TRQIPMIXMLConfigTest, public testing::WithParamInterface<LayoutCase> {};

// Parsing succeeds here, so Initialize returns true and only the node is null. Every document
// contains a RetryCount of 1, so a laxer search would give "1" instead of "none".
TEST_P(ConfigLayoutTest, NoDefaultNodeGivesNothing) {
    dir.write("TRQIPMIConfig.xml", GetParam().document);
    EXPECT_TRUE(config.Initialize());
    EXPECT_EQ(config.GetDefaultConfigNode(), nullptr);
    EXPECT_EQ(value("RetryCount"), "none");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ConfigLayoutTest,
    testing::Values(
        LayoutCase{"LowerCaseDefault",
                   "<r><d name=\"default\"><c name=\"Default\"><RetryCount>1</RetryCount></c></d></r>"},
        LayoutCase{"NoLevelTwo", "<r><RetryCount>1</RetryCount></r>"},
        LayoutCase{"NoLevelThree",
                   "<r><d name=\"Default\"><RetryCount>1</RetryCount></d></r>"},
        // The first level-2 match hides a later one that would hold the keys.
        LayoutCase{"FirstMatchHidesLater",
                   "<r><d name=\"Default\"><c name=\"x\"/></d>"
                   "<d name=\"Default\"><c name=\"Default\"><RetryCount>1</RetryCount></c></d></r>"}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(TRQIPMIXMLConfigTest, ReleaseForgetsTheDocumentAndNewNameNeedsANewParse) {
    dir.write("TRQIPMIConfig.xml", configFile("<RetryCount>3</RetryCount>"));
    dir.write("other.xml", configFile("<RetryCount>9</RetryCount>"));
    ASSERT_EQ(value("RetryCount"), "3");
    config.SetConfigurationFileName(key("other.xml"));
    EXPECT_EQ(value("RetryCount"), "3");  // parsed once: the name no longer matters
    EXPECT_TRUE(config.Release());
    // Initialize reports true after Release, yet the lookup gives neither the old 3 nor the 9 from
    // other.xml.
    EXPECT_TRUE(config.Initialize());
    EXPECT_EQ(value("RetryCount"), "none");
}

TEST_F(TRQIPMIXMLConfigTest, FileOutsideTheWorkingDirectoryIsNotFound) {
    const std::string outside = dir.path() + "/TRQIPMIConfig.xml";
    dir.write("TRQIPMIConfig.xml", configFile("<RetryCount>3</RetryCount>"));
    // The file does exist at this absolute path, so the refusal comes from how the name is
    // resolved.
    TRQIPMIXMLConfig absolute(key(outside.c_str()));
    EXPECT_FALSE(absolute.Initialize());  // taken inside the working directory
}

}  // namespace
