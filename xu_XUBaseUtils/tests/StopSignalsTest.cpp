// SIGTERM and SIGHUP during the rollback step: the handler notes the signal,
// the waits end early, the armed action runs at the next checkpoint and the
// process ends by the signal; outside the step the dispositions are the
// caller's. Each case runs in a child process that the signal ends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "OsServices.h"
#include "PlatformLayer.h"
#include "StopSignals.h"

namespace {

// Reports the signal it was given on standard error and comes back.
void reportingAction(int signal, void*) { std::fprintf(stderr, "acting on %d\n", signal); }

sighandler_t dispositionOf(int signal) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

TEST(StopSignals, ASignalWaitsForTheNextCheckpoint) {
    EXPECT_EXIT(
        {
            stopsignals::catchStop(reportingAction, nullptr);
            raise(SIGTERM);
            if (!stopsignals::stopDue()) _exit(1);
            std::fprintf(stderr, "still running\n");
            // A wait of the step is a checkpoint.
            CPlatformLayer::Sleep(0);
            _exit(2);
        },
        testing::KilledBySignal(SIGTERM), "still running\nacting on 15\n");
}

TEST(StopSignals, ASleepEndsEarly) {
    EXPECT_EXIT(
        {
            stopsignals::catchStop(reportingAction, nullptr);
            const pthread_t sleeper = pthread_self();
            std::thread sender([sleeper] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                pthread_kill(sleeper, SIGHUP);
            });
            const auto start = std::chrono::steady_clock::now();
            os::clock().sleepSeconds(30);
            const auto slept = std::chrono::steady_clock::now() - start;
            sender.join();
            if (slept > std::chrono::seconds(5)) _exit(3);
            std::fprintf(stderr, "woke early\n");
            stopsignals::checkpoint();
            _exit(4);
        },
        testing::KilledBySignal(SIGHUP), "woke early\nacting on 1\n");
}

// Disarmed (the object cleans up by itself): nothing is acted on, the sleep
// is whole, and the signal ends the process once the dispositions go back.
TEST(StopSignals, DisarmedTheSignalWaitsForTheRelease) {
    EXPECT_EXIT(
        {
            stopsignals::catchStop(reportingAction, nullptr);
            stopsignals::disarm();
            raise(SIGTERM);
            if (stopsignals::stopDue()) _exit(5);
            stopsignals::checkpoint();
            std::fprintf(stderr, "cleaned up\n");
            stopsignals::releaseStop();
            _exit(6);
        },
        testing::KilledBySignal(SIGTERM), "cleaned up\n$");
}

TEST(StopSignals, OutsideTheStepTheCallersDispositionsHold) {
    EXPECT_EXIT(
        {
            // A caller that ignores SIGHUP (nohup) keeps it ignored.
            signal(SIGHUP, SIG_IGN);
            stopsignals::catchStop(reportingAction, nullptr);
            if (dispositionOf(SIGHUP) != SIG_IGN || dispositionOf(SIGTERM) == SIG_DFL) _exit(7);
            raise(SIGHUP);
            if (stopsignals::stopDue()) _exit(8);
            stopsignals::releaseStop();
            if (dispositionOf(SIGHUP) != SIG_IGN || dispositionOf(SIGTERM) != SIG_DFL) _exit(9);
            std::fprintf(stderr, "default again\n");
            // After the step SIGTERM ends the process at once.
            raise(SIGTERM);
            _exit(10);
        },
        testing::KilledBySignal(SIGTERM), "default again\n$");
}

}  // namespace
