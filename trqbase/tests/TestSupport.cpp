/*
 * Implements helpers that change process-wide or disk state for a test and undo it in their
 * destructors: scratch directories, the working directory, the host, file and clock services, and
 * the time zone. Objects must therefore end in reverse order of their creation, as locals and
 * members do.
 */
#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace trqtest {

mode_t currentUmask() {
    // The mask can only be read by setting it, so it is 0 for a moment; no other thread should
    // create files meanwhile.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

mode_t permissionsOf(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "trqbase-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, hence the writable string.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    mPath = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // A test may have taken away its own rights to the directory, which would stop the removal.
    fs::permissions(mPath, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(mPath, ec);
}

void ScratchDir::write(const std::string& name, const std::string& content) const {
    const fs::path file = fs::path(mPath) / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

std::string ScratchDir::read(const std::string& name) const {
    std::ifstream in(fs::path(mPath) / name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

ScratchWorkingDir::ScratchWorkingDir() : mPrevious(fs::current_path().string()) {
    fs::current_path(path());
}

// Runs before the base destructor, so the directory is no longer the working one when it is
// removed.
ScratchWorkingDir::~ScratchWorkingDir() { fs::current_path(mPrevious); }

PosedHost::PosedHost(const std::string& name) : sysname(name) {
    os::setHost(this);
    os::setFiles(this);
}

PosedHost::~PosedHost() {
    os::setHost(nullptr);
    os::setFiles(nullptr);
}

int PosedHost::uname(struct utsname* out) {
    if (unameFails) return -1;
    // strncpy adds no terminator to a name that fills the field; the zeroed last byte provides it.
    std::memset(out, 0, sizeof *out);
    std::strncpy(out->sysname, sysname.c_str(), sizeof out->sysname - 1);
    std::strncpy(out->release, "test", sizeof out->release - 1);
    return 0;
}

FixedClock::FixedClock(time_t when) : at(when) { os::setClock(this); }

FixedClock::~FixedClock() { os::setClock(nullptr); }

ZoneGuard::ZoneGuard(const char* zone) {
    const char* previous = std::getenv("TZ");
    mHad = previous != nullptr;
    // Copied at once, because setenv may invalidate the pointer from getenv.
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
