/*
 * Turns sgModuleTest's status into a bool, with 0 meaning loaded.
 */
#include "QuarnMount.h"
#include "SecureQuarn.h"

bool secureQuarn::isSGDriverLoaded() { return sgModuleTest() == 0; }
