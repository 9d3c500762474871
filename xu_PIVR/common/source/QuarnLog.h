// The flash-store debug log "PIVR_DBG.log" in the working directory, written
// only while the marker file "lorpdebuglog" switched it on.
#pragma once

#include <cstdio>
#include <string>

#include "Logger.h"

/// The log's stream; null while it is closed (or could not be opened).
extern std::FILE* LogFile;
extern const char* const LogFilePath;
/// While true, logQuarnMsg writes and the transport writes its dumps.
extern bool bQuarnDebugLog;

/// Appends "[time] : file:line: text" and a line end, then flushes; nothing
/// while the log is off. file is the caller's source path; the log shows its
/// base name.
void logQuarnMsg(const char* file, unsigned int line, std::string text);
/// The same line naming site's source and line. A helper that logs for its
/// caller takes the caller's site (QUARN_SITE where it is called), so that
/// its lines name the line that asked for them.
void logQuarnMsg(const CLogSite& site, std::string text);

/// The text after the last "/", or the whole path when there is none.
std::string getFileName(const std::string& path);

/// Opens the log for appending (created when missing; a link or FIFO under
/// its name is refused and the log stays closed) and switches it on.
void openQuarnLog();
/// Closes the log and switches it off.
void closeQuarnLog();

/// A byte as two lower-case hexadecimal digits.
std::string hexByte(unsigned value);

/// Logs text with the calling file's kSource (its source name) and line.
#define QUARN_LOG(text) logQuarnMsg(kSource, __LINE__, (text))
/// The calling line's site under its file's kSource. __LINE__, unlike
/// CLogSite's default, names the line inside a QUARN_GUARDED body too.
#define QUARN_SITE CLogSite(kSource, __LINE__)
