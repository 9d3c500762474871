// The real program, copied into a scratch package directory and started
// there the way the update framework starts it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "CommandLineParser.h"
#include "ExpectedDocuments.h"
#include "TestSupport.h"

using testsupport::ScratchDir;

namespace {

// Starts the built program with many option combinations and checks its exit code, its output
// streams, the files it leaves and the messages in its debug log. The fixture copies the program
// into a scratch directory, and run() starts it there. One test walks the case table and clears
// the directory between cases. The others read the log through debugMessages(), which picks out
// the lines of main.cpp and checks their columns.
const char* const kProgramName = "nvmepcissd";

using Outcome = testsupport::ProgramRun;

class Program : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so nothing is copied or
    // started then. copy_file throws if the target exists; gtest builds a new fixture, and so a
    // new m_package, for each test.
    void SetUp() override {
        // The program runs on the host here: never against real drives.
        if (testsupport::hostHasNvmeControllers()) GTEST_SKIP() << "NVMe controllers on this machine";
        std::filesystem::copy_file(NVMEPCISSD_PROGRAM, m_package.file(kProgramName));
    }

    /// Runs the program in the package directory.
    Outcome run(const std::vector<std::string>& args) {
        return testsupport::runProgram("./" + std::string(kProgramName), m_package.path(), args);
    }

    /// What the run left in the package directory besides the program.
    std::vector<std::string> leftBehind() const {
        // Tests compare the result as a whole vector, so the order names() gives matters; the
        // expected lists are alphabetical.
        std::vector<std::string> names = m_package.names();
        names.erase(std::remove(names.begin(), names.end(), kProgramName), names.end());
        return names;
    }

    /// The entry point's debug-log lines, each checked for the log layout;
    /// returns their messages (the runs' own lines are left to their tests).
    std::vector<std::string> debugMessages(const std::string& logName) const {
        std::vector<std::string> messages;
        std::istringstream lines(m_package.read(logName));
        for (std::string line; std::getline(lines, line);) {
            // The filter covers the 24 stamp characters and the 25 of the file name, 49 in all,
            // but tests just the name. A main.cpp line with a bad stamp or number thus still
            // reaches the expectation below instead of being dropped unseen.
            if (line.size() < 49 || line.compare(24, 25, std::string(17, ' ') + "main.cpp") != 0) continue;
            std::string message;
            EXPECT_TRUE(hasLogLayout(line, message)) << line;
            messages.push_back(message);
        }
        return messages;
    }

    /// "[YYYY-MM-DDThh:mm:ss] : ", the source file right-aligned in 25
    /// columns, ":", the line right-aligned in 5 columns, ": ", the message.
    static bool hasLogLayout(const std::string& line, std::string& message) {
        const std::string stamp = "[dddd-dd-ddTdd:dd:dd] : ";  // d: a digit
        // 57 = 24 (stamp) + 25 (file) + 1 (colon) + 5 (line number) + 2 (colon and space). A line
        // of exactly 57 passes with an empty message; a shorter one would make substr(57) throw.
        if (line.size() < 57) return false;
        for (size_t i = 0; i < stamp.size(); ++i)
            if (stamp[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != stamp[i])
                return false;
        const std::string number = line.substr(50, 5);
        // Blanks may lead but not follow: "   42" passes, while "42   " and five blanks are
        // rejected.
        const size_t digits = number.find_first_not_of(' ');
        if (line.compare(24, 26, std::string(17, ' ') + "main.cpp:") != 0 || digits == std::string::npos ||
            number.find_first_not_of("0123456789", digits) != std::string::npos || line.compare(55, 2, ": ") != 0)
            return false;
        message = line.substr(57);
        return true;
    }

    ScratchDir m_package;
    ScratchDir m_io;  ///< a directory outside the package
};

struct Case {
    std::vector<std::string> args;
    bool markerBefore;  // "lorpdebuglog" lies in the directory before the run
    int exitCode;
    bool usage;
    std::vector<std::string> leftBehind;
    std::string documents = "";  // what the runs write after any usage text (no drive, no payload)
};

// The inventory document comes first whatever the order of -i and -u. Keep this above kCases,
// which copies it during initialisation, in order of definition.
const std::string kBoth = expected::kInvEmpty + expected::kPayloadError;

// The rows pin how -d picks the log name from the run options before it: "-u -i -d" gives
// debug_inv.log, "-i -u -d" gives debug_update.log, and "-d -i" leaves just the marker. A name
// after -d, such as mylog, replaces that choice.
const std::vector<Case> kCases = {
    {{}, false, 1, true, {}},
    {{"-h"}, false, 0, true, {}},
    {{"-h", "-d"}, false, 0, true, {}},
    {{"-h"}, true, 0, true, {"lorpdebuglog"}},
    {{"-i", "-h"}, false, 0, true, {}, expected::kInvEmpty},
    {{"-o"}, false, 1, true, {}},
    {{"-debug"}, false, 1, true, {}},
    {{"-s"}, false, 1, true, {}},
    {{"-I"}, false, 1, true, {}},
    {{"-iu"}, false, 1, true, {}},
    {{"-f", "-v"}, false, 0, false, {}},
    {{"-o", "-i"}, false, 0, false, {}},
    {{"-d", "-x"}, false, 1, true, {"lorpdebuglog"}},
    // The debug log name the options pick.
    {{"-i", "-d"}, false, 0, false, {"debug_inv.log", "lorpdebuglog"}, expected::kInvEmpty},
    {{"-u", "-i", "-d"}, false, 0, false, {"debug_inv.log", "lorpdebuglog"}, kBoth},
    {{"-i", "-u", "-d"}, false, 0, false, {"debug_update.log", "lorpdebuglog"}, kBoth},
    {{"-d", "-i"}, false, 0, false, {"lorpdebuglog"}, expected::kInvEmpty},
    {{"-i", "-d", "mylog"}, false, 0, false, {"lorpdebuglog", "mylog"}, expected::kInvEmpty},
    {{"-d", "-o", "x"}, false, 0, false, {"lorpdebuglog"}},
    {{"-u"}, true, 0, false, {"debug_update.log", "lorpdebuglog"}, expected::kPayloadError},
    {{"-f"}, true, 0, false, {"lorpdebuglog"}},
};

std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += "[" + arg + "]";
    return text;
}

}  // namespace

