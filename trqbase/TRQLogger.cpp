/*
 * Writes log lines to two stdio streams held in static members, with one lock around their use.
 * Initialize opens the streams and stores the options, Log formats a line into them, and Terminate
 * closes them, after which Initialize can open them again. Log drops its line unless both streams
 * are open, so Initialize must come first with a non-zero user level count. The lock is taken and
 * released by hand, so a return between the two has to unlock it.
 */
#include "TRQLogger.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "OsServices.h"
#include "TRQTime.h"

namespace {

// Indexed by the level value, so the order must follow TRQLogLevelEnum: level 3 gives WARN.
const char* const kLevelNames[] = {"NONE", "FATAL", "ERROR", "WARN", "INFO", "TRACE", "DEBUG"};

FILE* openLog(const TRQFile& file) {
    const std::string path = file.GetPath().GetUTF8String();
    // The logs lie in the package directory: a link planted under their
    // name is refused, not followed.
    const bool exists = file.Exists();
    int fd = os::openOwnFile(path, exists);
    FILE* stream = fd >= 0 ? ::fdopen(fd, exists ? "a" : "w") : nullptr;
    // A failed fdopen leaves the descriptor with this function, which has to close it; after
    // success fclose on the stream closes both.
    if (fd >= 0 && stream == nullptr) ::close(fd);
    if (stream == nullptr) std::fprintf(stderr, "Error in %s opening user log file: %s\n", "Initialize", path.c_str());
    return stream;
}

struct LinePrefix {
    std::string application, level, date, time, function, file;
    long long line;
};

// args is read through a copy, so the caller can pass the same list again for the second log. The
// closing newline is decided by the format alone, not by the text an argument brings in.
void writeLine(FILE* out, const char* prefixFormat, const LinePrefix& p, const char* format, va_list args) {
    std::fprintf(out, prefixFormat, p.application.c_str(), p.level.c_str(), p.date.c_str(), p.time.c_str(),
                 p.function.c_str(), p.file.c_str(), p.line);
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(out, format, copy);
    va_end(copy);
    const size_t length = std::strlen(format);
    if (length == 0 || format[length - 1] != '\n') std::fputc('\n', out);
}

}  // namespace

TRQLoggingOptions::TRQLoggingOptions() : mNumberOfSupportedLevels(0), mNumberOfLevelsToShowInUserLog(0) {}

bool TRQLoggingOptions::SetApplicationName(const TRQString& name) {
    mApplicationName = name;
    return true;
}

bool TRQLoggingOptions::SetNumberOfSupportedLevels(int levels) {
    mNumberOfSupportedLevels = levels;
    return true;
}

bool TRQLoggingOptions::SetNumberOfLevelsToShowInUserLog(int levels) {
    mNumberOfLevelsToShowInUserLog = levels;
    return true;
}

bool TRQLoggingOptions::SetUserLogFile(const TRQFile& file) {
    mUserLogFile = file;
    return true;
}

bool TRQLoggingOptions::SetInternalLogFile(const TRQFile& file) {
    mInternalLogFile = file;
    return true;
}

TRQLoggingOptions TRQLogger::mOptions;
FILE* TRQLogger::mInternalLogFile = nullptr;
FILE* TRQLogger::mUserLogFile = nullptr;

TRQLock* TRQLogger::GetLockObject() {
    static TRQLock* const loggerLock = new TRQLock();
    return loggerLock;
}

// A stream already open is kept even if options names another file, yet the options are replaced,
// also when an open failed. A later call therefore tries just the stream that is still null.
bool TRQLogger::Initialize(const TRQLoggingOptions& options) {
    TRQLock* lock = GetLockObject();
    bool failed = false;
    lock->Lock();
    if (mInternalLogFile == nullptr) {
        mInternalLogFile = openLog(options.GetInternalLogFile());
        failed = mInternalLogFile == nullptr;
    }
    if (mUserLogFile == nullptr && options.NumberOfLevelsToShowInUserLog() != 0) {
        mUserLogFile = openLog(options.GetUserLogFile());
        failed = failed || mUserLogFile == nullptr;
    }
    mOptions = options;
    lock->Unlock();
    return !failed;
}

void TRQLogger::Log(const TRQString& function, const TRQString& file, long long line, int level, const char* format,
                    ...) {
    // Checked before the value indexes kLevelNames.
    if (level < TRQ_LOG_NONE || level > TRQ_LOG_DEBUG) return;
    if (format == nullptr) format = "";
    TRQLock* lock = GetLockObject();
    // The lock is not recursive, so nothing called before Unlock may log.
    lock->Lock();
    if (mInternalLogFile == nullptr || mUserLogFile == nullptr) {
        lock->Unlock();
        return;
    }
    const TRQTime now = TRQTime::CurrentTime();
    TRQString date, time;
    now.DateToString(date, true);
    now.TimeToString(time);
    const LinePrefix prefix = {mOptions.GetApplicationName().GetUTF8String(),
                               kLevelNames[level],
                               date.GetUTF8String(),
                               time.GetUTF8String(),
                               function.GetUTF8String(),
                               file.GetUTF8String(),
                               line};
    va_list args;
    va_start(args, format);
    writeLine(mInternalLogFile, "%s %-5s : %s %s %-40s() %-30s:%3lld ", prefix, format, args);
    // n = 5 selects only TRACE lines; any other n the levels up to n except TRACE.
    const int shown = mOptions.NumberOfLevelsToShowInUserLog();
    // With shown at 3, levels 0 to 3 pass; with 6, level 6 passes and 5 does not; with 5, level 4
    // fails because just one side of the comparison is TRACE.
    if (shown != 0 && level <= shown && (level == TRQ_LOG_TRACE) == (shown == TRQ_LOG_TRACE))
        writeLine(level == TRQ_LOG_TRACE ? stderr : mUserLogFile, "%s %-5s : %s %s %-40s() %-30s:%lld ", prefix,
                  format, args);
    va_end(args);
    lock->Unlock();
}

bool TRQLogger::Terminate() {
    TRQLock* lock = GetLockObject();
    lock->Lock();
    if (mUserLogFile != nullptr && mUserLogFile != stderr) std::fclose(mUserLogFile);
    // Null marks the stream as closed: Log then returns early and Initialize opens it anew.
    mUserLogFile = nullptr;
    if (mInternalLogFile != nullptr) std::fclose(mInternalLogFile);
    mInternalLogFile = nullptr;
    lock->Unlock();
    return true;
}
