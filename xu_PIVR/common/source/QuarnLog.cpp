#include "QuarnLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "OsServices.h"

std::FILE* LogFile = nullptr;
const char* const LogFilePath = "PIVR_DBG.log";
bool bQuarnDebugLog = false;

void logQuarnMsg(const char* file, unsigned int line, std::string text) {
    if (!bQuarnDebugLog) return;
    char stamp[64] = "";
    time_t now = os::clock().now();
    struct tm local;
    // If the time cannot be converted, stamp stays empty and the line is still written without it.
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);
    if (LogFile == nullptr) return;
    const std::string name = getFileName(file != nullptr ? file : "");
    std::fprintf(LogFile, "%s: %s:%u: ", stamp, name.c_str(), line);
    std::fwrite(text.data(), 1, text.size(), LogFile);
    std::fputc('\n', LogFile);
    std::fflush(LogFile);
}

void logQuarnMsg(const CLogSite& site, std::string text) { logQuarnMsg(site.file, site.line, std::move(text)); }

void openQuarnLog() {
    const int fd = os::openOwnFile(LogFilePath, true);
    LogFile = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
    // When fdopen fails no stream owns the descriptor, so it has to be closed here; otherwise
    // fclose does it later.
    if (LogFile == nullptr && fd >= 0) ::close(fd);
    bQuarnDebugLog = true;
}

void closeQuarnLog() {
    if (LogFile != nullptr) std::fclose(LogFile);
    LogFile = nullptr;
    bQuarnDebugLog = false;
}

std::string getFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hexByte(unsigned value) {
    char text[8];
    // The mask keeps the low byte only: 0x1A5 gives "a5".
    std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
    return text;
}
