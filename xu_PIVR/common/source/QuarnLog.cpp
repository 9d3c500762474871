#include "QuarnLog.h"

#include <cstdio>
#include <ctime>

#include "OsServices.h"

std::ofstream LogFile;
const char* const LogFilePath = "PIVR_DBG.log";
bool bQuarnDebugLog = false;

void logQuarnMsg(const char* file, unsigned int line, std::string text) {
    if (!bQuarnDebugLog) return;
    char stamp[64] = "";
    time_t now = os::clock().now();
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);
    LogFile << stamp << ": " << getFileName(file != nullptr ? file : "") << ":" << line << ": " << text << "\n";
    LogFile.flush();
}

std::string getFileName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
    return text;
}
