/*
 * Ties the library together for its callers: logging, the kernel-module check, the calling
 * thread's session and the requests sent on it. Initialize runs the module check before it opens a
 * session, and stores a given configuration as the application default first, because the session
 * copies that default while opening. Requests and Release go through TRQIPMISessionHandler to the
 * session of whichever thread calls.
 */
#include "TRQIPMIInterfaceImpl.h"

#include "CTRQIPMICommandData.h"
#include "DriverManager.h"
#include "TRQFile.h"
#include "TRQIPMILog.h"
#include "TRQIPMISessionHandler.h"

namespace {
TRQString utf8(const char* text) { return TRQString(text, TRQString::TRQ_ENCODING_UTF8); }
}

TRQIPMIInterfaceImpl::TRQIPMIInterfaceImpl() {}

TRQIPMIInterfaceImpl::~TRQIPMIInterfaceImpl() {
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::~TRQIPMIInterfaceImpl() Entering");
    TRQIPMISessionHandler::DestroyInstance();
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::~TRQIPMIInterfaceImpl() Leaving");
    // Comes last because the handler and its sessions write log lines while they are destroyed.
    TRQLogger::Terminate();
}

void TRQIPMIInterfaceImpl::InitializeTRQLogger() {
    // Without the marker file the logger is left uninitialised; the test is repeated at every
    // Initialize.
    if (!TRQFile(utf8("lorpdebuglog")).Exists()) return;
    TRQLoggingOptions options;
    options.SetApplicationName(utf8("TRQIPMILibrary"));
    options.SetNumberOfSupportedLevels(5);
    options.SetNumberOfLevelsToShowInUserLog(5);
    options.SetUserLogFile(TRQFile(utf8("trqipmi.log")));
    options.SetInternalLogFile(TRQFile(utf8("trqipmi_internal.log")));
    TRQLogger::Initialize(options);
}

unsigned TRQIPMIInterfaceImpl::Initialize(const _TRQIPMIConfiguration* configuration) {
    InitializeTRQLogger();
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Initialize() Entering");
    TRQIPMI_INFO("Started Logging for TRQIPMI Library");
    // The manager removes again, when it goes, what it had to load.
    DriverManager driverManager;
    unsigned result = driverManager.IsIPMIDriverAvailable();
    if (result == TRQIPMI_STATUS_SUCCESS) {
        TRQIPMISessionHandler* handler = TRQIPMISessionHandler::GetInstance();
        if (configuration != nullptr) handler->SetApplicationDefaultConfiguration(configuration);
        // Null is enough, as a given configuration already sits in the handler. A session that is
        // already open returns true without reading it, so changed defaults reach only sessions
        // opened later.
        result = handler->GetSession()->Initialize(nullptr) ? TRQIPMI_STATUS_SUCCESS
                                                             : TRQIPMI_STATUS_NO_SESSION;
    }
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Initialize() Leaving");
    return result;
}

unsigned TRQIPMIInterfaceImpl::Initialize(TRQString fileName) {
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Initialize(file) Entering");
    TRQIPMISessionHandler::GetInstance()->GetSession();
    // Must come before Initialize, which reads the configuration source. The name is shared, so it
    // also applies to sessions that other threads open later.
    TRQIPMISession::SetConfigurationFileName(fileName);
    // The cast selects the pointer overload; null leaves the application default as it is.
    unsigned result = Initialize(static_cast<const _TRQIPMIConfiguration*>(nullptr));
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Initialize(file) Leaving");
    return result;
}

unsigned TRQIPMIInterfaceImpl::IPMIRequest(_TRQIPMICommandData* record) {
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::IPMIRequest() Entering");
    // A length outside 2..255 would send bytes past the record.
    if (record == nullptr || record->RequestBufferLength < 2 ||
        record->RequestBufferLength > TRQIPMI_MAX_BUFFER_LENGTH) {
        TRQIPMI_INFO("Invalid parameter passed");
        return TRQIPMI_STATUS_NO_SESSION;
    }
    CTRQIPMICommandData command(record);
    // A thread that never called Initialize gets a new session here, and ProcessCommand then opens
    // it, without the kernel-module check.
    unsigned result = TRQIPMISessionHandler::GetInstance()->GetSession()->ProcessCommand(command);
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::IPMIRequest() Leaving");
    return result;
}

bool TRQIPMIInterfaceImpl::Release() {
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Release() Entering");
    // Sessions of other threads stay open until they release them or this object is destroyed.
    TRQIPMISessionHandler::GetInstance()->ReleaseSession();
    TRQIPMI_INFO("TRQIPMIInterfaceImpl::Release() Leaving");
    return true;
}
