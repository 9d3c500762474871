#include "TrqTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace trqtest {

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

mode_t permissionsOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

ZoneGuard::ZoneGuard(const char* zone) {
    const char* previous = std::getenv("TZ");
    mHad = previous != nullptr;
    if (mHad) mPrevious = previous;
    setenv("TZ", zone, 1);
    tzset();
}

ZoneGuard::~ZoneGuard() {
    if (mHad)
        setenv("TZ", mPrevious.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace trqtest