TEST_F(Program, OptionsExitCodesAndFilesLeftBehind) {
    // The comparisons below use strUsageText itself as the expected output, so its length is
    // pinned separately here.
    ASSERT_EQ(std::strlen(strUsageText), 381u);
    for (const Case& c : kCases) {
        SCOPED_TRACE(joined(c.args) + (c.markerBefore ? " with marker" : ""));
        // The cases share one directory. A marker left by a -d case would otherwise still be there
        // for the next case and could turn its log on.
        for (const std::string& name : leftBehind()) std::filesystem::remove(m_package.file(name));
        if (c.markerBefore) m_package.write("lorpdebuglog", "");

        Outcome outcome = run(c.args);
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        // Usage text precedes the documents: "-i -h" prints the usage and still the empty
        // inventory after it.
        EXPECT_EQ(outcome.out, (c.usage ? strUsageText : "") + c.documents);
        EXPECT_EQ(outcome.err, "");
        EXPECT_EQ(leftBehind(), c.leftBehind);
    }
}

TEST_F(Program, InventoryWithDebugLogWritesTheLogLayout) {
    Outcome outcome = run({"-i", "-d"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.out, expected::kInvEmpty);
    EXPECT_EQ(m_package.read("lorpdebuglog"), "");
    EXPECT_EQ(debugMessages("debug_inv.log"),
              (std::vector<std::string>{"Logger initialized", "Before CNVMePCISSDInventory.Inventory ",
                                        "After CNVMePCISSDInventory.Inventory "}));
}

TEST_F(Program, RelativeOutputNameIsFixedToTheStartingDirectory) {
    const std::vector<std::pair<std::string, std::string>> names = {
        {"out.xml", m_package.file("out.xml")},
        {"sub/out.xml", m_package.file("sub/out.xml")},
        {m_io.file("out.xml"), m_io.file("out.xml")},
    };
    // No pass removes the log, yet each expects exactly six messages, so a run must start its log
    // anew; appending would show twelve in the second pass. The absolute name of the third pair
    // must come through unchanged.
    for (const auto& [given, used] : names) {
        SCOPED_TRACE(given);
        EXPECT_EQ(run({"-i", "-u", "-d", "-o", given}).exitCode, 0);
        EXPECT_EQ(debugMessages("debug_update.log"),
                  (std::vector<std::string>{"Logger initialized", "Output file name =" + used,
                                            "Before CNVMePCISSDInventory.Inventory ",
                                            "After CNVMePCISSDInventory.Inventory ",
                                            "Before CNVMePCISSDUpdate.Update ", "After CNVMePCISSDUpdate.Update "}));
    }
}
