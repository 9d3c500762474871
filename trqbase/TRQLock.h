// The mutual-exclusion lock of the TRQ base types. Not recursive: a thread
// that takes it twice blocks itself.
#pragma once

#include <mutex>

class TRQLock {
public:
    TRQLock();
    ~TRQLock();
    TRQLock(const TRQLock&) = delete;
    TRQLock& operator=(const TRQLock&) = delete;

    /// Waits for the lock and takes it; true.
    bool Lock();
    /// Releases the lock; true.
    bool Unlock();

private:
    std::mutex mMutex;
};
