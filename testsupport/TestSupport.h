// Scratch directories and child processes for tests that touch the working
// directory or the process-wide debug log.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

/// A fresh directory under the system temp dir, removed with its content.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return m_path; }
    /// path() + "/" + name.
    std::string file(const std::string& name) const;
    /// Writes a file below the directory, its parent directories made.
    void write(const std::string& name, const std::string& content) const;
    /// The whole file; empty when it cannot be read.
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    /// The names in the directory, sorted.
    std::vector<std::string> names() const;

private:
    std::string m_path;
};

/// Makes a directory the working directory until destroyed.
class WorkingDir {
public:
    explicit WorkingDir(const std::string& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

private:
    std::string m_previous;
};

/// A fresh scratch directory, the working directory until destroyed.
class ScratchWorkingDir : public ScratchDir {
private:
    WorkingDir m_cwd{path()};
};

/// Runs body in a forked child whose working directory is dir, so that
/// process-wide state (the debug log, libxml2 settings) stays out of the
/// test process. The child's clock is fixed (see kLogStamp, in UTC).
/// Returns the child's exit code: 0 when body returned.
int runInChild(const std::string& dir, const std::function<void()>& body);

/// Inside a child: ends it with `code` when a check fails.
void require(bool ok, int code);

/// Runs body in a child with the debug log opened as "test.log" in a
/// scratch directory; returns the log's text ("<child failed>" when the
/// child did not end normally).
std::string logOf(const std::function<void()>& body);

/// The log time stamp of the child's clock: 2024-03-05 06:07:08 UTC.
extern const char* const kLogStamp;

/// What a program run by runProgram printed and how it ended.
struct ProgramRun {
    int exitCode = -1;  ///< -1 when it did not end normally
    std::string out;
    std::string err;
};

/// Runs program (argv[0], taken after the change into dir) with args in the
/// working directory dir, with the extra environment entries, and collects
/// its standard output and error.
ProgramRun runProgram(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& environment = {});

/// One line of the debug log as it names its source: the file's base name,
/// the line, and the message after them.
struct LogLine {
    std::string file;
    unsigned line = 0;
    std::string message;
};

/// The lines of a debug log text (lines of another layout are left out).
std::vector<LogLine> logLines(const std::string& log);

/// Line `line` (from 1) of the program's source file of that base name,
/// looked for in the source folders; empty when there is none.
std::string sourceLine(const std::string& file, unsigned line);

/// True when this machine has NVMe controller nodes: the tests that run the
/// real program on the host itself are for machines without drives.
bool hostHasNvmeControllers();

}  // namespace testsupport
