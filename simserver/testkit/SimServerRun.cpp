/*
 * Runs one scenario by starting an external runner through the shell, then reads the text files it
 * leaves in a fresh work directory into a RunResult. Both entry points create that directory and
 * hand it to one shared function, and the directory then lives as long as the RunResult, whose
 * destructor removes it. The line builders produce scenario text for before a run, while the
 * parsers pick lines out of the end state after it. Two functions join these halves: they turn the
 * end state and files of one run into lines for the next, so the earlier result must still be
 * alive when they are called.
 */
#include "SimServerRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "OsServices.h"

namespace simserver {

std::string workParent() {
    std::string base;
    // With a null buffer glibc allocates the path itself, which is why it is freed here.
    if (char* cwd = ::getcwd(nullptr, 0)) {
        base = cwd;
        std::free(cwd);
    }
    // The slash in the prefix matters: /tmp/build moves to /var/tmp, while a sibling such as
    // /tmpbuild is left alone.
    if (base == "/tmp" || base.compare(0, 5, "/tmp/") == 0) return "/var/tmp";
    return base.empty() ? std::string(".") : base;
}

namespace {

// A file that cannot be opened gives an empty string, so callers cannot tell a missing file from
// an empty one.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string newWorkDir() {
    std::string pattern = workParent() + "/simserver-work-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated buffer instead of
    // the string's constant data.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) return std::string();
    // Makes the path absolute even when workParent answered ".", and resolves symbolic links. If
    // that fails the name from mkdtemp is used as it is; freeing a null pointer does nothing.
    char* real = ::realpath(name.data(), nullptr);
    std::string dir = real != nullptr ? real : name.data();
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
    // The order of the redirections counts: stderr is pointed at wherever stdout goes by then, so
    // both end up in runner.txt. Swapped, stderr would still go to the test's own output.
    cmd += " > " + os::shellQuote(work + "/runner.txt") + " 2>&1";
    int status = std::system(cmd.c_str());
    // If the shell did not exit normally, or could not be started at all, the status is -1, which
    // matches neither 0 nor kRunnerNoPreload.
    r.runnerStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.runnerOutput = readAll(work + "/runner.txt");
    r.out = readAll(work + "/stdout.txt");
    r.err = readAll(work + "/stderr.txt");
    r.endState = readAll(work + "/endstate.txt");
    r.exitCode = readAll(work + "/exit-code");
    // Kept because leftBehind looks up in the scenario whether a fake module tool was told to
    // succeed.
    r.scenario = readAll(scenario);
    // Drops one trailing newline, so that "0\n" in the file compares equal to "0" in the tests.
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
      exitCode(std::move(other.exitCode)),
      scenario(std::move(other.scenario)) {
    // A moved-from string has an unspecified value. Clearing it makes sure that only the new owner
    // deletes the directory; otherwise the old object's destructor could remove it while the
    // result is still in use.
    other.workDir.clear();
}

RunResult::~RunResult() {
    // An empty workDir marks a default-constructed or moved-from result, which owns nothing.
    // SIMSERVER_KEEP counts as soon as it is set, whatever its value.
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
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and closed before the runner opens the file.
    std::ofstream(path, std::ios::binary) << scenarioText;
    return run(path, work, args, options);
}

std::string shippedScenario(const std::string& name) { return std::string(SIMSERVER_SCENARIOS) + "/" + name; }

std::string examplePackageLine() { return "file package.xml from=" + shippedScenario("example-package.xml") + "\n"; }

namespace {

// lsmod listing the IPMI modules after these.
std::string modulesLoadedLine(const std::string& others) {
    // The doubled backslashes leave a literal \n inside the quoted word for the scenario to
    // interpret; only the last newline really ends the scenario line.
    return "tool lsmod stdout=\"Module Size Used by\\n" + others +
           "ipmi_si 1 0\\nipmi_devintf 1 0\\nipmi_msghandler 1 2 ipmi_devintf,ipmi_si\\n\"\n";
}

// Plain constants: tests build their scenarios from these before main runs.
const char* const kStoreSlots = "store-slot static 0 name=QRN001\n"
                                "store-slot static 2 name=QRN022\n";

std::string storeHostLines(const std::string& modules, const std::string& slots = kStoreSlots) {
    return slots + modules +
           "file 98-secupdusb.rules text=\"# usb\\n\"\n"
           "file 00-secupd-zorv.rules text=\"# zorv\\n\"\n";
}

const char* const kStagingModules = "usb_storage 1 0\\nsg 1 0\\n";

}  // namespace

std::string ipmiModulesLoadedLine() { return modulesLoadedLine(""); }

std::string flashStoreHostLines() { return storeHostLines(ipmiModulesLoadedLine()); }

std::string stagingHostLines() { return storeHostLines(modulesLoadedLine(kStagingModules)) + "clock speed=20\n"; }

// Rewrites the end state's slot lines as scenario lines. For example, "store static slot=2
// name=QRN022 attached=yes" becomes "store-slot static 2 name=QRN022 attached"; attached=no is
// dropped and other words pass through unchanged.
std::string stagingHostLinesAfter(const RunResult& previous) {
    std::string slots;
    for (const std::string& l : linesStartingWith(previous.endState, "store ")) {
        std::istringstream words(l.substr(6));
        std::string kind, slot, word, line;
        words >> kind >> slot;
        // Skips the other lines that begin with "store ", such as "store file QRN022 ...", which
        // describe contents and not slots.
        if ((kind != "static" && kind != "dynamic") || slot.compare(0, 5, "slot=") != 0) continue;
        line = "store-slot " + kind + " " + slot.substr(5);
        std::string name;
        while (words >> word) {
            if (word.compare(0, 5, "name=") == 0) name = word.substr(5);
            if (word == "attached=yes")
                line += " attached";
            else if (word != "attached=no")
                line += " " + word;
        }
        slots += line + "\n";
        // The line refers to the image by its path in the earlier work directory instead of
        // copying it. A static slot whose image file does not exist gets only its slot line.
        const std::string image = previous.workDir + "/usb/" + name + ".img";
        if (kind == "static" && ::access(image.c_str(), F_OK) == 0)
            slots += "store-image " + name + " from=" + image + "\n";
    }
    return storeHostLines(modulesLoadedLine(kStagingModules), slots) + "clock speed=20\n";
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    // A last line without a newline is found too, and an empty prefix matches every line, which
    // turns this into a plain line splitter.
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
}

std::string scenarioQuoted(const std::string& bytes) {
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up positive. With a signed char, 0xc3 would be
    // widened to a negative int and printed as ffffffc3 instead of c3.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out + "\"";
}

std::string udevRuleLinesAfter(const RunResult& previous) {
    std::string lines;
    for (const std::string& l : linesStartingWith(previous.endState, "udev /")) {
        // "udev /etc/udev/rules.d/NAME mode=... bytes=...": its copy lies in
        // udev/etc-udev-rules.d/NAME of the work directory.
        const std::string path = l.substr(5, l.find(' ', 5) - 5);
        const size_t slash = path.rfind('/');
        // A path without a file name after its last slash has no copy to read back.
        if (slash == std::string::npos || slash + 1 == path.size()) continue;
        // Leaves out the leading slash before the others turn into dashes, so /etc/udev/rules.d
        // gives etc-udev-rules.d and not -etc-udev-rules.d.
        std::string scratch = path.substr(1, slash - 1);
        std::replace(scratch.begin(), scratch.end(), '/', '-');
        lines += "udev-rule " + path + " text=" +
                 scenarioQuoted(previous.file("udev/" + scratch + "/" + path.substr(slash + 1))) + "\n";
    }
    return lines;
}

std::vector<std::string> leftBehind(const RunResult& r) {
    std::vector<std::string> out;
    for (const char* prefix : {"usb left-mounted ", "usb dev-entry ", "store dynamic slot="})
        for (const std::string& l : linesStartingWith(r.endState, prefix)) out.push_back(l);
    // The controller keeps a partition attached until it is detached, also
    // after the session.
    for (const std::string& l : linesStartingWith(r.endState, "store static slot="))
        if (l.size() >= 13 && l.compare(l.size() - 13, 13, " attached=yes") == 0) out.push_back(l);
    // A udev line ending in " empty" reports that nothing is there, so it does not count as a
    // leftover.
    for (const std::string& l : linesStartingWith(r.endState, "udev "))
        if (l.size() < 6 || l.compare(l.size() - 6, 6, " empty") != 0) out.push_back(l);
    // The fake module tools log their calls in order: what a load that
    // succeeds (the scenario lets the tool exit 0; by default it fails)
    // loaded stays loaded unless it was removed after.
    auto loads = [&r](const std::string& tool) {
        // The prefix would also match a tool whose name merely starts the same way, hence the
        // exact comparison of the first word below.
        const std::vector<std::string> lines = linesStartingWith(r.scenario, "tool " + tool);
        // Searches from the end, so when a scenario configures the same tool twice the later line
        // decides.
        for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
            std::istringstream words(l->substr(5));
            std::string name, word;
            words >> name;
            if (name != tool) continue;
            while (words >> word)
                if (word.compare(0, 5, "exit=") == 0) return word == "exit=0";
            return true;
        }
        return false;
    };
    // A set reports a module once however often it was loaded, and lists the modules in name
    // order.
    std::set<std::string> loaded;
    for (const std::string& l : linesStartingWith(r.endState, "tool ")) {
        std::istringstream words(l.substr(5));
        std::string tool, module;
        words >> tool >> module;
        if ((tool == "modprobe" || tool == "insmod") && module != "-r" && loads(tool)) loaded.insert(module);
        if (tool == "rmmod") loaded.erase(module);
        // For "modprobe -r NAME" the second word is the option, so the module name is read from
        // the third.
        if (tool == "modprobe" && module == "-r" && words >> module) loaded.erase(module);
    }
    for (const std::string& m : loaded) out.push_back("module " + m);
    if (DIR* tmp = ::opendir((r.workDir + "/tmp").c_str())) {
        while (const struct dirent* e = ::readdir(tmp))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                out.push_back(std::string("tmp ") + e->d_name);
        ::closedir(tmp);
    }
    return out;
}

}  // namespace simserver
