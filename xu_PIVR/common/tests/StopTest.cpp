// A stop signal during the flash-store object's life: caught from its
// construction to its destruction, acted on at the next wait or exchange with
// the clean-up, and the process then ends by the signal.
#include <signal.h>
#include <unistd.h>

#include "PlatformLayer.h"
#include "QuarnIPMI.h"
#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

sighandler_t dispositionOf(int signal) {
    struct sigaction now;
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

class Stop : public QuarnFixture {};

TEST_F(Stop, CaughtForTheObjectsLifeOnly) {
    ASSERT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    ASSERT_EQ(dispositionOf(SIGHUP), SIG_DFL);
    std::unique_ptr<secureQuarn> quarn = builtStore();
    EXPECT_NE(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_NE(dispositionOf(SIGHUP), SIG_DFL);
    quarn.reset();
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_DFL);
}

// The drop box exists when the signal comes; the next wait ends the step:
// everything is detached, the drop box deleted, the session ended, the rules
// removed, and SIGTERM ends the process.
TEST_F(Stop, NextWaitCleansUpAndEndsTheProcess) {
    std::unique_ptr<secureQuarn> quarn = storeWithSession();
    unsigned granted = 0;
    ASSERT_TRUE(quarn->CreateDropBox("SECUPD", 1 << 20, &granted));
    startLog();
    EXPECT_EXIT(
        {
            raise(SIGTERM);
            CPlatformLayer::Sleep(5);
            _exit(1);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_TRUE(loggedInOrder({"Stop signal 15 received: ending the rollback step with its clean-up",
                               "DetachPartition succeeded", "deleteDynPartWithName partition name = SECUPD",
                               "DeleteDropBox succeeded", "EndQuarnSession succeeded", "Udev  successfully Uninstalled"}))
        << testing::PrintToString(logTexts());
}

// The same at the next exchange, here with SIGHUP.
TEST_F(Stop, NextExchangeCleansUpAndEndsTheProcess) {
    std::unique_ptr<secureQuarn> quarn = storeWithSession();
    startLog();
    EXPECT_EXIT(
        {
            raise(SIGHUP);
            quarn->getDynPartIndexInfo();
            _exit(1);
        },
        testing::KilledBySignal(SIGHUP), "");
    EXPECT_TRUE(loggedInOrder({"Stop signal 1 received: ending the rollback step with its clean-up",
                               "DetachPartition succeeded", "EndQuarnSession succeeded"}))
        << testing::PrintToString(logTexts());
}

// A signal while the object cleans up by itself waits until it is done.
TEST_F(Stop, DuringTheDestructionTheCleanUpRunsWhole) {
    std::unique_ptr<secureQuarn> quarn = storeWithSession();
    startLog();
    EXPECT_EXIT(
        {
            // Raised from the session's end, the destructor's first exchange.
            setQuarnExchangeObserver([](const _TRQIPMICommandData&) { raise(SIGTERM); });
            quarn.reset();
            _exit(1);
        },
        testing::KilledBySignal(SIGTERM), "");
    EXPECT_FALSE(logged("Stop signal 15 received: ending the rollback step with its clean-up"));
    EXPECT_TRUE(loggedInOrder({"EndQuarnSession succeeded", "Udev  successfully Uninstalled"}))
        << testing::PrintToString(logTexts());
}

}  // namespace
