/*
 * Tests the session flag and stores PIVR_NOSESSION when it is zero, so callers need not set the
 * error.
 */
#include "SecureQuarn.h"

bool secureQuarn::IsSessionActive() {
    if (m_sessionHandle.sessActive != 0) return true;
    storeErrorInfo(PIVR_NOSESSION);
    return false;
}
