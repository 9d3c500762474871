/*
 * Keeps one session per thread in a map keyed by thread id, inside a single instance created on
 * demand. One lock guards creation and destruction of the instance as well as lookups, insertions
 * and removals in the map; the sessions themselves are used outside it, each by its own thread.
 * DestroyInstance deletes the remaining sessions, so no thread may still be using one by then.
 */
#include "TRQIPMISessionHandler.h"

#include "TRQIPMILog.h"

#include <pthread.h>

namespace {

// Holds the lock for a scope, so that early returns and exceptions release it too.
class LockGuard {
public:
    explicit LockGuard(TRQLock* lock) : m_lock(lock) { m_lock->Lock(); }
    ~LockGuard() { m_lock->Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    TRQLock* m_lock;
};

}  // namespace

std::atomic<TRQIPMISessionHandler*> TRQIPMISessionHandler::mIPMISessionHandlerInstance{nullptr};

TRQLock* TRQIPMISessionHandler::GetLockObject() {
    // Initialisation of a local static is thread-safe since C++11. The lock is never deleted, so
    // it remains usable during static destruction.
    static TRQLock* sessionHandlerLock = new TRQLock();
    return sessionHandlerLock;
}

TRQIPMISessionHandler* TRQIPMISessionHandler::GetInstance() {
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object, without taking the lock.
    TRQIPMISessionHandler* instance = mIPMISessionHandlerInstance.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    LockGuard guard(GetLockObject());
    // Another thread may have created the instance while this one waited. The lock already orders
    // this load, so relaxed is enough.
    instance = mIPMISessionHandlerInstance.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        instance = new TRQIPMISessionHandler();
        mIPMISessionHandlerInstance.store(instance, std::memory_order_release);
    }
    return instance;
}

void TRQIPMISessionHandler::DestroyInstance() {
    LockGuard guard(GetLockObject());
    TRQIPMISessionHandler* instance = mIPMISessionHandlerInstance.load(std::memory_order_relaxed);
    if (instance != nullptr) {
        // Cleared before the delete, so GetInstance cannot hand out an object under destruction; a
        // later call builds a new one with the initial defaults. The lock is held throughout, as
        // Cleanup requires.
        mIPMISessionHandlerInstance.store(nullptr, std::memory_order_release);
        delete instance;
    }
}

// In field order: polling interval 60, polling count 5, retry count 5, retry interval 50 ms,
// polling byte and status 0.
TRQIPMISessionHandler::TRQIPMISessionHandler() : m_defaultConfiguration{60, 5, 5, 50, 0, 0} {
    TRQIPMI_INFO("TRQIPMISessionHandler::TRQIPMISessionHandler() Entering");
    TRQIPMI_INFO("TRQIPMISessionHandler::TRQIPMISessionHandler() Leaving");
}

TRQIPMISessionHandler::~TRQIPMISessionHandler() {
    TRQIPMI_INFO("TRQIPMISessionHandler::~TRQIPMISessionHandler() Entering");
    Cleanup();
    TRQIPMI_INFO("TRQIPMISessionHandler::~TRQIPMISessionHandler() Leaving");
}

uint64_t TRQIPMISessionHandler::GetSessionID() {
    // The system may reuse the id of a finished thread. A thread should call ReleaseSession before
    // it ends, or a later one with the same id takes over its session.
    return static_cast<uint64_t>(pthread_self());
}

TRQIPMISession* TRQIPMISessionHandler::GetSession() {
    TRQIPMI_INFO("TRQIPMISessionHandler::GetSession() Entering");
    uint64_t id = GetSessionID();
    TRQIPMISession* session;
    {
        LockGuard guard(GetLockObject());
        auto it = m_sessions.find(id);
        if (it != m_sessions.end()) {
            session = it->second;
        } else {
            TRQIPMI_INFO("Creating session object for session ID = %lu", static_cast<unsigned long>(id));
            // Only the object is made here. Its device is opened by the caller outside the lock,
            // so slow opening passes do not hold up other threads.
            session = new TRQIPMISession();
            m_sessions[id] = session;
        }
    }
    TRQIPMI_INFO("TRQIPMISessionHandler::GetSession() Leaving");
    return session;
}

bool TRQIPMISessionHandler::ReleaseSession() {
    TRQIPMI_INFO("TRQIPMISessionHandler::ReleaseSession() Entering");
    uint64_t id = GetSessionID();
    {
        LockGuard guard(GetLockObject());
        auto it = m_sessions.find(id);
        if (it != m_sessions.end()) {
            TRQIPMISession* session = it->second;
            // Leaves the table before it is freed, so no entry points to a deleted session. A
            // thread without a session changes nothing.
            m_sessions.erase(it);
            session->Release();
            delete session;
        }
    }
    TRQIPMI_INFO("TRQIPMISessionHandler::ReleaseSession() Leaving");
    return true;
}

bool TRQIPMISessionHandler::Cleanup() {
    TRQIPMI_INFO("TRQIPMISessionHandler::Cleanup() Entering");
    // Deleting a session also closes its device, through the processor it owns.
    for (auto& entry : m_sessions) delete entry.second;
    m_sessions.clear();
    TRQIPMI_INFO("TRQIPMISessionHandler::Cleanup() Leaving");
    return true;
}

void TRQIPMISessionHandler::SetApplicationDefaultConfiguration(const _TRQIPMIConfiguration* configuration) {
    TRQIPMI_INFO("TRQIPMISessionHandler::SetApplicationDefaultConfiguration() Entering");
    // Copied by value, so the caller keeps ownership of its record; null keeps the current
    // defaults.
    if (configuration != nullptr) m_defaultConfiguration = *configuration;
    TRQIPMI_INFO("TRQIPMISessionHandler::SetApplicationDefaultConfiguration() Leaving");
}

_TRQIPMIConfiguration* TRQIPMISessionHandler::GetApplicationDefaultConfiguration() {
    // Points into the handler and is valid only until DestroyInstance.
    return &m_defaultConfiguration;
}
