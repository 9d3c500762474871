/*
 * Tests the platform layer on two levels: the static CPlatformLayer calls, which pass work to an
 * installed implementation, and CLinuxImpl used directly. Cases that touch files run in scratch
 * directories, and seams swap the loader, shell, clock or file lookup for doubles that record or
 * redirect calls. Each double is declared before its seam, so the seam is gone before the double
 * is destroyed. Many cases also compare the debug log, which makes the wording and order of log
 * lines part of the tested behaviour.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "LinuxImpl.h"
#include "Logger.h"
#include "OsServices.h"
#include "PlatformLayer.h"
#include "PlatformFakes.h"
#include "TestSupport.h"

using namespace testsupport;

namespace {

/// The implementation object CPlatformLayer holds right now, without creating one.
IPlatformImpl* currentPlatform() {
    // setPlatformImpl returns the object it replaces, so swapping null in and the result back
    // reads the pointer. Between the two calls nothing is installed, so no layer call may come
    // there.
    IPlatformImpl* current = CPlatformLayer::setPlatformImpl(nullptr);
    CPlatformLayer::setPlatformImpl(current);
    return current;
}

}  // namespace

// Starts with no implementation installed, then checks that the first call needing one creates a
// CLinuxImpl and that later calls keep that same object. The seam puts the earlier implementation
// back at the end but does not delete the created one.
TEST(PlatformLayer, CreatesOneImplementationOnFirstUseOnly) {
    static IPlatformImpl* created = nullptr;  // never deleted, like the program's
    PlatformSeam none(nullptr);
    ScratchDir dir;
    WorkingDir work(dir.path());

    // Creating the marker file needs no implementation, so the pointer must still be null
    // afterwards. The call writes into the working directory, hence the scratch directory entered
    // before it.
    EXPECT_TRUE(CPlatformLayer::CreateEmptyLORPDebuLogFile());
    EXPECT_EQ(currentPlatform(), nullptr);

    CPlatformLayer::getCurrentDirectory();
    created = currentPlatform();
    ASSERT_NE(created, nullptr);
    EXPECT_NE(dynamic_cast<CLinuxImpl*>(created), nullptr);
    CPlatformLayer::IsFileExits("x");
    CPlatformLayer::Sleep(0);
    EXPECT_EQ(CPlatformLayer::GetPlatform(), created);
    EXPECT_EQ(CPlatformLayer::GetPlatform(), created);
}

TEST(PlatformLayer, ForwardsToAnInstalledDouble) {
    // Replacing getCurrentDirectory changes IsFileExits, which is built on it.
    struct ElsewherePlatform : CLinuxImpl {
        std::string getCurrentDirectory() override { return "/w/"; }
    } platform;
    PlatformSeam seam(&platform);
    DebugLog log;

    EXPECT_EQ(CPlatformLayer::GetPlatform(), &platform);
    EXPECT_EQ(CPlatformLayer::getCurrentDirectory(), "/w/");
    EXPECT_FALSE(CPlatformLayer::IsFileExits("package.xml"));
    // The log shows the joined path: "/w/" from the override plus "package.xml" gives
    // "/w/package.xml".
    EXPECT_EQ(log.messages(), std::vector<std::string>{existLine("/w/package.xml", false)});
}

// The slash is added without looking at what is there, so the root directory comes back as "//".
// The inner block ends the first guard before the second one changes directory.
TEST(PlatformLayer, WorkingDirectoryEndsInSlash) {
    ScratchDir dir;
    CLinuxImpl platform;
    {
        WorkingDir work("/");
        EXPECT_EQ(platform.getCurrentDirectory(), "//");
    }
    WorkingDir work(dir.path());
    EXPECT_EQ(platform.getCurrentDirectory(), dir.path() + "/");
}

// Removing the directory the process stands in makes its path unreadable, and the answer falls
// back to "/". The process directory still ends in a slash, while the marker file cannot be
// created in a removed directory.
TEST(PlatformLayer, UnreadableWorkingDirectoryGivesRoot) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("gone"));
    WorkingDir work(dir.file("gone"));
    std::filesystem::remove(dir.file("gone"));
    CLinuxImpl platform;

    EXPECT_EQ(platform.getCurrentDirectory(), "/");
    EXPECT_EQ(platform.getCurrentProcessDirectory().back(), '/');
    EXPECT_FALSE(CPlatformLayer::CreateEmptyLORPDebuLogFile());
}

TEST(PlatformLayer, ProcessDirectoryOfTheRunningProgram) {
    CLinuxImpl platform;
    EXPECT_EQ(platform.getCurrentProcessDirectory(),
              std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/");
}

// Replaces /proc/self/exe by a link with a chosen target. The links dangle, which does not matter
// because only their text is read. An empty expected value stands for the fallback to the working
// directory, with one log line.
TEST(PlatformLayer, ProcessDirectoryCutsTheLinkBeforeItsLastSlash) {
    // A link that fills the buffer but for its terminating byte may have been
    // cut short, so it is taken as unreadable, like a missing link.
    const std::string longest = "/" + std::string(2040, 'd') + "/prog";  // 2046 bytes
    const std::string tooLong = "/" + std::string(2041, 'd') + "/prog";  // 2047 bytes
    // A target without any slash is kept whole and gets one added, so "prog" becomes "prog/".
    const std::map<std::string, std::string> cases = {
        {"/opt/pkg/prog", "/opt/pkg/"},
        {"/prog", "/"},
        {"prog", "prog/"},
        {longest, "/" + std::string(2040, 'd') + "/"},
        {tooLong, ""},
        {"", ""},  // no link at all
    };
    ScratchDir dir;
    WorkingDir work(dir.path());
    CLinuxImpl platform;
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target.substr(0, 40));
        const std::string link = dir.file("exe");
        // The link of the previous round must go first, since creating a link over an existing
        // name fails. For the empty target none is made, so the read itself fails.
        std::filesystem::remove(link);
        if (!target.empty()) std::filesystem::create_symlink(target, link);
        FakeFiles files("/proc/self/exe", link);
        FilesSeam seam(&files);
        DebugLog log;

        if (expected.empty()) {
            EXPECT_EQ(platform.getCurrentProcessDirectory(), dir.path() + "/");
            EXPECT_EQ(log.messages(),
                      std::vector<std::string>{"CLinuxImpl::getCurrentProcessDirectory() failed via readlink"});
        } else {
            EXPECT_EQ(platform.getCurrentProcessDirectory(), expected);
            EXPECT_TRUE(log.messages().empty());
        }
    }
}

// A failed change leaves the working directory as it was, and a relative name is resolved against
// the current one.
TEST(PlatformLayer, SetCurrentDirectory) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.file("sub"));
    WorkingDir work(dir.path());
    CLinuxImpl platform;

    EXPECT_FALSE(platform.setCurrentDirectory(dir.file("missing")));
    EXPECT_EQ(std::filesystem::current_path(), dir.path());
    EXPECT_TRUE(platform.setCurrentDirectory("sub"));
    EXPECT_EQ(std::filesystem::current_path(), dir.file("sub"));
}

// Full entries are the argument, a slash and the name, with nothing normalised: "payload/" gives
// "payload//a.bin". An empty argument lists the working directory as "./a.bin". A missing
// directory gives an empty list, just like an empty one.
TEST(PlatformLayer, FileListsKeepTheArgumentAndSkipOnlyDotEntries) {
    ScratchDir dir;
    const std::string payload = dir.file("payload");
    std::filesystem::create_directories(payload + "/sub");
    dir.write("payload/a.bin", "x");
    dir.write("payload/.hidden", "");
    std::filesystem::create_directory(dir.file("empty"));
    CLinuxImpl platform;
    auto sorted = [](std::list<std::string> list) {
        list.sort();
        return std::vector<std::string>(list.begin(), list.end());
    };

    using Names = std::vector<std::string>;
    EXPECT_EQ(sorted(platform.GetFileList(payload)), (Names{payload + "/.hidden", payload + "/a.bin", payload + "/sub"}));
    EXPECT_EQ(sorted(platform.GetFileList(payload + "/")), (Names{payload + "//.hidden", payload + "//a.bin", payload + "//sub"}));
    EXPECT_EQ(sorted(platform.GetFileListName(payload)), (Names{".hidden", "a.bin", "sub"}));
    EXPECT_TRUE(platform.GetFileList(dir.file("empty")).empty());
    EXPECT_TRUE(platform.GetFileList(dir.file("missing")).empty());
    EXPECT_TRUE(platform.GetFileListName(dir.file("missing")).empty());

    WorkingDir work(payload);
    EXPECT_EQ(sorted(platform.GetFileList("")), (Names{"./.hidden", "./a.bin", "./sub"}));
    EXPECT_EQ(sorted(platform.GetFileListName("")), (Names{".hidden", "a.bin", "sub"}));
}

// The list must not be sorted: it is compared with a plain iteration over the same unchanged
// directory, which yields the same order.
TEST(PlatformLayer, FileListFollowsDirectoryOrder) {
    ScratchDir dir;
    for (const char* name : {"c", "a", "b", "d"}) dir.write(name, "");
    std::list<std::string> expected;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) expected.push_back(entry.path().string());
    EXPECT_EQ(CLinuxImpl().GetFileList(dir.path()), expected);
}

TEST(PlatformLayer, FileTestsOpenForReadingAndLog) {
    ScratchDir work;
    ScratchDir elsewhere;
    work.write("package.xml", "<x/>");
    elsewhere.write("only-there", "");
    std::filesystem::create_directory(work.file("folder"));
    ASSERT_EQ(mkfifo(work.file("fifo").c_str(), 0600), 0);
    WorkingDir in(work.path());
    CLinuxImpl platform;
    DebugLog log;

    EXPECT_TRUE(platform.IsFileExits("package.xml"));
    EXPECT_FALSE(platform.IsFileExits("missing.xml"));
    // A name is always taken inside the working directory, even an absolute one.
    EXPECT_FALSE(platform.IsFileExits(elsewhere.file("only-there")));
    // This test takes the path as given, so the file refused just above is found; a relative path
    // is resolved against the working directory.
    EXPECT_TRUE(platform.IsFileExistsAbs(elsewhere.file("only-there")));
    EXPECT_TRUE(platform.IsFileExistsAbs("package.xml"));
    // Only a regular file counts; a FIFO would otherwise block the open.
    EXPECT_FALSE(platform.IsFileExistsAbs(work.file("folder")));
    EXPECT_FALSE(platform.IsFileExits("fifo"));

    // Each of the seven calls logs one line. IsFileExits logs the joined path, hence the double
    // slash before the absolute name, while IsFileExistsAbs logs its argument unchanged.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  existLine(work.file("package.xml"), true),
                                  existLine(work.file("missing.xml"), false),
                                  existLine(work.path() + "/" + elsewhere.file("only-there"), false),
                                  existLine(elsewhere.file("only-there"), true),
                                  existLine("package.xml", true),
                                  existLine(work.file("folder"), false),
                                  existLine(work.file("fifo"), false),
                              }));
}

TEST(PlatformLayer, LibraryPathsAreTestedBeforeTheLoader) {
    ScratchDir dir;
    dir.write("libthere.so", "");
    FakeLoader loader;
    LoaderSeam seam(&loader);
    CLinuxImpl platform;
    DebugLog log;

    // A path to a missing file is turned down by the existence test, so the loader is never asked.
    EXPECT_EQ(platform.LoadLibrary(dir.file("libmissing.so")), nullptr);
    EXPECT_TRUE(loader.opened.empty());
    EXPECT_EQ(platform.LoadLibrary(dir.file("libthere.so")), &loader.handle);
    EXPECT_EQ(platform.LoadLibrarywithoutCustomization("libbare.so"), &loader.handle);

    using Opened = std::vector<FakeLoader::Open>;
    EXPECT_EQ(loader.opened, (Opened{{dir.file("libthere.so"), RTLD_NOW}, {"libbare.so", RTLD_NOW}}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{existLine(dir.file("libmissing.so"), false),
                                                        existLine(dir.file("libthere.so"), true)}));
}

// Null handles are stopped in the platform object, so the loader records nothing. The same calls
// with a real handle then do arrive, which shows that the empty records mean something.
TEST(PlatformLayer, NullLibraryHandlesNeverReachTheLoader) {
    FakeLoader loader;
    LoaderSeam seam(&loader);
    CLinuxImpl platform;

    platform.FreeLibrary(nullptr);
    EXPECT_EQ(platform.GetProcAddress(nullptr, "cos"), nullptr);
    EXPECT_TRUE(loader.closed.empty());
    EXPECT_TRUE(loader.symbols.empty());

    EXPECT_EQ(platform.GetProcAddress(&loader.handle, "cos"), &loader.address);
    platform.FreeLibrary(&loader.handle);
    EXPECT_EQ(loader.closed, std::vector<void*>{&loader.handle});
}

// Uses the real loader: a name without a directory is left to its search path, and an unknown
// symbol gives null.
TEST(PlatformLayer, BareLibraryNameIsFoundOnTheLoaderPath) {
    CLinuxImpl platform;
    void* library = platform.LoadLibrary("libm.so.6");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(platform.GetProcAddress(library, "cos"), nullptr);
    EXPECT_EQ(platform.GetProcAddress(library, "no_such_symbol_here"), nullptr);
    platform.FreeLibrary(library);
}

// Only LoadLibrary is overridden, yet both static load calls must end up in it. Returning the
// object's own address makes the result recognisable.
TEST(PlatformLayer, ReplacedLoadLibraryChangesTheComposedLoad) {
    struct RecordingPlatform : CLinuxImpl {
        void* LoadLibrary(const std::string& name) override {
            names.push_back(name);
            return this;
        }
        std::vector<std::string> names;
    } platform;
    PlatformSeam seam(&platform);

    EXPECT_EQ(CPlatformLayer::Load_Library_without_Customization("libx.so"), &platform);
    EXPECT_EQ(CPlatformLayer::Load_Library("liby.so"), &platform);
    EXPECT_EQ(platform.names, (std::vector<std::string>{"libx.so", "liby.so"}));
}

// The shell's status comes back unchanged, and the no-wait form appends " &" to the command. The
// last argument is left alone, so it keeps its 7.
TEST(PlatformLayer, CommandsGoThroughTheShell) {
    FakeShell shell;
    shell.status = 256;
    ShellSeam seam(&shell);
    int64_t unused = 7;

    EXPECT_EQ(CPlatformLayer::ExecuteCmd("sleep 5", true, unused), 256);
    EXPECT_EQ(CPlatformLayer::ExecuteCmdNoWait("sleep 5", false, unused), 256);
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"sleep 5", "sleep 5 &"}));
    EXPECT_EQ(unused, 7);
}

TEST(PlatformLayer, CommandStatusIsTheSystemStatus) {
    CLinuxImpl platform;
    int64_t unused = 0;
    EXPECT_EQ(platform.ExecuteCmd("exit 0", false, unused), 0);
    // The result is the raw wait status with the exit code in the second byte: exit 3 gives 768,
    // not 3.
    EXPECT_EQ(platform.ExecuteCmd("exit 3", false, unused), 3 << 8);
}

// A negative time becomes 0; converted straight to unsigned, -1 would be a sleep of over four
// billion seconds.
TEST(PlatformLayer, SleepGoesThroughTheClock) {
    FakeClock clock;
    ClockSeam seam(&clock);
    CPlatformLayer::Sleep(2);
    CPlatformLayer::Sleep(-1);
    EXPECT_EQ(clock.slept, (std::vector<unsigned>{2, 0}));
}

// An existing marker is emptied rather than kept or refused.
TEST(PlatformLayer, MarkerFileIsCreatedEmpty) {
    ScratchDir dir;
    WorkingDir work(dir.path());
    EXPECT_TRUE(CPlatformLayer::CreateEmptyLORPDebuLogFile());
    EXPECT_EQ(dir.names(), std::vector<std::string>{"lorpdebuglog"});
    dir.write("lorpdebuglog", "old content");
    EXPECT_TRUE(CPlatformLayer::CreateEmptyLORPDebuLogFile());
    EXPECT_EQ(dir.read("lorpdebuglog"), "");
}

// The link must not be followed, or emptying the marker would wipe "victim"; that open fails with
// ELOOP. A FIFO without a reader fails with ENXIO instead of blocking.
TEST(PlatformLayer, AMarkerLinkOrFifoIsRefusedAndLogged) {
    ScratchDir dir;
    WorkingDir work(dir.path());
    dir.write("victim", "must stay");
    DebugLog log;
    ASSERT_EQ(symlink("victim", dir.file("lorpdebuglog").c_str()), 0);
    EXPECT_FALSE(CPlatformLayer::CreateEmptyLORPDebuLogFile());
    EXPECT_EQ(dir.read("victim"), "must stay");
    // The name has to be free again before the FIFO can take it.
    ASSERT_EQ(unlink(dir.file("lorpdebuglog").c_str()), 0);
    ASSERT_EQ(mkfifo(dir.file("lorpdebuglog").c_str(), 0600), 0);
    EXPECT_FALSE(CPlatformLayer::CreateEmptyLORPDebuLogFile());  // at once, without a reader
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "CPlatformLayer::CreateEmptyLORPDebuLogFile() Unable to create lorpdebuglog: " +
                      std::string(std::strerror(ELOOP)),
                  "CPlatformLayer::CreateEmptyLORPDebuLogFile() Unable to create lorpdebuglog: " +
                      std::string(std::strerror(ENXIO)),
              }));
}
