/*
 * Keeps one process-wide debug log that stays silent until a file has been opened. Initialize
 * opens the file through os::openOwnFile; from then on both log overloads hand their text to
 * writeLine, which formats, writes and flushes one line. m_logFile and m_bInitialized change
 * together in Initialize and CloseHandle, so writeLine can use the stream without testing it,
 * provided it is reached through log.
 */
#include "Logger.h"

#include <unistd.h>

#include <ctime>
#include <iomanip>

#include "OsServices.h"

const std::string strEnableLogFileName = "lorpdebuglog";
const std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

CLogger::CLogger() : m_fileName("debug.log"), m_logFile(nullptr), m_bInitialized(false) {}

CLogger::~CLogger() {
    if (m_logFile != nullptr) std::fclose(m_logFile);
}

CLogger* CLogger::GetInstance() {
    if (m_ptrInstance == nullptr) m_ptrInstance = new CLogger();
    return m_ptrInstance;
}

bool CLogger::Initialize(std::string fileName) {
    // While a log is open, a further call succeeds without looking at its file name, so the first
    // opener decides where the lines go.
    if (m_bInitialized) return true;
    m_fileName = fileName;
    // The log lies in the package directory: a link planted under its name
    // must not make root empty another file.
    int fd = os::openOwnFile(m_fileName, false);
    m_logFile = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    // fdopen takes over the descriptor only when it succeeds; after a failure it still has to be
    // closed here.
    if (fd >= 0 && m_logFile == nullptr) ::close(fd);
    m_bInitialized = m_logFile != nullptr;
    return m_bInitialized;
}

void CLogger::writeLine(const char* file, unsigned int line, const std::string& message) {
    char stamp[80] = {0};
    time_t now = os::clock().now();
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);

    std::ostringstream text;
    text << stamp << ": " << std::setw(25) << getFileName(file != nullptr ? file : "") << ":" << std::setw(5) << line
         << ": " << message << "\n";
    const std::string out = text.str();
    // A line that cannot be written (a full disk) is lost; the run goes on.
    std::fseek(m_logFile, 0, SEEK_END);
    std::fwrite(out.data(), 1, out.size(), m_logFile);
    std::fflush(m_logFile);
    std::clearerr(m_logFile);
}

void CLogger::log(const char* file, unsigned int line, std::string message) {
    if (!m_bInitialized) return;
    writeLine(file, line, message);
}

void CLogger::log(const char* file, unsigned int line, std::ostringstream& message) {
    if (!m_bInitialized) return;
    writeLine(file, line, message.str());
    // str("") drops the text and clear() resets the state flags; the caller can reuse the stream
    // only after both.
    message.str("");
    message.clear();
}

std::string CLogger::getFileName(std::string path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CLogger::CloseHandle() {
    if (m_logFile == nullptr) return true;
    const bool closed = std::fclose(m_logFile) == 0;
    m_logFile = nullptr;
    // Lets a later Initialize open a log again, which empties a file of the same name.
    m_bInitialized = false;
    return closed;
}
