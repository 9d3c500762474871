/*
 * Opens an empty copy list with m_cfgOrder back at 1, and refuses with PIVR_COPYALREADYOPEN while
 * m_copyState shows one already open.
 */
#include "QuarnConvention.h"
#include "QuarnLog.h"
#include "SecureQuarn.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/StartCopyFile";
}

bool secureQuarn::StartCopyFile() {
    return QUARN_GUARDED(nullptr, false, [&] {
        if (m_copyState != 0) {
            QUARN_LOG("l_state != 0");
            throw PIVR_COPYALREADYOPEN;
        }
        m_cfgEntries.clear();
        m_copyState = 1;
        m_cfgOrder = 1;
        m_firstFileAdded = 0;
        return true;
    });
}
