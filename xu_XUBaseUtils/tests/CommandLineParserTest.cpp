/*
 * Checks the command line parser from outside: what it returns, what it prints and what its
 * getters say afterwards. Parsing can depend on, and create, a marker file named lorpdebuglog in
 * the current directory, so the tests that parse real arguments first move into a scratch
 * directory. The parse helper builds an argument vector, captures standard output and fills a
 * Parsed record. Most option combinations are rows of one table, while the effects on the
 * directory have tests of their own.
 */
#include "CommandLineParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TestSupport.h"

using testsupport::ScratchDir;
using testsupport::WorkingDir;

namespace {

// The help text, line by line.
const std::string kUsage = std::string("\n") +
                           "Usage: -h\n" +
                           "\tProvides detailed help information\n" +
                           "\n" +
                           "Usage: -i [-o <output filename>] [-debug]\n" +
                           "\tProvides inventory information of all identified devices.\n" +
                           "\t-o Specifies the output filename.\n" +
                           "\t-d Specifies to create a debug log file.\n" +
                           "\n" +
                           "Usage: -u [-s <image folder>] [-f] [-o <output filename>] [-debug [filename]]\n" +
                           std::string(75, '=') + "\n";

// Keeps the parser itself next to the outcome, so that a test can ask its getters after the parse.
struct Parsed {
    bool result;
    std::string printed;
    CCommandLineParser parser;
};

/// Parses the arguments (after the program name) in the current directory.
void parse(const std::vector<std::string>& args, Parsed& out) {
    std::vector<std::string> words = {"nvmepcissd"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings inside words, so words must not grow or go away before
    // parseCLI returns.
    for (std::string& word : words) argv.push_back(word.data());
    // A null pointer ends the vector, as in a real main; the count passed on does not include it.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    out.result = out.parser.parseCLI(static_cast<int>(words.size()), argv.data());
    out.printed = testing::internal::GetCapturedStdout();
}

// One table row: the arguments, whether the marker exists, and the expected outcome. The field
// order must match the column line in the table.
struct Case {
    std::vector<std::string> args;
    bool markerBefore;  // "lorpdebuglog" exists before the parse
    bool result;
    bool usage;
    bool debug;
    std::string debugName;
    bool inventory;
    bool update;
    std::string output;
};

// The rows fix that order matters. The debug log is named after the last mode given before -d: -u
// -i -d gives debug_inv.log, -i -u -d gives debug_update.log, and -d -i gives an empty name. The
// word after -o is taken even if it looks like an option, so -o -i sets the output to "-i" and
// chooses no inventory, whereas -d leaves a following -o alone. A marker already present turns
// debugging on without -d, except when -h ends the parse. Rejected lines keep what was set before
// the bad word.
const std::vector<Case> kCases = {
    // args, marker before, result, usage printed, debug, debug log name, inventory, update, output
    {{}, false, false, true, false, "debug.log", false, false, ""},
    {{"-h"}, false, true, true, false, "debug.log", false, false, ""},
    {{"-h", "-i"}, false, true, true, false, "debug.log", false, false, ""},
    {{"-i", "-h"}, false, true, true, false, "debug.log", true, false, ""},
    {{"-h"}, true, true, true, false, "debug.log", false, false, ""},
    {{"-o"}, false, false, true, false, "debug.log", false, false, ""},
    {{"-o", "-i"}, false, true, false, false, "debug.log", false, false, "-i"},
    {{"-i", "-o"}, false, false, true, false, "debug.log", true, false, ""},
    {{"-debug"}, false, false, true, false, "debug.log", false, false, ""},
    {{"-s"}, false, false, true, false, "debug.log", false, false, ""},
    {{"-I"}, false, false, true, false, "debug.log", false, false, ""},
    {{"-iu"}, false, false, true, false, "debug.log", false, false, ""},
    {{"-i", "-x"}, false, false, true, false, "debug.log", true, false, ""},
    {{"-f", "-v"}, false, true, false, false, "debug.log", false, false, ""},
    {{"-i"}, false, true, false, false, "debug.log", true, false, ""},
    {{"-u", "-i"}, false, true, false, false, "debug.log", true, true, ""},
    {{"-i", "-d"}, false, true, false, true, "debug_inv.log", true, false, ""},
    {{"-u", "-d"}, false, true, false, true, "debug_update.log", false, true, ""},
    {{"-u", "-i", "-d"}, false, true, false, true, "debug_inv.log", true, true, ""},
    {{"-i", "-u", "-d"}, false, true, false, true, "debug_update.log", true, true, ""},
    {{"-d", "-i"}, false, true, false, true, "", true, false, ""},
    {{"-i", "-d", "mylog"}, false, true, false, true, "mylog", true, false, ""},
    {{"-i", "-d", "a", "-d", "b"}, false, true, false, true, "b", true, false, ""},
    {{"-d", "-o", "x"}, false, true, false, true, "", false, false, "x"},
    {{"-i", "-o", "a", "-o", "b"}, false, true, false, false, "debug.log", true, false, "b"},
    {{"-u"}, true, true, false, true, "debug_update.log", false, true, ""},
    {{"-i"}, true, true, false, true, "debug_inv.log", true, false, ""},
    {{"-f"}, true, true, false, true, "", false, false, ""},
};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

}  // namespace

TEST(CommandLineParser, UsageTextIs381Bytes) {
    // The length is checked apart from the text, so an edit made to both copies of the help still
    // shows up here.
    EXPECT_EQ(std::strlen(strUsageText), 381u);
    EXPECT_EQ(strUsageText, kUsage);

    CCommandLineParser parser;
    testing::internal::CaptureStdout();
    parser.printUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage);
}

