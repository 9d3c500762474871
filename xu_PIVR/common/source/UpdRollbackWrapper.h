// The rollback object: the flash-store object that hands the package to the
// controller's rollback store.
#pragma once

#include "SecureQuarn.h"

class UpdRollbackWrapper : public secureQuarn {
public:
    /// Builds and initialises the flash-store access; throws the stored
    /// PIVRErrorCode when either stage fails (the base is then already gone).
    UpdRollbackWrapper();
    virtual ~UpdRollbackWrapper();

    int m_rollbackMethod;
};
