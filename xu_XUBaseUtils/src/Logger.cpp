#include "Logger.h"

#include <ctime>
#include <iomanip>

#include "OsServices.h"

const std::string strEnableLogFileName = "lorpdebuglog";
const std::string strBaseUtilsLogFileName = "baseutils.log";

CLogger* CLogger::m_ptrInstance = nullptr;

CLogger::CLogger() : m_fileName("debug.log"), m_bInitialized(false) {}

CLogger::~CLogger() { m_logFile.close(); }

CLogger* CLogger::GetInstance() {
    if (m_ptrInstance == nullptr) m_ptrInstance = new CLogger();
    return m_ptrInstance;
}

bool CLogger::Initialize(std::string fileName) {
    if (m_bInitialized) return true;
    m_fileName = fileName;
    m_logFile.clear();
    m_logFile.open(m_fileName.c_str(), std::ios::out | std::ios::trunc);
    m_bInitialized = m_logFile.is_open();
    return m_bInitialized;
}

void CLogger::writeLine(const char* file, unsigned int line, const std::string& message) {
    char stamp[80] = {0};
    time_t now = os::clock().now();
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        strftime(stamp, sizeof stamp, "[%Y-%m-%dT%H:%M:%S] ", &local);

    m_logFile.seekp(0, std::ios::end);
    m_logFile << stamp << ": " << std::setw(25) << getFileName(file != nullptr ? file : "") << ":"
              << std::setw(5) << line << ": " << message << "\n";
    m_logFile.flush();
    m_logFile.clear();
}

void CLogger::log(const char* file, unsigned int line, std::string message) {
    if (!m_bInitialized) return;
    writeLine(file, line, message);
}

void CLogger::log(const char* file, unsigned int line, std::ostringstream& message) {
    if (!m_bInitialized) return;
    writeLine(file, line, message.str());
    message.str("");
    message.clear();
}

std::string CLogger::getFileName(std::string path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CLogger::CloseHandle() {
    if (!m_logFile.is_open()) return true;
    m_logFile.close();
    m_bInitialized = false;
    return !m_logFile.fail();
}
