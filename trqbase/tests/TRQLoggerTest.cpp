#include "TRQLogger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "TrqTestSupport.h"

namespace fs = std::filesystem;

namespace {

const char* const kInternal = "trqipmi_internal.log";
const char* const kUser = "trqipmi.log";

using trqtest::T;

// Fills but never cuts: text longer than the column pushes the rest of the line to the right.
std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

/// The expected line, built field by field: the level filled to 5, the
/// function to 40, the file to 30, the line number right-aligned in 3
/// (internal) or unaligned (user).
std::string Line(const std::string& level, const std::string& function, const std::string& file, long long line,
                 const std::string& message, bool internal = true) {
    std::string number = std::to_string(line);
    if (internal && number.size() < 3) number = std::string(3 - number.size(), ' ') + number;
    return "TRQIPMILibrary " + Pad(level, 5) + " : 1/5/2026 03:07PM " + Pad(function, 40) + "() " + Pad(file, 30) +
           ":" + number + " " + message + "\n";
}

// Only the user level varies between tests. The log names are relative, so each test must already
// be in its scratch working directory when it initializes.
TRQLoggingOptions Options(int userLevels) {
    TRQLoggingOptions options;
    options.SetApplicationName(T("TRQIPMILibrary"));
    options.SetNumberOfSupportedLevels(5);
    options.SetNumberOfLevelsToShowInUserLog(userLevels);
    options.SetUserLogFile(TRQFile(T(kUser)));
    options.SetInternalLogFile(TRQFile(T(kInternal)));
    return options;
}

// Passing the message through "%s" keeps percent signs in it from being read as conversions.
// Function, file and line match the values the tests hand to Line().
void LogAt(int level, const char* message) {
    TRQLogger::Log(T("Fn"), T("f.cpp"), 7, level, "%s", message);
}

class TRQLoggerTest : public testing::Test {
protected:
    // Runs even when an ASSERT leaves the test early, so no open log reaches the next test.
    // Members are destroyed after this body, so the working directory is still in place while the
    // logger shuts down.
    ~TRQLoggerTest() override { TRQLogger::Terminate(); }

    testsupport::ScratchWorkingDir work;
    trqtest::ZoneGuard zone{"UTC0"};
    testsupport::FakeClock clock{1767625620};
    testsupport::ClockSeam clockSeam{&clock};  // 5 January 2026, 15:07:00
};

TEST_F(TRQLoggerTest, InternalLineLayout) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    TRQLogger::Log(T("IPMIRequest"), T("TRQIPMIInterfaceImpl.cpp"), 42, TRQ_LOG_INFO, "%s %d",
                   "TRQIPMIInterfaceImpl::IPMIRequest() Entering", 3);
    const std::string longFunction(45, 'f'), longFile(34, 'p');
    TRQLogger::Log(T(longFunction), T(longFile), 12345, TRQ_LOG_ERROR, "cut nothing");
    TRQLogger::Log(T("Fn"), T("f.cpp"), 1, TRQ_LOG_NONE, "none");
    ASSERT_TRUE(TRQLogger::Terminate());
    EXPECT_EQ(work.read(kInternal),
              Line("INFO", "IPMIRequest", "TRQIPMIInterfaceImpl.cpp", 42,
                   "TRQIPMIInterfaceImpl::IPMIRequest() Entering 3") +
                  Line("ERROR", longFunction, longFile, 12345, "cut nothing") + Line("NONE", "Fn", "f.cpp", 1, "none"));
    // The exact bytes of one line, spaces counted.
    EXPECT_EQ(Line("WARN", "Fn", "f.cpp", 7, "m"),
              "TRQIPMILibrary WARN  : 1/5/2026 03:07PM Fn                                      () "
              "f.cpp                         :  7 m\n");
    EXPECT_TRUE(fs::exists(work.file(kUser)));
    EXPECT_EQ(work.read(kUser), "");
}

TEST_F(TRQLoggerTest, LineEnds) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    const char* empty = "";
    // The logger ends the line itself unless the format already does, so "ends\n" gives one
    // newline. In the third call the newline is in the argument, so two are written and an empty
    // line follows.
    TRQLogger::Log(T("Fn"), T("f.cpp"), 7, TRQ_LOG_INFO, "ends\n");
    TRQLogger::Log(T("Fn"), T("f.cpp"), 7, TRQ_LOG_INFO, empty);
    TRQLogger::Log(T("Fn"), T("f.cpp"), 7, TRQ_LOG_INFO, "%s", "given\n");  // only the format counts
    TRQLogger::Terminate();
    EXPECT_EQ(work.read(kInternal),
              Line("INFO", "Fn", "f.cpp", 7, "ends") + Line("INFO", "Fn", "f.cpp", 7, "") +
                  Line("INFO", "Fn", "f.cpp", 7, "given\n"));
}

