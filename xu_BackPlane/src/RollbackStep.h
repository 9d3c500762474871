// The flash-store part of the update run's rollback step.
#pragma once

#include <string>
#include <list>
#include <vector>

#include "SecureQuarn.h"

/// Builds the rollback wrapper, registers a cold power cycle when asked
/// (powerCycleAccepted false when the controller refused it), lets a
/// populator hand the payload files to the controller and destroys both
/// again. Returns the populator's code (0 success). A wrapper that cannot be
/// built throws its PIVRErrorCode; the caller catches it and anything else.
int runRollbackStep(const std::list<std::string>& payloadFiles, bool coldPowerCycle, bool& powerCycleAccepted);
