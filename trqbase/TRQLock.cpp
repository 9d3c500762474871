/*
 * Passes locking and unlocking on to mMutex and returns true.
 */
#include "TRQLock.h"

TRQLock::TRQLock() = default;

TRQLock::~TRQLock() = default;

bool TRQLock::Lock() {
    mMutex.lock();
    return true;
}

bool TRQLock::Unlock() {
    mMutex.unlock();
    return true;
}
