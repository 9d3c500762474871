// Runs the real program in the simulated server and hands back what it
// printed and what the simulated devices saw; for end-to-end tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace simserver {

/// Exit status of the runner when umockdev's preload does not work here.
constexpr int kRunnerNoPreload = 77;

struct RunOptions {
    std::string binary;  ///< program to run; empty: the build's nvmepcissd
    std::vector<std::pair<std::string, std::string>> files;  ///< package entries: dest, source path
    unsigned timeoutSeconds = 120;
};

struct RunResult {
    int runnerStatus = -1;    ///< 0 ran, kRunnerNoPreload, anything else a setup fault
    std::string workDir;      ///< removed when the result is destroyed
    std::string runnerOutput; ///< the runner's own messages
    std::string out;          ///< the program's standard output
    std::string err;          ///< the program's standard error
    std::string endState;     ///< endstate.txt
    std::string exitCode;     ///< the program's exit code as text, or "timeout"
    std::string scenario;     ///< the scenario text that was run

    /// A file of the work directory ("pkg/lorpdebuglog", "tmp/x"), empty when missing.
    std::string file(const std::string& relative) const;

    RunResult() = default;
    RunResult(RunResult&& other) noexcept;
    RunResult& operator=(RunResult&&) = delete;
    RunResult(const RunResult&) = delete;
    ~RunResult();
};

/// Where work directories lie: the test's working directory (the build
/// tree); a build tree under /tmp, which the runner refuses (the program
/// gets /tmp privately), keeps them in /var/tmp instead.
std::string workParent();

/// Runs a scenario file with the program arguments.
RunResult runScenarioFile(const std::string& scenarioPath, const std::vector<std::string>& args,
                          const RunOptions& options = RunOptions());
/// Writes the scenario text into the work directory, then runs it; `from=`
/// sources should be absolute (see shippedScenario).
RunResult runScenarioText(const std::string& scenarioText, const std::vector<std::string>& args,
                          const RunOptions& options = RunOptions());

/// Path of a shipped scenario or file (simserver/scenarios/NAME).
std::string shippedScenario(const std::string& name);

/// The lines of a text (an end state, a log) that start with the prefix.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix);

/// The scenario line that puts the shipped example package description
/// (scenarios/example-package.xml) into the package as "package.xml".
std::string examplePackageLine();

/// The scenario line of a host whose three IPMI kernel modules are loaded
/// (lsmod lists them, so the IPMI library loads and unloads nothing).
std::string ipmiModulesLoadedLine();

/// The host side of a run that starts the flash-store object, for after a
/// `store` line: QRN001 in static slot 0 and QRN022 in slot 2, the IPMI
/// modules loaded, the package's two udev rule files.
std::string flashStoreHostLines();

/// flashStoreHostLines for a run that stages files through the drop box:
/// usb_storage and sg loaded too, and the program's clock twenty times
/// faster (every attach pauses, every mount and disk search waits).
std::string stagingHostLines();

/// stagingHostLines for a run of the controller that `previous` ran
/// against, its store as that run left it: every slot (attached ones still
/// attached) and the static partitions' images. `previous` must outlive the
/// run (its work directory holds the images).
std::string stagingHostLinesAfter(const RunResult& previous);

/// The bytes as one quoted word of a scenario line (`text=` + this): the
/// quote, the backslash and every byte outside printable ASCII escaped.
std::string scenarioQuoted(const std::string& bytes);

/// The udev rule files `previous` left in the rule directories, as
/// `udev-rule` lines that give the next run of the same host the same files,
/// byte for byte.
std::string udevRuleLinesAfter(const RunResult& previous);

/// What a run of the flash-store layer left behind that it must not: a
/// mount, a /dev link, a drop box (a dynamic partition of the store), a
/// static partition still attached, a udev rule file, a kernel module it
/// loaded and did not remove, an entry of its /tmp. One line each (the
/// store's as its end state shows the slot); empty when nothing was left.
std::vector<std::string> leftBehind(const RunResult& r);

}  // namespace simserver

/// In a GoogleTest test: skips when umockdev's preload does not work here,
/// fails when the runner could not set the server up.
#define SKIP_WITHOUT_PRELOAD(r)                                                        \
    do {                                                                               \
        if ((r).runnerStatus == simserver::kRunnerNoPreload)                            \
            GTEST_SKIP() << "umockdev preload unusable here: " << (r).runnerOutput;     \
        ASSERT_EQ((r).runnerStatus, 0) << (r).runnerOutput;                            \
    } while (0)

/// SKIP_WITHOUT_PRELOAD, then the program must have ended with exit code 0.
#define SIMSERVER_RAN(r)                         \
    do {                                         \
        SKIP_WITHOUT_PRELOAD(r);                 \
        ASSERT_EQ((r).exitCode, "0") << (r).err; \
    } while (0)
