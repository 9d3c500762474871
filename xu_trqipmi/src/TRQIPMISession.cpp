/*
 * Runs one thread's requests on a command processor that the session owns, with retry settings put
 * together when it opens. Initialize creates the processor, copies the application defaults and
 * lets the shared configuration source override them. ProcessCommand opens the session on demand,
 * lends its settings to the record and passes the record on. The configuration source is static
 * and shared by the sessions, while processor and settings belong to one session until Release or
 * the destructor frees them.
 */
#include "TRQIPMISession.h"

#include "IPMICommandProcessorCreator.h"
#include "TRQIPMILog.h"
#include "TRQIPMISessionHandler.h"

#include <atomic>

TRQIPMIXMLConfig TRQIPMISession::mIPMIXMLConfig(TRQString("TRQIPMIConfig.xml", TRQString::TRQ_ENCODING_UTF8));

namespace {
// Null stands for the built-in mIPMIXMLConfig, so no pointer to that object has to be stored at
// start-up.
std::atomic<ITRQIPMIConfiguration*> gConfigurationSource{nullptr};
}

ITRQIPMIConfiguration& TRQIPMISession::configurationSource() {
    ITRQIPMIConfiguration* source = gConfigurationSource.load();
    return source != nullptr ? *source : mIPMIXMLConfig;
}

ITRQIPMIConfiguration* TRQIPMISession::setConfigurationSource(ITRQIPMIConfiguration* source) {
    ITRQIPMIConfiguration* previous = gConfigurationSource.exchange(source);
    // A null previous value is reported as the built-in source, so the result can be handed back
    // later to restore it. Neither source is deleted here.
    return previous != nullptr ? previous : &mIPMIXMLConfig;
}

TRQIPMISession::TRQIPMISession()
    : m_pProcessor(nullptr),
      m_bInitialized(false),
      m_bConfiguredFromFile(false),
      m_pConfiguration(new _TRQIPMIConfiguration()) {
    TRQIPMI_INFO("TRQIPMISession::TRQIPMISession() Entering");
    TRQIPMI_INFO("TRQIPMISession::TRQIPMISession() Leaving");
}

TRQIPMISession::~TRQIPMISession() {
    TRQIPMI_INFO("TRQIPMISession::~TRQIPMISession() Entering");
    // A session that was never released still owns its device handle.
    delete m_pProcessor;
    delete m_pConfiguration;
    TRQIPMI_INFO("TRQIPMISession::~TRQIPMISession() Leaving");
}

void TRQIPMISession::SetConfigurationFileName(TRQString name) {
    configurationSource().SetConfigurationFileName(name);
}

bool TRQIPMISession::Initialize(const _TRQIPMIConfiguration* configuration) {
    TRQIPMI_INFO("TRQIPMISession::Initialize() Entering");
    // The argument is ignored once the session is open.
    if (m_bInitialized) {
        TRQIPMI_INFO("TRQIPMISession::Initialize() Leaving");
        return true;
    }
    m_pProcessor = IPMICommandProcessorCreator::Create();
    // m_bInitialized stays false, so the next ProcessCommand tries to open the device again.
    if (m_pProcessor == nullptr) return false;

    const _TRQIPMIConfiguration* defaults =
        TRQIPMISessionHandler::GetInstance()->GetApplicationDefaultConfiguration();
    // Defaults go in first, so a key absent from the file keeps its default. PollingByte and
    // PollingStatus are not copied and keep the zeros from the constructor.
    m_pConfiguration->PollingInterval = defaults->PollingInterval;
    m_pConfiguration->PollingCount = defaults->PollingCount;
    m_pConfiguration->RetryCount = defaults->RetryCount;
    m_pConfiguration->RetryInterval = defaults->RetryInterval;

    if (configurationSource().Initialize()) {
        InitializeFromFile();
    } else {
        TRQIPMI_INFO("Config couldn't be initialized from configuration file");
        m_bConfiguredFromFile = false;
        // Used only when the source is not ready; it then replaces all six fields, including the
        // defaults just copied.
        if (configuration != nullptr) *m_pConfiguration = *configuration;
    }
    m_bInitialized = true;
    TRQIPMI_INFO("TRQIPMISession::Initialize() Leaving");
    return true;
}

bool TRQIPMISession::InitializeFromFile() {
    TRQIPMI_INFO("TRQIPMISession::InitializeFromFile() Entering");
    // Each entry refers directly to a settings field, so the loop writes straight into
    // m_pConfiguration. A source giving only RetryCount = 3 changes that field and leaves the
    // other three at their defaults.
    const struct {
        const char* key;
        uint32_t& field;
    } keys[] = {{"RetryCount", m_pConfiguration->RetryCount},
                {"PollingInterval", m_pConfiguration->PollingInterval},
                {"PollingCount", m_pConfiguration->PollingCount},
                {"RetryInterval", m_pConfiguration->RetryInterval}};
    for (const auto& k : keys) {
        int value = 0;
        if (!configurationSource().GetConfigInt(TRQString(k.key, TRQString::TRQ_ENCODING_UTF8), &value))
            continue;
        // The fields are unsigned: -1 would mean about four billion retries
        // or milliseconds.
        if (value < 0) {
            TRQIPMI_ERROR("Negative value %d of %s ignored, keeping %u", value, k.key,
                          static_cast<unsigned>(k.field));
            continue;
        }
        k.field = static_cast<uint32_t>(value);
    }
    // Set even if no key was found; from then on ProcessCommand prefers the session's settings to
    // the record's own.
    m_bConfiguredFromFile = true;
    TRQIPMI_INFO("TRQIPMISession::InitializeFromFile() Leaving");
    return true;
}

unsigned TRQIPMISession::ProcessCommand(CTRQIPMICommandData& command) {
    TRQIPMI_INFO("TRQIPMISession::ProcessCommand() Entering");
    // The result needs no check: after a failed open m_pProcessor is null, which is handled below.
    if (!m_bInitialized) Initialize(nullptr);

    // The session's configuration is lent to the record for this request
    // only: the caller's pointer is put back, so a record kept after the
    // session ends never names freed memory.
    _TRQIPMIConfiguration* callers = command.GetConfigurationData();
    // The record's own configuration counts only when it has one and the source was not ready at
    // opening.
    if (m_bConfiguredFromFile || callers == nullptr) command.SetConfigurationData(m_pConfiguration);

    unsigned result = TRQIPMI_STATUS_NO_SESSION;
    if (m_pProcessor != nullptr)
        result = m_pProcessor->ExecuteCommand(command);
    else
        TRQIPMI_ERROR("No IPMI device open for this session, request not sent");
    // Reached with or without a processor, so the lent pointer is taken back on both paths.
    command.SetConfigurationData(callers);
    TRQIPMI_INFO("TRQIPMISession::ProcessCommand() Leaving");
    return result;
}

// A released session cannot be opened again, because Initialize writes through m_pConfiguration,
// which is null afterwards. ReleaseSession therefore removes it from the table first and deletes
// it right after.
bool TRQIPMISession::Release() {
    TRQIPMI_INFO("TRQIPMISession::Release() Entering");
    delete m_pProcessor;
    // Nulling both pointers turns the destructor's deletes into no-ops.
    m_pProcessor = nullptr;
    delete m_pConfiguration;
    m_pConfiguration = nullptr;
    m_bInitialized = false;
    TRQIPMI_INFO("TRQIPMISession::Release() Leaving");
    return true;
}
