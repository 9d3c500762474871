// Helpers of the TRQ base tests: TRQStrings of texts, file modes, a test
// with its own scratch directory, a host posed through the library's host and
// files doubles, and a time zone for a test's life.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "PlatformFakes.h"
#include "TRQFile.h"
#include "TRQString.h"
#include "TestSupport.h"

namespace trqtest {

/// A TRQString of a UTF-8 text, and back.
inline TRQString T(const std::string& text) { return TRQString(text.c_str(), TRQString::TRQ_ENCODING_UTF8); }
inline std::string S(const TRQString& text) { return text.GetUTF8String(); }

/// The process's file-creation mask.
mode_t currentUmask();
/// The permission bits of a path (0 when it has no status).
mode_t permissionsOf(const std::string& path);

/// A test with its own scratch directory and TRQFiles in it.
class ScratchTest : public testing::Test {
protected:
    TRQFile At(const std::string& name) const { return TRQFile(T(dir.file(name))); }
    testsupport::ScratchDir dir;
};

/// Poses as a host with a given system name (uname fails when it is empty);
/// absolute system paths are rooted in a scratch directory.
struct PosedHost {
    explicit PosedHost(const std::string& sysname) : host(sysname) { files.rootAt(root.path()); }

    testsupport::ScratchDir root;
    testsupport::FakeHost host;
    testsupport::FakeFiles files;
    testsupport::HostSeam hostSeam{&host};
    testsupport::FilesSeam filesSeam{&files};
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
