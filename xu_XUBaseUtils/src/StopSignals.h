// SIGTERM and SIGHUP while the rollback step runs. The handler only notes
// the signal; the step notices it at its next wait or controller exchange
// (checkpoint), cleans up what it set up on the host and the controller, and
// the process then ends as the signal's default action ends it. Outside the
// step both signals keep their disposition.
#pragma once

namespace stopsignals {

/// What a checkpoint runs once a stop signal arrived: the step's clean-up,
/// given the signal; it should end the process (endBySignal).
typedef void (*StopAction)(int signal, void* context);

/// Catches SIGTERM and SIGHUP from now on (one the process ignores stays
/// ignored) and arms action. Called again, only the action changes.
void catchStop(StopAction action, void* context);
/// Drops the action (the step is cleaning up by itself now); the signals
/// stay caught, so one arriving meanwhile waits for releaseStop.
void disarm();
/// Gives both signals their earlier disposition back; a stop signal caught
/// meanwhile then ends the process.
void releaseStop();

/// A stop signal arrived that an armed action has still to act on: waits
/// end early and exchanges give up, up to the next checkpoint.
bool stopDue();
/// At a wait or an exchange of the step: runs the armed action when a stop
/// is due (it does not come back).
void checkpoint();

/// Ends the process as sig's default action does.
[[noreturn]] void endBySignal(int sig);

}  // namespace stopsignals
