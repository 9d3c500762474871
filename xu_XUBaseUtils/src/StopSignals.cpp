#include "StopSignals.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace stopsignals {
namespace {

const int kStopSignals[] = {SIGTERM, SIGHUP};
const int kStopCount = 2;

volatile sig_atomic_t g_pending = 0;
bool g_catching = false;
bool g_acting = false;
StopAction g_action = nullptr;
void* g_context = nullptr;
struct sigaction g_previous[kStopCount];
bool g_caught[kStopCount] = {false, false};

// Async-signal-safe: notes the first stop signal and nothing else.
extern "C" void noteStop(int sig) {
    if (g_pending == 0) g_pending = sig;
}

}  // namespace

void catchStop(StopAction action, void* context) {
    g_action = action;
    g_context = context;
    g_acting = false;
    if (g_catching) return;
    g_catching = true;
    for (int i = 0; i < kStopCount; ++i) {
        g_caught[i] = false;
        if (sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) continue;
        // A caller that made the process ignore it (nohup) keeps it so.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        struct sigaction note;
        std::memset(&note, 0, sizeof note);
        note.sa_handler = noteStop;
        sigemptyset(&note.sa_mask);
        // No SA_RESTART: a sleep or a wait for a reply ends with EINTR.
        note.sa_flags = 0;
        g_caught[i] = sigaction(kStopSignals[i], &note, nullptr) == 0;
    }
}

void disarm() {
    g_action = nullptr;
    g_context = nullptr;
}

void releaseStop() {
    disarm();
    if (!g_catching) return;
    g_catching = false;
    for (int i = 0; i < kStopCount; ++i)
        if (g_caught[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
    const int pending = g_pending;
    if (pending != 0) endBySignal(pending);
}

bool stopDue() { return g_pending != 0 && g_action != nullptr && !g_acting; }

void checkpoint() {
    if (!stopDue()) return;
    g_acting = true;
    const int sig = g_pending;
    g_action(sig, g_context);
    endBySignal(sig);
}

void endBySignal(int sig) {
    struct sigaction byDefault;
    std::memset(&byDefault, 0, sizeof byDefault);
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(sig, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace stopsignals
