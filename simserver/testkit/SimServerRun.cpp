#include "SimServerRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OsServices.h"

namespace simserver {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Work directories lie in the test's working directory (the build tree): the
// runner refuses /tmp, which the program gets privately.
std::string newWorkDir() {
    char name[] = "simserver-work-XXXXXX";
    if (::mkdtemp(name) == nullptr) return std::string();
    char* real = ::realpath(name, nullptr);
    std::string dir = real != nullptr ? real : name;
    std::free(real);
    return dir;
}

RunResult run(const std::string& scenario, const std::string& work, const std::vector<std::string>& args,
              const RunOptions& options) {
    RunResult r;
    r.workDir = work;
    std::string cmd = os::shellQuote(SIMSERVER_RUNNER) + " --scenario " + os::shellQuote(scenario) + " --work " +
                      os::shellQuote(work) + " --timeout " + std::to_string(options.timeoutSeconds);
    if (!options.binary.empty()) cmd += " --binary " + os::shellQuote(options.binary);
    for (const auto& f : options.files) cmd += " --file " + os::shellQuote(f.first + "=" + f.second);
    cmd += " --";
    for (const std::string& a : args) cmd += " " + os::shellQuote(a);
    cmd += " > " + os::shellQuote(work + "/runner.txt") + " 2>&1";
    int status = std::system(cmd.c_str());
    r.runnerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.runnerOutput = readAll(work + "/runner.txt");
    r.out = readAll(work + "/stdout.txt");
    r.err = readAll(work + "/stderr.txt");
    r.endState = readAll(work + "/endstate.txt");
    r.exitCode = readAll(work + "/exit-code");
    if (!r.exitCode.empty() && r.exitCode.back() == '\n') r.exitCode.pop_back();
    return r;
}

}  // namespace

std::string RunResult::file(const std::string& relative) const { return readAll(workDir + "/" + relative); }

RunResult::RunResult(RunResult&& other) noexcept
    : runnerStatus(other.runnerStatus),
      workDir(std::move(other.workDir)),
      runnerOutput(std::move(other.runnerOutput)),
      out(std::move(other.out)),
      err(std::move(other.err)),
      endState(std::move(other.endState)),
      exitCode(std::move(other.exitCode)) {
    other.workDir.clear();
}

RunResult::~RunResult() {
    if (workDir.empty() || std::getenv("SIMSERVER_KEEP") != nullptr) return;
    std::system(("rm -rf " + os::shellQuote(workDir)).c_str());
}

RunResult runScenarioFile(const std::string& scenarioPath, const std::vector<std::string>& args,
                          const RunOptions& options) {
    return run(scenarioPath, newWorkDir(), args, options);
}

RunResult runScenarioText(const std::string& scenarioText, const std::vector<std::string>& args,
                          const RunOptions& options) {
    std::string work = newWorkDir();
    std::string path = work + "/scenario.txt";
    std::ofstream(path, std::ios::binary) << scenarioText;
    return run(path, work, args, options);
}

std::string shippedScenario(const std::string& name) { return std::string(SIMSERVER_SCENARIOS) + "/" + name; }

}  // namespace simserver