TEST_F(TRQLoggerTest, UserLevelFiveSendsOnlyTraceToStandardError) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    testing::internal::CaptureStderr();
    for (int level = TRQ_LOG_NONE; level <= TRQ_LOG_DEBUG; ++level) LogAt(level, "x");
    const std::string err = testing::internal::GetCapturedStderr();
    TRQLogger::Terminate();
    // At user level 5 the TRACE message alone goes to standard error, in the user layout with an
    // unpadded line number, while the internal log receives all seven levels.
    EXPECT_EQ(err, Line("TRACE", "Fn", "f.cpp", 7, "x", false));
    std::string all;
    for (const char* level : {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"})
        all += Line(level, "Fn", "f.cpp", 7, "x");
    EXPECT_EQ(work.read(kInternal), all);
    EXPECT_EQ(work.read(kUser), "");
}

TEST_F(TRQLoggerTest, UserLevelThreeTakesLevelsUpToThree) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(3)));
    testing::internal::CaptureStderr();
    for (int level = TRQ_LOG_NONE; level <= TRQ_LOG_DEBUG; ++level) LogAt(level, "y");
    const std::string err = testing::internal::GetCapturedStderr();
    TRQLogger::Terminate();
    EXPECT_EQ(err, "");
    std::string user;
    // Levels count up from NONE at 0, so a user level of 3 takes in WARN and stops before INFO;
    // the internal log is not limited by it.
    for (const char* level : {"NONE", "FATAL", "ERROR", "WARN"}) user += Line(level, "Fn", "f.cpp", 7, "y", false);
    EXPECT_EQ(work.read(kUser), user);
    EXPECT_NE(work.read(kInternal).find(Line("DEBUG", "Fn", "f.cpp", 7, "y")), std::string::npos);
}

TEST_F(TRQLoggerTest, UserLevelZeroOpensNoUserLogAndWritesNothing) {
    EXPECT_TRUE(TRQLogger::Initialize(Options(0)));
    LogAt(TRQ_LOG_INFO, "lost");
    TRQLogger::Terminate();
    EXPECT_FALSE(fs::exists(work.file(kUser)));
    EXPECT_TRUE(fs::exists(work.file(kInternal)));
    EXPECT_EQ(work.read(kInternal), "");
}

TEST_F(TRQLoggerTest, AppendsToExistingFiles) {
    work.write(kInternal, "earlier run\n");
    work.write(kUser, "user before\n");
    ASSERT_TRUE(TRQLogger::Initialize(Options(2)));
    LogAt(TRQ_LOG_ERROR, "again");
    TRQLogger::Terminate();
    EXPECT_EQ(work.read(kInternal), "earlier run\n" + Line("ERROR", "Fn", "f.cpp", 7, "again"));
    EXPECT_EQ(work.read(kUser), "user before\n" + Line("ERROR", "Fn", "f.cpp", 7, "again", false));
}

TEST_F(TRQLoggerTest, NothingBeforeInitializeOrAfterTerminate) {
    LogAt(TRQ_LOG_ERROR, "before");
    EXPECT_FALSE(fs::exists(work.file(kInternal)));
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    LogAt(TRQ_LOG_INFO, "during");
    LogAt(7, "bad level");
    LogAt(-1, "bad level");
    TRQLogger::Terminate();
    LogAt(TRQ_LOG_ERROR, "after");
    EXPECT_EQ(work.read(kInternal), Line("INFO", "Fn", "f.cpp", 7, "during"));
}

TEST_F(TRQLoggerTest, FailedOpenIsReportedAndSilencesTheLog) {
    TRQLoggingOptions options = Options(3);
    options.SetInternalLogFile(TRQFile(T("missing/dir/internal.log")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TRQLogger::Initialize(options));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Error in Initialize opening user log file: missing/dir/internal.log\n");
    LogAt(TRQ_LOG_ERROR, "dropped");
    TRQLogger::Terminate();
    // The user log did open, yet stays empty: one log failing to open silences both.
    EXPECT_EQ(work.read(kUser), "");

    options = Options(3);
    options.SetUserLogFile(TRQFile(T("missing/user.log")));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TRQLogger::Initialize(options));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error in Initialize opening user log file: missing/user.log\n");
    LogAt(TRQ_LOG_ERROR, "dropped");
    // Needed before the files are read, and it also leaves nothing open for a later Initialize to
    // keep using.
    TRQLogger::Terminate();
    EXPECT_EQ(work.read(kInternal), "");
}