TEST(CommandLineParser, StartsWithNothingChosen) {
    // No arguments are parsed here, so these are the values the constructor leaves.
    CCommandLineParser parser;
    EXPECT_EQ(parser.getDebugFilename(), "debug.log");
    EXPECT_EQ(parser.getOutputFileName(), "");
    EXPECT_FALSE(parser.isForceMode());
    EXPECT_FALSE(parser.isDebug());
    EXPECT_FALSE(parser.isInventory());
    EXPECT_FALSE(parser.isUpdate());
    EXPECT_FALSE(parser.isVerify());
}

TEST(CommandLineParser, OptionTable) {
    for (const Case& c : kCases) {
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(joined(c.args) + (c.markerBefore ? " with marker" : ""));
        // Each row gets a new directory because a -d row leaves its marker behind, which would
        // turn debugging on for the next rows. work is declared after dir and is therefore
        // destroyed first.
        ScratchDir dir;
        WorkingDir work(dir.path());
        // The file is empty: its presence alone has to switch debugging on.
        if (c.markerBefore) dir.write("lorpdebuglog", "");
        Parsed parsed;
        parse(c.args, parsed);

        EXPECT_EQ(parsed.result, c.result);
        // The whole output is compared, so a row without usage also requires that nothing else was
        // printed.
        EXPECT_EQ(parsed.printed, c.usage ? kUsage : "");
        EXPECT_EQ(parsed.parser.isDebug(), c.debug);
        EXPECT_EQ(parsed.parser.getDebugFilename(), c.debugName);
        EXPECT_EQ(parsed.parser.isInventory(), c.inventory);
        EXPECT_EQ(parsed.parser.isUpdate(), c.update);
        EXPECT_EQ(parsed.parser.getOutputFileName(), c.output);
    }
}

TEST(CommandLineParser, ForceAndVerifyAreOnlyRemembered) {
    ScratchDir dir;
    WorkingDir work(dir.path());
    Parsed parsed;
    parse({"-f", "-v"}, parsed);
    EXPECT_TRUE(parsed.parser.isForceMode());
    EXPECT_TRUE(parsed.parser.isVerify());
    // Neither option may create a file, the marker included.
    EXPECT_TRUE(dir.names().empty());
}

TEST(CommandLineParser, EachDashDEmptiesTheMarkerFile) {
    ScratchDir dir;
    WorkingDir work(dir.path());
    dir.write("lorpdebuglog", "left over");
    Parsed parsed;
    // Options act one by one from left to right, so the marker is already emptied when -x makes
    // the parse fail, and it is not removed again.
    parse({"-d", "-x"}, parsed);  // rejected after the marker was made
    EXPECT_FALSE(parsed.result);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"lorpdebuglog"});
    EXPECT_EQ(dir.read("lorpdebuglog"), "");
}

TEST(CommandLineParser, NoMarkerFileWithoutDashD) {
    ScratchDir dir;
    WorkingDir work(dir.path());
    // In the second list -h ends the parse before -d is reached, so no marker appears. The first
    // list names out.xml, which the parser must only store and not create. Both runs share the
    // directory, so one check at the end covers them.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", "-u", "-o", "out.xml"},
                                                  std::vector<std::string>{"-h", "-d"}}) {
        Parsed parsed;
        parse(args, parsed);
        EXPECT_TRUE(parsed.result);
    }
    EXPECT_TRUE(dir.names().empty());
}

TEST(CommandLineParser, MissingArgumentVectorIsRejected) {
    CCommandLineParser parser;
    testing::internal::CaptureStdout();
    // The count claims three words while the vector is null; the parser must refuse and print the
    // help instead of reading through the pointer.
    EXPECT_FALSE(parser.parseCLI(3, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kUsage);
}
