/*
 * Runs test code in a forked child with a fixed clock, UTC time and its own working directory, so
 * log stamps are predictable and changes to process state stay in the child. Results come back as
 * an exit code or through the log file.
 */
#include "TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "Logger.h"
#include "OsServices.h"

namespace testsupport {

const char* const kLogStamp = "[2024-03-05T06:07:08] ";

namespace {

class FixedClock : public os::IClock {
public:
    void sleepSeconds(unsigned) override {}
    void sleepMicros(unsigned long) override {}
    time_t now() override {
        struct tm when = {};
        // tm counts years from 1900 and months from 0, so 2 is March, matching kLogStamp.
        when.tm_year = 2024 - 1900;
        when.tm_mon = 2;
        when.tm_mday = 5;
        when.tm_hour = 6;
        when.tm_min = 7;
        when.tm_sec = 8;
        return timegm(&when);
    }
};

}  // namespace

int runInChild(const std::string& dir, const std::function<void()>& body) {
    // Output still buffered at the fork would be written twice, by parent and child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        static FixedClock clock;
        setenv("TZ", "UTC", 1);
        tzset();
        os::setClock(&clock);
        int code = chdir(dir.c_str()) == 0 ? 0 : 99;
        if (code == 0) body();
        std::fflush(nullptr);
        _exit(code);
    }
    int status = 0;
    // A child ended by a signal gives -1, like a failed fork.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void require(bool ok, int code) {
    if (!ok) _exit(code);
}

std::string logOf(const std::function<void()>& body) {
    testutil::ScratchDir dir;
    int code = runInChild(dir.path(), [&body] {
        if (!CLogger::GetInstance()->Initialize("test.log")) _exit(98);
        body();
    });
    if (code != 0) return "<child failed>";
    return testutil::readText(dir.file("test.log"));
}

}  // namespace testsupport
