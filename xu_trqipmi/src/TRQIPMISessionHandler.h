// The process-wide table of sessions, one per calling thread, and the
// application default retry configuration.
#pragma once

#include "TRQIPMISession.h"
#include "TRQLock.h"

#include <atomic>
#include <cstdint>
#include <map>

class TRQIPMISessionHandler {
public:
    /// The instance, created on first call.
    static TRQIPMISessionHandler* GetInstance();
    /// Destroys the instance and every session left in it.
    static void DestroyInstance();
    /// The lock over the instance and the table, created on first use.
    static TRQLock* GetLockObject();

    /// The calling thread's session, created (uninitialised) when missing.
    TRQIPMISession* GetSession();
    /// Ends and deletes the calling thread's session; true.
    bool ReleaseSession();
    /// The calling thread's id.
    uint64_t GetSessionID();
    /// Deletes every session in the table; true. The caller holds the lock.
    bool Cleanup();

    void SetApplicationDefaultConfiguration(const _TRQIPMIConfiguration* configuration);
    _TRQIPMIConfiguration* GetApplicationDefaultConfiguration();

private:
    TRQIPMISessionHandler();
    ~TRQIPMISessionHandler();
    TRQIPMISessionHandler(const TRQIPMISessionHandler&) = delete;
    TRQIPMISessionHandler& operator=(const TRQIPMISessionHandler&) = delete;

    std::map<uint64_t, TRQIPMISession*> m_sessions;
    _TRQIPMIConfiguration m_defaultConfiguration;

    static std::atomic<TRQIPMISessionHandler*> mIPMISessionHandlerInstance;
};
