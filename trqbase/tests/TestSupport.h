// Shared test doubles of the TRQ base tests: a scratch directory, a posed
// host (system name and rooted system files) and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>
#include <ctime>
#include <string>

#include "OsServices.h"
#include "TRQFile.h"
#include "TRQString.h"

namespace trqtest {

/// A TRQString of a UTF-8 text, and back.
inline TRQString T(const std::string& text) { return TRQString(text.c_str(), TRQString::TRQ_ENCODING_UTF8); }
inline std::string S(const TRQString& text) { return text.GetUTF8String(); }

/// The process's file-creation mask.
mode_t currentUmask();
/// The permission bits of a path (0 when it has no status).
mode_t permissionsOf(const std::string& path);

/// A fresh directory under the system's temp area, removed with its content.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return mPath; }
    /// path() + "/" + name
    std::string at(const std::string& name) const { return mPath + "/" + name; }
    /// Writes a file below the scratch directory (parents created).
    void write(const std::string& name, const std::string& content) const;
    /// The content of a file below the scratch directory ("" when missing).
    std::string read(const std::string& name) const;

private:
    std::string mPath;
};

/// A test with its own scratch directory and TRQFiles in it.
class ScratchTest : public testing::Test {
protected:
    TRQFile At(const std::string& name) const { return TRQFile(T(dir.at(name))); }
    ScratchDir dir;
};

/// Makes the scratch directory the working directory for the test's life.
class ScratchWorkingDir : public ScratchDir {
public:
    ScratchWorkingDir();
    ~ScratchWorkingDir();

private:
    std::string mPrevious;
};

/// Poses as a host with a given system name; absolute system paths are
/// rooted in a scratch directory.
class PosedHost : public os::IHost, public os::IFiles {
public:
    explicit PosedHost(const std::string& sysname);
    ~PosedHost() override;
    int uname(struct utsname* out) override;
    int setuid(uid_t) override { return 0; }
    std::string resolve(const std::string& absolutePath) override { return root.path() + absolutePath; }

    std::string sysname;
    bool unameFails = false;
    ScratchDir root;
};

/// A clock standing at a fixed time; sleeps only count.
class FixedClock : public os::IClock {
public:
    explicit FixedClock(time_t at);
    ~FixedClock() override;
    void sleepSeconds(unsigned seconds) override { sleptMicros += seconds * 1000000ULL; }
    void sleepMicros(unsigned long micros) override { sleptMicros += micros; }
    time_t now() override { return at; }

    time_t at;
    unsigned long long sleptMicros = 0;
};

/// Sets TZ for the test's life and restores the previous zone.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone);
    ~ZoneGuard();

private:
    bool mHad;
    std::string mPrevious;
};

}  // namespace trqtest
