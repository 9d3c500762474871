/*
 * Checks CLogger mostly through the files it leaves: the line layout, which names it opens or
 * refuses, and what the stream form does to its stream. The logger is one instance per process and
 * keeps the first file it opens, so the tests that open a log do it in a child process, and the
 * parent then examines what was written. Inside a child, checks go through require, with a
 * different number for each check in that child, and the parent expects the child to return 0.
 */
#include "Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "TestSupport.h"

using testsupport::kLogStamp;
using testsupport::logOf;
using testsupport::require;
using testsupport::runInChild;
using testsupport::ScratchDir;

namespace {

// One log line with its source and line fields exactly as given.
std::string rawLine(const std::string& source, const std::string& number, const std::string& message) {
    // Takes both fields unpadded, so a test can spell out the padding, or a field that is too
    // long, by itself.
    return std::string(kLogStamp) + ": " + source + ":" + number + ": " + message + "\n";
}

// One log line of a short source name and line number, padded to 25 and 5.
std::string line(const std::string& source, unsigned number, const std::string& message) {
    // The source may have at most 25 characters and the number at most 5 digits. The subtractions
    // are unsigned, so a longer value would wrap to a huge count and the string constructor would
    // throw. For "f.cpp" and 2 this gives 20 spaces before the name and 4 before the digit.
    std::string digits = std::to_string(number);
    return rawLine(std::string(25 - source.size(), ' ') + source,
                   std::string(5 - digits.size(), ' ') + digits, message);
}

}  // namespace

// Tests below open the log by strBaseUtilsLogFileName but read it back as "baseutils.log", so they
// depend on this value.
TEST(Logger, GlobalNames) {
    EXPECT_EQ(strEnableLogFileName, "lorpdebuglog");
    EXPECT_EQ(strBaseUtilsLogFileName, "baseutils.log");
}

TEST(Logger, LinesHaveTheFixedLayout) {
    // The child ends with _exit, so these lines also show each one is flushed.
    std::string log = logOf([] {
        CLogger* logger = CLogger::GetInstance();
        logger->log("/src/xu_XUBaseUtils/src/DeviceInfo.cpp", 7, "plain");
        logger->log("NoSlash.cpp", 12345, "two\nlines");
        logger->log("dir/ABCDEFGHIJKLMNOPQRSTUVWXYZ.cpp", 123456, "");
        logger->log("a/b/", 0, "x");
        logger->log(nullptr, 1, "no file");
    });
    // The widths 25 and 5 are minimums: the 30-character name and the 6-digit number are written
    // whole. A line break in a message is kept as it is, and both a path ending in a slash and a
    // null file give a blank source field.
    EXPECT_EQ(log, rawLine("           DeviceInfo.cpp", "    7", "plain") +
                       rawLine("              NoSlash.cpp", "12345", "two\nlines") +
                       rawLine("ABCDEFGHIJKLMNOPQRSTUVWXYZ.cpp", "123456", "") +
                       rawLine("                         ", "    0", "x") +
                       rawLine("                         ", "    1", "no file"));
}

TEST(Logger, MacroPassesTheCallersFileAndLine) {
    // The macro call must stay on the very next line, or the expected number no longer matches.
    const unsigned macroLine = __LINE__ + 1;
    std::string log = logOf([] { LORP_LOG("from the macro"); });
    EXPECT_EQ(log, line("LoggerTest.cpp", macroLine, "from the macro"));
}

TEST(Logger, NothingIsWrittenBeforeInitialize) {
    ScratchDir dir;
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(!logger->isInitialized(), 10);
                             logger->log("f.cpp", 1, "lost");
                             std::ostringstream text;
                             text << "kept";
                             logger->log("f.cpp", 2, text);
                             // While no log is open the stream form leaves the text in place. Once
                             // a log is open, the same call empties the stream.
                             require(text.str() == "kept", 11);
                         }),
              0);
    EXPECT_FALSE(dir.exists("debug.log"));
    EXPECT_FALSE(dir.exists("lorpdebuglog"));
    EXPECT_FALSE(dir.exists("baseutils.log"));
}

// A failed Initialize must not count as the first open, or the later valid name would be ignored.
// The line logged in between is dropped, not held back for the file opened later.
TEST(Logger, FailedOpenLeavesTheLogClosedForALaterName) {
    ScratchDir dir;
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(!logger->Initialize(""), 10);
                             require(!logger->Initialize("missing/dir/x.log"), 11);
                             require(!logger->isInitialized(), 12);
                             logger->log("f.cpp", 1, "lost");
                             require(logger->Initialize(strBaseUtilsLogFileName), 13);
                             logger->log("f.cpp", 2, "kept");
                         }),
              0);
    std::string log = dir.read("baseutils.log");
    EXPECT_EQ(log, line("f.cpp", 2, "kept"));
}

