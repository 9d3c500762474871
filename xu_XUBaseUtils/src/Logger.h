// The run driver's debug log: one time-stamped line per call, written only
// once something has opened the file.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

/// Marker file in the working directory that switches the debug logs on.
extern const std::string strEnableLogFileName;
/// Log name the package description reader opens when the marker exists.
extern const std::string strBaseUtilsLogFileName;

/// The source file and line a log line names. As a defaulted last parameter
/// (`CLogSite site = CLogSite()`) of a helper that logs for its caller, it
/// holds the caller's file and line, which the line must show.
struct CLogSite {
    explicit CLogSite(const char* sourceFile = __builtin_FILE(), unsigned int sourceLine = __builtin_LINE())
        : file(sourceFile), line(sourceLine) {}
    const char* file;
    unsigned int line;
};

class CLogger {
public:
    /// The one instance, created on first use and never destroyed.
    static CLogger* GetInstance();

    /// Opens (and empties) the log file unless one is open already; true when
    /// a log is open afterwards. A link or FIFO under the name is refused.
    bool Initialize(std::string fileName);

    /// Writes one line while the log is open.
    void log(const char* file, unsigned int line, std::string message);
    /// Writes the stream's text as one line, then empties the stream; leaves
    /// the stream alone while the log is closed.
    void log(const char* file, unsigned int line, std::ostringstream& message);
    /// Writes one line naming the site's file and line.
    void log(const CLogSite& site, std::string message) { log(site.file, site.line, std::move(message)); }

    /// The part of a path after its last "/".
    std::string getFileName(std::string path);

    /// Closes the file; true when it closed cleanly or was not open.
    bool CloseHandle();

    bool isInitialized() const { return m_bInitialized; }

private:
    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    void writeLine(const char* file, unsigned int line, const std::string& message);

    static CLogger* m_ptrInstance;
    std::string m_fileName;
    std::FILE* m_logFile;
    bool m_bInitialized;
};

/// Logs one line through the debug log with the caller's file and line.
#define LORP_LOG(msg) CLogger::GetInstance()->log(__FILE__, __LINE__, (msg))
