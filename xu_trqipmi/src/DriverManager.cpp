#include "DriverManager.h"

#include "OsServices.h"
#include "TRQIPMILog.h"

// Pieces of the command texts; fixed names only, nothing from outside.
const TRQString strLsmod("lsmod ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strPipe(" | ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strGrep("grep ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strModprobe("modprobe ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strRmmod("rmmod ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strDevNull(" > /dev/null 2>&1 ", TRQString::TRQ_ENCODING_UTF8);
const TRQString strMsgHndlr("ipmi_msghandler", TRQString::TRQ_ENCODING_UTF8);
const TRQString strDevIntf("ipmi_devintf", TRQString::TRQ_ENCODING_UTF8);
const TRQString strSI("ipmi_si", TRQString::TRQ_ENCODING_UTF8);

namespace {

const int kOSNameESX = 18;
const int kOSNameESXi = 19;
const unsigned kRemovePauseSeconds = 3;

// 0 means the command succeeded. A negative result turns into a large unsigned value and so still
// counts as failure.
unsigned runCommand(const TRQString& command) {
    return static_cast<unsigned>(os::shell().system(command.GetUTF8String()));
}

}  // namespace

DriverManager::DriverManager()
    : m_devIntfPresent(false),
      m_msgHandlerPresent(false),
      m_siPresent(false),
      m_available(false),
      m_loadAttempted(false) {}

DriverManager::~DriverManager() { ReleaseIPMIDriver(); }

bool DriverManager::isVMwareHost(bool esxiOnly) {
    m_environment.Initialize();
    int name = m_environment.GetOSName();
    return name == kOSNameESXi || (!esxiOnly && name == kOSNameESX);
}

unsigned DriverManager::IsIPMIDriverAvailable() {
    TRQIPMI_INFO("Entering DriverManager::IsIPMIDriverAvailable()");
    if (m_available) {
        TRQIPMI_INFO("Leaving DriverManager::IsIPMIDriverAvailable()");
        return 0;
    }
    // Returns 0 without setting m_available, so the host check runs again on the next call.
    if (isVMwareHost(false)) {
        TRQIPMI_INFO("Detected the system as ESX and hence blacklisting the checks for loading the driver on Linux Operating System");
        TRQIPMI_INFO("Leaving DriverManager::IsIPMIDriverAvailable()");
        return 0;
    }
    struct {
        const TRQString& module;
        bool& present;
    } modules[] = {{strMsgHndlr, m_msgHandlerPresent},
                   {strDevIntf, m_devIntfPresent},
                   {strSI, m_siPresent}};
    for (auto& m : modules) {
        if (IsDriverAvailable(m.module) == 0) {
            m.present = true;
            TRQIPMI_INFO("Driver %s is loaded", m.module.GetUTF8String().c_str());
        }
    }
    unsigned result = 0;
    if (m_msgHandlerPresent && m_devIntfPresent && m_siPresent) {
        m_available = true;
    } else if (!LoadIPMIDriver()) {
        m_available = true;
    } else {
        result = 1;
    }
    TRQIPMI_INFO("Leaving DriverManager::IsIPMIDriverAvailable()");
    return result;
}

// True means failure, and it takes three failed loads to get there. With two modules present and
// the third failing to load, failed is 1 and the result is false, which the caller takes as
// available.
bool DriverManager::LoadIPMIDriver() {
    TRQIPMI_INFO("Entering DriverManager::LoadIPMIDriver()");
    // Set before the first attempt, so a load that fails partway is still undone by the release.
    m_loadAttempted = true;
    int failed = 0;
    if (!m_msgHandlerPresent && LoadDriver(strMsgHndlr) != 0) ++failed;
    if (!m_devIntfPresent && LoadDriver(strDevIntf) != 0) ++failed;
    if (!m_siPresent && LoadDriver(strSI) != 0) ++failed;
    TRQIPMI_INFO("Leaving DriverManager::LoadIPMIDriver()");
    return failed == 3;
}

unsigned DriverManager::ReleaseIPMIDriver() {
    TRQIPMI_INFO("Entering DriverManager::ReleaseIPMIDriver()");
    if (!m_loadAttempted || isVMwareHost(true)) {
        TRQIPMI_INFO("Leaving DriverManager::ReleaseIPMIDriver()");
        return 0;
    }
    // Reverse of the load order; what was there before is never removed.
    const struct {
        const TRQString& module;
        bool present;
    } modules[] = {{strSI, m_siPresent},
                   {strDevIntf, m_devIntfPresent},
                   {strMsgHndlr, m_msgHandlerPresent}};
    // rmmod refuses a module that another one still uses, so ipmi_msghandler, which the other two
    // depend on, has to come last.
    for (const auto& m : modules) {
        // An absent module whose load failed is tried too; the status of its rmmod is ignored.
        if (m.present) continue;
        ReleaseDriver(m.module);
        TRQIPMI_INFO("Unloaded IPMI driver %s since it is already loaded", m.module.GetUTF8String().c_str());
    }
    // With this cleared, the destructor's call after an explicit release returns early instead of
    // running rmmod a second time.
    m_loadAttempted = false;
    m_available = false;
    m_msgHandlerPresent = false;
    m_devIntfPresent = false;
    m_siPresent = false;
    TRQIPMI_INFO("Leaving DriverManager::ReleaseIPMIDriver()");
    return 0;
}

unsigned DriverManager::IsDriverAvailable(TRQString module) {
    TRQIPMI_INFO("Entering DriverManager::IsDriverAvailable() %s", module.GetUTF8String().c_str());
    // For ipmi_si this gives "lsmod  | grep ipmi_si > /dev/null 2>&1 ". The shell returns the
    // status of the last command in the pipe, so 0 means grep found the name.
    TRQString command(strLsmod + strPipe + strGrep + module + strDevNull);
    unsigned status = runCommand(command);
    TRQIPMI_INFO("Command %s, Exit code : %d", command.GetUTF8String().c_str(), static_cast<int>(status));
    return status;
}

unsigned DriverManager::LoadDriver(TRQString module) {
    TRQIPMI_INFO("Entering DriverManager::LoadDriver() %s ", module.GetUTF8String().c_str());
    TRQString command(strModprobe + module + strDevNull);
    unsigned status = runCommand(command);
    TRQIPMI_INFO("Command : %s, exit code : %d", command.GetUTF8String().c_str(), static_cast<int>(status));
    return status;
}

unsigned DriverManager::ReleaseDriver(TRQString module) {
    TRQIPMI_INFO("Entering DriverManager::ReleaseDriver() %s ", module.GetUTF8String().c_str());
    // The pause comes before each rmmod, so releasing all three modules asks for 9 seconds of
    // sleep in total.
    os::clock().sleepSeconds(kRemovePauseSeconds);
    TRQString command(strRmmod + module + strDevNull);
    unsigned status = runCommand(command);
    TRQIPMI_INFO("Releasing driver, command : %s, Exit code : %d\n", command.GetUTF8String().c_str(),
                 static_cast<int>(status));
    return status;
}