TEST(Logger, ALinkOrFifoUnderTheLogsNameIsRefusedAndALaterNameStillOpens) {
    ScratchDir dir;
    dir.write("victim", "must stay");
    ASSERT_EQ(symlink("victim", dir.file("debug_inv.log").c_str()), 0);
    // Opening a FIFO for writing normally waits for a reader, and there is none here, so the
    // refusal must come without waiting for the child to finish.
    ASSERT_EQ(mkfifo(dir.file("debug_update.log").c_str(), 0600), 0);
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(!logger->Initialize("debug_inv.log"), 10);
                             require(!logger->Initialize("debug_update.log"), 11);
                             require(logger->Initialize(strBaseUtilsLogFileName), 12);
                             logger->log("f.cpp", 3, "kept");
                         }),
              0);
    // Unchanged content shows that the link was not followed, since opening a log empties the
    // file.
    EXPECT_EQ(dir.read("victim"), "must stay");
    EXPECT_EQ(dir.read("baseutils.log"), line("f.cpp", 3, "kept"));
}

TEST(Logger, ALogThatCannotBeWrittenDoesNotStopTheCaller) {
    // Every write to the full device fails (ENOSPC); each line is lost, the
    // caller goes on.
    ScratchDir dir;
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(logger->Initialize("/dev/full"), 10);
                             // The messages add up to 100,000 characters, more than a usual stream
                             // buffer holds, so a write would fail within the loop even if output
                             // were collected first.
                             for (int i = 0; i < 1000; ++i) logger->log("f.cpp", 4, std::string(100, 'x'));
                             require(logger->isInitialized(), 11);
                         }),
              0);
}

TEST(Logger, FirstOpenedFileStaysAndIsEmptied) {
    ScratchDir dir;
    dir.write("first.log", "old content\n");
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(logger->Initialize("first.log"), 10);
                             logger->log("f.cpp", 1, "one");
                             // Returns true because a log is already open, but the new name is
                             // ignored: both lines end up in first.log.
                             require(logger->Initialize("second.log"), 11);
                             logger->log("f.cpp", 2, "two");
                         }),
              0);
    EXPECT_EQ(dir.read("first.log"),
              line("f.cpp", 1, "one") + line("f.cpp", 2, "two"));
    EXPECT_FALSE(dir.exists("second.log"));
}

TEST(Logger, StreamFormWritesAndEmptiesTheStream) {
    std::string log = logOf([] {
        std::ostringstream text;
        text << "count " << 3;
        CLogger::GetInstance()->log("s.cpp", 4, text);
        // The stream must come back empty and usable, because callers go on writing to it.
        // Otherwise the second line would read "count 3again".
        require(text.str().empty() && text.good(), 10);
        text << "again";
        CLogger::GetInstance()->log("s.cpp", 5, text);
        require(text.str().empty(), 11);
    });
    EXPECT_EQ(log, line("s.cpp", 4, "count 3") +
                       line("s.cpp", 5, "again"));
}

TEST(Logger, StreamFormClearsTheErrorState) {
    std::string log = logOf([] {
        std::ostringstream text;
        text << "bad";
        // A stream in this state ignores further output. If the logger emptied the text but left
        // the state, the caller's next message would be lost without notice. The text collected
        // before the failure is still logged.
        text.setstate(std::ios::failbit);
        CLogger::GetInstance()->log("s.cpp", 1, text);
        require(text.good() && text.str().empty(), 10);
        text << "usable";
        require(text.str() == "usable", 11);
    });
    EXPECT_EQ(log, line("s.cpp", 1, "bad"));
}

TEST(Logger, GetFileNameTakesThePartAfterTheLastSlash) {
    CLogger* logger = CLogger::GetInstance();
    // Only the forward slash separates, so a name with a backslash comes back whole. A path ending
    // in a slash gives an empty name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b/c.cpp", "c.cpp"}, {"c.cpp", "c.cpp"}, {"", ""}, {"dir/", ""}, {"/", ""}, {"a\\b.cpp", "a\\b.cpp"},
    };
    for (const auto& c : cases) EXPECT_EQ(logger->getFileName(c.first), c.second) << c.first;
}

// CloseHandle returns true before any open, after one, and when repeated, so callers need not
// track the state. Lines logged after it are dropped.
TEST(Logger, CloseHandleEndsTheLog) {
    ScratchDir dir;
    ASSERT_EQ(runInChild(dir.path(),
                         [] {
                             CLogger* logger = CLogger::GetInstance();
                             require(logger->CloseHandle(), 10);  // not open yet
                             require(logger->Initialize("c.log"), 11);
                             logger->log("f.cpp", 1, "before");
                             require(logger->CloseHandle(), 12);
                             logger->log("f.cpp", 2, "after");
                             require(logger->CloseHandle(), 13);
                         }),
              0);
    EXPECT_EQ(dir.read("c.log"), line("f.cpp", 1, "before"));
}

TEST(Logger, InstanceIsOneAndTheSame) {
    EXPECT_EQ(CLogger::GetInstance(), CLogger::GetInstance());
    EXPECT_NE(CLogger::GetInstance(), nullptr);
}
