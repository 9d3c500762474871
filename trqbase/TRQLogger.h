// The log of the TRQ base types and the IPMI library: an internal log that
// receives every line and a user log that receives the lines its level
// test selects, all writing serialised by one lock.
#pragma once

#include <cstdio>

#include "TRQFile.h"
#include "TRQLock.h"
#include "TRQString.h"

/// Log levels, written as names of at most five letters.
enum TRQLogLevelEnum {
    TRQ_LOG_NONE = 0,
    TRQ_LOG_FATAL = 1,
    TRQ_LOG_ERROR = 2,
    TRQ_LOG_WARN = 3,
    TRQ_LOG_INFO = 4,
    TRQ_LOG_TRACE = 5,
    TRQ_LOG_DEBUG = 6,
};

/// Settings TRQLogger::Initialize takes.
class TRQLoggingOptions {
public:
    TRQLoggingOptions();

    TRQString GetApplicationName() const { return mApplicationName; }
    bool SetApplicationName(const TRQString& name);
    int NumberOfSupportedLevels() const { return mNumberOfSupportedLevels; }
    bool SetNumberOfSupportedLevels(int levels);
    /// 0: no user log is opened (and so nothing is logged at all).
    int NumberOfLevelsToShowInUserLog() const { return mNumberOfLevelsToShowInUserLog; }
    bool SetNumberOfLevelsToShowInUserLog(int levels);
    TRQFile GetUserLogFile() const { return mUserLogFile; }
    bool SetUserLogFile(const TRQFile& file);
    TRQFile GetInternalLogFile() const { return mInternalLogFile; }
    bool SetInternalLogFile(const TRQFile& file);

private:
    TRQString mApplicationName;
    int mNumberOfSupportedLevels;
    int mNumberOfLevelsToShowInUserLog;
    TRQFile mUserLogFile;
    TRQFile mInternalLogFile;
};

class TRQLogger {
public:
    /// Opens the log files not open yet (appending to existing ones) and
    /// adopts options; false when a file failed to open in this call.
    static bool Initialize(const TRQLoggingOptions& options);
    /// Writes one line "<application> <LEVEL> : <m/d/yyyy> <hh:mmAM> <function>() <file>:<line> <message>"
    /// to the internal log, and to the user log (TRACE: standard error) when
    /// the level passes the user-log test; nothing unless both logs are open.
    static void Log(const TRQString& function, const TRQString& file, long long line, int level, const char* format,
                    ...) __attribute__((format(printf, 5, 6)));
    /// Closes both logs; true.
    static bool Terminate();
    /// The logger's lock, created on first use and kept until exit.
    static TRQLock* GetLockObject();

private:
    static TRQLoggingOptions mOptions;
    static FILE* mInternalLogFile;
    static FILE* mUserLogFile;
};

/// Logs one line with the calling function, source file and line.
#define TRQLOG(level, ...)                                                                     \
    TRQLogger::Log(TRQString(__FUNCTION__, TRQString::TRQ_ENCODING_UTF8),                      \
                   TRQString(__FILE__, TRQString::TRQ_ENCODING_UTF8), __LINE__, (level), __VA_ARGS__)
