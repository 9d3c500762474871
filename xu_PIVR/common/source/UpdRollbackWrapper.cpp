#include "UpdRollbackWrapper.h"

#include "QuarnLog.h"

namespace {
const char* const kSource = "xu_PIVR/common/source/UpdRollbackWrapper";

const char* const secureQuarnError = "Could not create Secure Quarn object";
const char* const secureQuarnSuccess = "Secure Quarn initialized successfully";
const char* const secureInitError = "Could not initialize Secure Quarn";
}  // namespace

UpdRollbackWrapper::UpdRollbackWrapper() : m_rollbackMethod(0) {
    if (getPIVRError() != PIVR_SUCCESS) {
        QUARN_LOG(secureQuarnError);
        throw getPIVRError();
    }
    secureQuarnInit();
    if (!m_initDone) {
        // Also 0: an initialisation that stopped without a code.
        QUARN_LOG(std::string(" Error in Update Rollback Wrapper Constructor ") + secureInitError + " error code " +
                  std::to_string(getPIVRError()));
        throw getPIVRError();
    }
    QUARN_LOG(secureQuarnSuccess);
}

UpdRollbackWrapper::~UpdRollbackWrapper() {}
