/*
 * Gives tests throwaway directories, child processes and a reader for the debug log. runInChild
 * forks, fixes the clock and time zone and runs a body; logOf builds on it to return the log the
 * body wrote, and logLines splits such text into source name, line and message. runProgram
 * executes a separate program instead and catches its output in files. What a child did comes back
 * to the parent as an exit code and files, since its memory is its own.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <glob.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Logger.h"
#include "OsServices.h"
#include "PlatformFakes.h"

namespace testsupport {

// Must agree with the fields set in logStampTime, which the child's clock starts from.
const char* const kLogStamp = "[2024-03-05T06:07:08] ";

namespace {

// kLogStamp's time.
time_t logStampTime() {
    struct tm when = {};
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 6;
    when.tm_min = 7;
    when.tm_sec = 8;
    // timegm reads the fields as UTC, so the parent's time zone does not shift the result.
    return timegm(&when);
}

std::string currentDir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) != nullptr ? buf : "/";
}

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/xubase-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern then holds the
    // real name.
    if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir() {
    // A test may have taken the owner's rights away from the directory.
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ignored);
    std::string command = "rm -rf " + os::shellQuote(m_path);
    if (std::system(command.c_str()) != 0) std::perror("rm -rf");
}

std::string ScratchDir::file(const std::string& name) const { return m_path + "/" + name; }

void ScratchDir::write(const std::string& name, const std::string& content) const {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path(), ignored);
    std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream text;
    // A missing or empty file inserts nothing, and both read as "".
    text << in.rdbuf();
    return text.str();
}

bool ScratchDir::exists(const std::string& name) const {
    struct stat st;
    return stat(file(name).c_str(), &st) == 0;
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        found.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting lets tests compare whole lists.
    std::sort(found.begin(), found.end());
    return found;
}

// The old directory is taken before the change. If chdir throws, the destructor does not run, and
// nothing needs restoring.
WorkingDir::WorkingDir(const std::string& dir) : m_previous(currentDir()) {
    if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

WorkingDir::~WorkingDir() {
    if (chdir(m_previous.c_str()) != 0) std::perror("chdir back");
}

int runInChild(const std::string& dir, const std::function<void()>& body) {
    // Text still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // Being static, the clock outlives this block's scope for as long as the service may point
        // at it.
        static FakeClock clock(logStampTime());
        setenv("TZ", "UTC", 1);
        tzset();
        os::setClock(&clock);
        int code = chdir(dir.c_str()) == 0 ? 0 : 99;
        if (code == 0) body();
        // _exit skips stdio flushing along with the exit handlers inherited from the test program,
        // so the buffers are flushed by hand.
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    // A child killed by a signal has no exit code and gives -1, as a failed fork does.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void require(bool ok, int code) {
    // Ends the process from any call depth without unwinding, and runInChild returns the code to
    // the parent.
    if (!ok) _exit(code);
}

std::string logOf(const std::function<void()>& body) {
    ScratchDir dir;
    int code = runInChild(dir.path(), [&body] {
        // The relative name lands in the scratch directory because runInChild has already changed
        // into it.
        if (!CLogger::GetInstance()->Initialize("test.log")) _exit(98);
        body();
    });
    if (code != 0) return "<child failed>";
    return dir.read("test.log");
}

ProgramRun runProgram(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& environment) {
    // Output goes to files outside dir, so dir shows only what the program left.
    ScratchDir io;
    const std::string outPath = io.file("stdout"), errPath = io.file("stderr");
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers borrow from words, which must stay unchanged until execv has used them.
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);

    ProgramRun run;
    pid_t child = fork();
    if (child == 0) {
        // Both files are opened before chdir, so a relative TMPDIR still leads to them.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        // Set after the fork, so the test process keeps its own environment.
        for (const auto& entry : environment) setenv(entry.first.c_str(), entry.second.c_str(), 1);
        execv(argv[0], argv.data());
        // Reached only when execv fails; 127 tells that apart from 126 for a failed setup.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = io.read("stdout");
    run.err = io.read("stderr");
    return run;
}

bool hostHasNvmeControllers() {
    glob_t found;
    const bool any = ::glob("/dev/nvme[0-9]*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

std::vector<LogLine> logLines(const std::string& log) {
    // "[time stamp] : " + base name in 25 columns + ":" + line in 5 columns + ": " + message
    std::vector<LogLine> out;
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        // With a stamp like kLogStamp's, "]" is at 20, the name column starts at 24, its colon is
        // at 49 and the message begins at 57.
        const size_t stamp = text.find("] : ");
        if (text.empty() || text[0] != '[' || stamp == std::string::npos) continue;
        const size_t nameEnd = text.find(':', stamp + 4);
        const size_t lineEnd = nameEnd == std::string::npos ? nameEnd : text.find(": ", nameEnd + 1);
        if (lineEnd == std::string::npos) continue;
        LogLine l;
        l.file = text.substr(stamp + 4, nameEnd - stamp - 4);
        // Drops the padding before the name; a name of blanks only becomes empty.
        l.file.erase(0, l.file.find_first_not_of(' '));
        // strtoul skips the padding and stops at the colon after the number.
        l.line = static_cast<unsigned>(std::strtoul(text.c_str() + nameEnd + 1, nullptr, 10));
        l.message = text.substr(lineEnd + 2);
        out.push_back(l);
    }
    return out;
}

std::string sourceLine(const std::string& file, unsigned line) {
    for (const char* folder : {"xu_NVM_ePCISSD/src", "xu_XUBaseUtils/src", "xu_Storlib_API/src", "trqbase",
                               "xu_trqipmi/src"}) {
        std::ifstream in(std::string(NVME_SOURCE_DIR) + "/" + folder + "/" + file);
        if (!in) continue;
        std::string text;
        for (unsigned n = 1; std::getline(in, text); ++n)
            if (n == line) return text;
        // The first folder holding the file decides, even when the file has fewer lines than asked
        // for.
        return std::string();
    }
    return std::string();
}

}  // namespace testsupport