TEST_F(TRQLoggerTest, ALinkUnderALogsNameIsRefusedNotFollowed) {
    // Whether the link's target exists (append) or not (create), the
    // program running as root must not write through it.
    work.write("victim", "must stay");
    ASSERT_EQ(symlink("victim", work.file(kInternal).c_str()), 0);
    ASSERT_EQ(symlink("created-through-link", work.file(kUser).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(TRQLogger::Initialize(Options(3)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Error in Initialize opening user log file: ") + kInternal + "\n" +
                  "Error in Initialize opening user log file: " + kUser + "\n");
    LogAt(TRQ_LOG_ERROR, "dropped");
    TRQLogger::Terminate();
    EXPECT_EQ(work.read("victim"), "must stay");
    EXPECT_FALSE(fs::exists(work.file("created-through-link")));
}

TEST_F(TRQLoggerTest, SecondInitializeKeepsOpenFilesAndReplacesOptions) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    TRQLoggingOptions renamed = Options(5);
    renamed.SetApplicationName(T("Other"));
    renamed.SetInternalLogFile(TRQFile(T("elsewhere.log")));
    EXPECT_TRUE(TRQLogger::Initialize(renamed));
    LogAt(TRQ_LOG_INFO, "z");
    TRQLogger::Terminate();
    EXPECT_FALSE(fs::exists(work.file("elsewhere.log")));
    EXPECT_EQ(work.read(kInternal).substr(0, 12), "Other INFO  ");
}

TEST_F(TRQLoggerTest, ThreadsWriteWholeLines) {
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // t is captured by value because the loop changes it while earlier threads are already
            // running.
            for (int i = 0; i < 200; ++i) TRQLogger::Log(T("Worker"), T("w.cpp"), t, TRQ_LOG_INFO, "n %d", i);
        });
    for (auto& thread : threads) thread.join();
    TRQLogger::Terminate();
    std::istringstream lines(work.read(kInternal));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // rfind with position 0 tests for a prefix. Text mixed in from another thread would break
        // the prefix or the count of 4 x 200 lines.
        EXPECT_EQ(line.rfind("TRQIPMILibrary INFO  : 1/5/2026 03:07PM Worker", 0), 0u) << line;
    }
    EXPECT_EQ(count, 800);
}

TEST(TRQLoggingOptions, DefaultsAndSetters) {
    TRQLoggingOptions options;
    EXPECT_TRUE(options.GetApplicationName().empty());
    EXPECT_EQ(options.NumberOfSupportedLevels(), 0);
    EXPECT_EQ(options.NumberOfLevelsToShowInUserLog(), 0);
    EXPECT_FALSE(options.GetUserLogFile().HasPath());
    EXPECT_FALSE(options.GetInternalLogFile().HasPath());
    EXPECT_TRUE(options.SetApplicationName(T("A")));
    EXPECT_TRUE(options.SetNumberOfSupportedLevels(5));
    EXPECT_TRUE(options.SetNumberOfLevelsToShowInUserLog(3));
    EXPECT_TRUE(options.SetUserLogFile(TRQFile(T("u"))));
    EXPECT_TRUE(options.SetInternalLogFile(TRQFile(T("i"))));
    const TRQLoggingOptions copy = options;
    EXPECT_TRUE(copy.GetApplicationName() == "A");
    EXPECT_EQ(copy.NumberOfSupportedLevels(), 5);
    EXPECT_EQ(copy.NumberOfLevelsToShowInUserLog(), 3);
    EXPECT_TRUE(copy.GetUserLogFile().GetPath() == "u");
    EXPECT_TRUE(copy.GetInternalLogFile().GetPath() == "i");
    // Repeated calls must return the same lock object, or callers would not exclude one another.
    EXPECT_EQ(TRQLogger::GetLockObject(), TRQLogger::GetLockObject());
}

TEST(TRQLogMacro, PassesCallerFunctionFileAndLine) {
    testsupport::ScratchWorkingDir work;
    testsupport::FakeClock clock{1767625620};
    testsupport::ClockSeam clockSeam{&clock};
    ASSERT_TRUE(TRQLogger::Initialize(Options(5)));
    const int line = __LINE__ + 1;
    TRQLOG(TRQ_LOG_WARN, "value %u", 9u);
    TRQLogger::Terminate();
    const std::string text = work.read(kInternal);
    EXPECT_NE(text.find(" TestBody"), std::string::npos) << text;
    // The source file as it lies in the source tree, not the build machine's path.
    EXPECT_NE(text.find(" trqbase/tests/TRQLoggerTest.cpp:" + std::to_string(line) + " value 9\n"), std::string::npos)
        << text;
}

}  // namespace
