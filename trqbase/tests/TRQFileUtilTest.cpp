#include "TRQFileUtil.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "TrqTestSupport.h"

namespace fs = std::filesystem;

namespace {

using trqtest::S;
using trqtest::T;

// Directory listings come in no fixed order, so results are sorted before comparison. Expected
// lists must therefore be in byte order, which puts ".trq_hidden.log" ahead of "other.log".
std::vector<std::string> Sorted(const TRQStringList& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(S(item));
    std::sort(out.begin(), out.end());
    return out;
}

using TRQFileUtilTest = trqtest::ScratchTest;

TEST(TRQFileUtilRules, SeparatorReservedAndIllegal) {
    EXPECT_EQ(S(TRQFileUtil::GetSeparator()), "/");
    EXPECT_TRUE(TRQFileUtil::GetReservedNames().empty());
    const TRQStringList illegal = TRQFileUtil::GetIllegalCharacters();
    std::string joined;
    // Joining in list order pins the sequence as well as the content; the expected literal is
    // eight characters once its escapes are read, one per entry.
    for (const auto& c : illegal) joined += S(c);
    EXPECT_EQ(illegal.size(), 8u);
    EXPECT_EQ(joined, "\\/?*<\">|");
    EXPECT_EQ(S(TRQFileUtil::GetSystemTempDirectory().GetPath()), "/tmp");
}

TEST(TRQFileUtilExecutable, ReadsTheExecutableLink) {
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(true).SubString(0, 1)), "/");

    trqtest::PosedHost posed("Linux");
    fs::create_directories(posed.root.file("proc/self"));
    fs::create_symlink("/opt/package/nvmepcissd", posed.root.file("proc/self/exe"));
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(true)), "/opt/package/nvmepcissd");
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(false)), "/opt/package");

    // Longer than the old 256-byte buffer: read whole.
    const std::string deep = "/" + std::string(300, 'd') + "/tool";
    fs::remove(posed.root.file("proc/self/exe"));
    fs::create_symlink(deep, posed.root.file("proc/self/exe"));
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(true)), deep);

    // The longest target a link can hold.
    const std::string longest = "/" + std::string(PATH_MAX - 2, 'x');
    fs::remove(posed.root.file("proc/self/exe"));
    fs::create_symlink(longest, posed.root.file("proc/self/exe"));
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(true)), longest);
    EXPECT_EQ(S(TRQFileUtil::GetCurrentExecutablePath(false)), "");

    fs::remove(posed.root.file("proc/self/exe"));
    EXPECT_TRUE(TRQFileUtil::GetCurrentExecutablePath(true).empty());
}

TEST_F(TRQFileUtilTest, IsDirectory) {
    dir.write("file", "x");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir.file("sock");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    EXPECT_TRUE(TRQFileUtil::IsDirectory(T(dir.path())));
    EXPECT_TRUE(TRQFileUtil::IsDirectory(T(dir.path() + "\\")));
    EXPECT_FALSE(TRQFileUtil::IsDirectory(T(dir.path() + "\\\\")));
    EXPECT_FALSE(TRQFileUtil::IsDirectory(T(dir.file("file"))));
    EXPECT_FALSE(TRQFileUtil::IsDirectory(T(socketPath)));
    EXPECT_FALSE(TRQFileUtil::IsDirectory(T(dir.file("missing"))));
    EXPECT_FALSE(TRQFileUtil::IsDirectory(TRQString()));
    ::close(sock);
}

TEST_F(TRQFileUtilTest, DeleteDirectoryInvertedResults) {
    dir.write("file", "x");
    dir.write("full/a", "x");
    dir.write("full/deep/b", "x");
    fs::create_directories(dir.file("full/hollow"));
    fs::create_directories(dir.file("empty"));
    TRQFile none, file = At("file"), full = At("full"), empty = At("empty");
    EXPECT_TRUE(TRQFileUtil::DeleteDirectory(none, false));
    EXPECT_TRUE(TRQFileUtil::DeleteDirectory(file, true));
    EXPECT_TRUE(fs::exists(dir.file("file")));
    EXPECT_TRUE(TRQFileUtil::DeleteDirectory(full, true));  // not empty
    EXPECT_FALSE(TRQFileUtil::DeleteDirectory(full, false));
    EXPECT_TRUE(fs::is_directory(dir.file("full")));
    EXPECT_FALSE(fs::exists(dir.file("full/a")));
    EXPECT_FALSE(fs::exists(dir.file("full/hollow")));
    EXPECT_TRUE(fs::exists(dir.file("full/deep/b")));
    EXPECT_FALSE(TRQFileUtil::DeleteDirectory(empty, true));
    EXPECT_FALSE(fs::exists(dir.file("empty")));
}

TEST_F(TRQFileUtilTest, UniqueDirectoriesNeverCollide) {
    const TRQFile first = TRQFileUtil::CreateUniqueDirectory(T(dir.path()), T("job-"));
    const TRQFile second = TRQFileUtil::CreateUniqueDirectory(T(dir.path()), T("job-"));
    ASSERT_TRUE(first.HasPath());
    ASSERT_TRUE(second.HasPath());
    EXPECT_TRUE(first != second);
    for (const TRQFile& made : {first, second}) {
        EXPECT_TRUE(fs::is_directory(S(made.GetPath())));
        EXPECT_EQ(S(made.GetParentPath(false)), dir.path());
        EXPECT_EQ(S(made.GetName()).substr(0, 4), "job-");
        EXPECT_EQ(made.GetName().size(), 10u);
    }
    dir.write("file", "x");
    EXPECT_FALSE(TRQFileUtil::CreateUniqueDirectory(T(dir.file("file")), T("p")).HasPath());
    EXPECT_FALSE(TRQFileUtil::CreateUniqueDirectory(T(dir.file("missing")), T("p")).HasPath());
    EXPECT_FALSE(TRQFileUtil::CreateUniqueDirectory(TRQString(), T("p")).HasPath());

    TRQFile temporary = TRQFileUtil::CreateUniqueTemporaryDirectory();
    ASSERT_TRUE(temporary.HasPath());
    EXPECT_EQ(S(temporary.GetParentPath(false)), "/tmp");
    EXPECT_TRUE(fs::is_directory(S(temporary.GetPath())));
    EXPECT_FALSE(TRQFileUtil::DeleteDirectory(temporary, true));
}

TEST_F(TRQFileUtilTest, UniqueFilesAreMadeInPlace) {
    const TRQFile first = TRQFileUtil::CreateUniqueFile(T(dir.path()), T("dump_"), T("log"));
    const TRQFile second = TRQFileUtil::CreateUniqueFile(T(dir.path()), T("dump_"), T("log"));
    ASSERT_TRUE(first.HasPath());
    EXPECT_TRUE(first != second);
    for (const TRQFile& made : {first, second}) {
        EXPECT_TRUE(fs::is_regular_file(S(made.GetPath())));
        EXPECT_EQ(made.GetSize(), 0u);
        EXPECT_EQ(S(made.GetParentPath(false)), dir.path());
        const std::string name = S(made.GetName());
        EXPECT_EQ(name.size(), 5u + 6u + 4u) << name;
        EXPECT_EQ(name.substr(0, 5), "dump_");
        EXPECT_EQ(S(made.GetExtension()), "log");
    }
    EXPECT_FALSE(TRQFileUtil::CreateUniqueFile(T(dir.file("missing")), T("a"), T("b")).HasPath());
    EXPECT_FALSE(TRQFileUtil::CreateUniqueFile(TRQString(), T("a"), T("b")).HasPath());
    EXPECT_FALSE(TRQFileUtil::CreateUniqueFile(T(dir.path()), T("sub/a"), T("b")).HasPath());

    const TRQFile temporary = TRQFileUtil::CreateUniqueTemporaryFile(T("trqtest"), T("tmp"));
    ASSERT_TRUE(temporary.HasPath());
    EXPECT_EQ(S(temporary.GetParentPath(false)), "/tmp");
    EXPECT_TRUE(temporary.Delete());
}

TEST_F(TRQFileUtilTest, RenameFileKeepsTheObjectsPath) {
    dir.write("old.txt", "data");
    TRQFile file = At("old.txt");
    EXPECT_TRUE(TRQFileUtil::RenameFile(file, T("new.txt")));
    EXPECT_EQ(S(file.GetPath()), dir.file("old.txt"));
    EXPECT_EQ(dir.read("new.txt"), "data");
    EXPECT_FALSE(fs::exists(dir.file("old.txt")));

    TRQFile gone = At("old.txt"), folder = TRQFile(T(dir.path())), none;
    dir.write("file", "x");
    TRQFile existing = At("file");
    EXPECT_FALSE(TRQFileUtil::RenameFile(gone, T("x")));
    EXPECT_FALSE(TRQFileUtil::RenameFile(folder, T("x")));
    EXPECT_FALSE(TRQFileUtil::RenameFile(none, T("x")));
    EXPECT_FALSE(TRQFileUtil::RenameFile(existing, TRQString()));
    EXPECT_FALSE(TRQFileUtil::RenameFile(existing, T("a*b")));
    EXPECT_TRUE(fs::exists(dir.file("file")));

    testsupport::ScratchWorkingDir work;
    work.write("bare", "b");
    TRQFile bare(T("bare"));
    EXPECT_TRUE(TRQFileUtil::RenameFile(bare, T("renamed")));
    EXPECT_EQ(work.read("renamed"), "b");
}

TEST_F(TRQFileUtilTest, MakeCopyOfFile) {
    const std::string big(200000, 'q');
    dir.write("source", "short");
    dir.write("target", "a much longer old content");
    dir.write("big", big);
    EXPECT_TRUE(TRQFileUtil::MakeCopyOfFile(At("source"), At("target"), false));
    EXPECT_EQ(dir.read("target"), "short");
    EXPECT_TRUE(TRQFileUtil::MakeCopyOfFile(At("big"), At("big-copy"), true));
    EXPECT_EQ(dir.read("big-copy"), big);
    EXPECT_EQ(trqtest::permissionsOf(dir.file("big-copy")), 0644 & ~trqtest::currentUmask());

    dir.write("target", "kept");
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("source"), At("target"), true));
    EXPECT_EQ(dir.read("target"), "kept");
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("missing"), At("other"), false));
    EXPECT_FALSE(fs::exists(dir.file("other")));
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("source"), TRQFile(T(dir.path())), false));
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(TRQFile(T(dir.path())), At("other"), false));
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("source"), At("no/dir/here"), false));
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("source"), TRQFile(), false));
    // The same file under two names is not emptied.
    fs::create_symlink(dir.file("source"), dir.file("alias"));
    EXPECT_FALSE(TRQFileUtil::MakeCopyOfFile(At("source"), At("alias"), false));
    EXPECT_EQ(dir.read("source"), "short");
}

TEST_F(TRQFileUtilTest, MoveFile) {
    dir.write("source", "moving");
    dir.write("taken", "old");
    EXPECT_FALSE(TRQFileUtil::MoveFile(At("source"), At("taken"), true));
    EXPECT_TRUE(fs::exists(dir.file("source")));
    EXPECT_TRUE(TRQFileUtil::MoveFile(At("source"), At("moved"), false));
    EXPECT_FALSE(fs::exists(dir.file("source")));
    EXPECT_EQ(dir.read("moved"), "moving");
}

TEST_F(TRQFileUtilTest, FileNamesByPattern) {
    for (const char* name : {"trq_a.log", "trq_b.txt", "other.log", ".trq_hidden.log", "trq_x.tar.gz"})
        dir.write(name, "x");
    fs::create_directories(dir.file("trq_dir.log"));
    struct {
        const char* prefix;
        const char* infix;
        const char* extension;
        std::vector<std::string> names;
    } cases[] = {
        {"trq", "", "log", {"trq_a.log"}},
        {"", "", "log", {"other.log", "trq_a.log"}},
        {"trq", "", "", {"trq_a.log", "trq_b.txt", "trq_x.tar.gz"}},
        {"", "_a", "", {"trq_a.log"}},
        {"", "tar", "gz", {"trq_x.tar.gz"}},
        {".trq", "", "log", {".trq_hidden.log"}},
        {"", "", "", {".trq_hidden.log", "other.log", "trq_a.log", "trq_b.txt", "trq_x.tar.gz"}},
    };
    for (const auto& c : cases) {
        TRQStringList names;
        EXPECT_FALSE(TRQFileUtil::GetFileNamesInDirectory(T(dir.path()), T(c.prefix), T(c.infix), T(c.extension),
                                                          names, false));
        EXPECT_EQ(Sorted(names), c.names) << c.prefix << "*" << c.infix << "." << c.extension;
    }
    TRQStringList names{T("kept")};
    EXPECT_FALSE(TRQFileUtil::GetFileNamesInDirectory(T(dir.path()), T("trq"), T(""), T("log"), names, true));
    EXPECT_EQ(Sorted(names), (std::vector<std::string>{dir.file("trq_a.log"), "kept"}));
    EXPECT_TRUE(TRQFileUtil::GetFileNamesInDirectory(T(dir.file("missing")), T(""), T(""), T(""), names, false));
    EXPECT_TRUE(TRQFileUtil::GetFileNamesInDirectory(TRQString(), T(""), T(""), T(""), names, false));
    EXPECT_EQ(names.size(), 2u);
}

TEST_F(TRQFileUtilTest, GetFileRunsTheDownloadTool) {
    // Stands in for the download tool: never reaches the network.
    testsupport::FakeShell shell;
    testsupport::ShellSeam shellSeam{&shell};
    fs::create_directories(dir.file("in"));
    EXPECT_FALSE(TRQFileUtil::GetFile(T("http://server/fw/image.bin"), At("in")));
    ASSERT_EQ(shell.commands.size(), 1u);
    EXPECT_EQ(shell.commands[0], "wget -P '" + dir.file("in") + "' -O '" + dir.file("in/image.bin") +
                                     "' -- 'http://server/fw/image.bin'");

    dir.write("out/saved.bin", "stale");
    EXPECT_FALSE(TRQFileUtil::GetFile(T("http://server/x"), At("out/saved.bin")));
    EXPECT_FALSE(fs::exists(dir.file("out/saved.bin")));  // the stale copy went first
    EXPECT_EQ(shell.commands[1],
              "wget -P '" + dir.file("out") + "' -O '" + dir.file("out/saved.bin") + "' -- 'http://server/x'");

    // An address that tries to leave its word stays one argument.
    EXPECT_FALSE(TRQFileUtil::GetFile(T("http://h/a';rm -rf x;'"), At("out/f")));
    EXPECT_EQ(shell.commands[2], "wget -P '" + dir.file("out") + "' -O '" + dir.file("out/f") +
                                     "' -- 'http://h/a'\\'';rm -rf x;'\\'''");

    shell.status = 8 << 8;  // wget: server error
    EXPECT_TRUE(TRQFileUtil::GetFile(T("http://server/x"), At("out/saved.bin")));
    shell.status = -1;  // could not start
    EXPECT_TRUE(TRQFileUtil::GetFile(T("http://server/x"), At("out/saved.bin")));

    const size_t ran = shell.commands.size();
    EXPECT_TRUE(TRQFileUtil::GetFile(T("http://server/x"), At("missing/dir/file")));
    EXPECT_EQ(shell.commands.size(), ran);
}

TEST_F(TRQFileUtilTest, CopyDirectoryRefusals) {
    fs::create_directories(dir.file("src"));
    fs::create_directories(dir.file("dst"));
    dir.write("file", "x");
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("dst"), false, true));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("src"), false, false));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("missing"), false, false));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("file"), At("dst"), false, false));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(TRQFile(), At("dst"), false, false));
    fs::create_directories(dir.file("src/inside"));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("src/inside"), true, false));
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), TRQFile(T(dir.file("src") + "/")), true, false));
    EXPECT_TRUE(fs::is_empty(dir.file("src/inside")));
    EXPECT_TRUE(TRQFileUtil::CopyDirectory(At("src"), At("dst"), true, false));
    EXPECT_TRUE(fs::is_directory(dir.file("dst/inside")));
}

TEST_F(TRQFileUtilTest, CopyDirectoryOneLevelOrWhole) {
    dir.write("src/a", "A");
    dir.write("src/.hidden", "H");
    dir.write("src/sub/inner", "I");
    dir.write("src/sub/.dot", "D");
    fs::create_directories(dir.file("flat"));
    fs::create_directories(dir.file("tree"));

    EXPECT_TRUE(TRQFileUtil::CopyDirectory(At("src"), At("flat"), false, false));
    EXPECT_EQ(dir.read("flat/a"), "A");
    EXPECT_EQ(dir.read("flat/.hidden"), "H");
    EXPECT_TRUE(fs::is_directory(dir.file("flat/sub")));
    EXPECT_TRUE(fs::is_empty(dir.file("flat/sub")));
    // Again over the copy: existing subdirectories and files are fine.
    EXPECT_TRUE(TRQFileUtil::CopyDirectory(At("src"), At("flat"), false, false));

    EXPECT_TRUE(TRQFileUtil::CopyDirectory(At("src"), At("tree"), true, false));
    EXPECT_EQ(dir.read("tree/a"), "A");
    EXPECT_FALSE(fs::exists(dir.file("tree/.hidden")));
    EXPECT_EQ(dir.read("tree/sub/inner"), "I");
    EXPECT_EQ(dir.read("tree/sub/.dot"), "D");
    EXPECT_TRUE(TRQFileUtil::CopyDirectory(At("src"), At("tree"), true, false));
}

TEST_F(TRQFileUtilTest, CopyDirectoryReportsAFailedCopy) {
    dir.write("src/a", "A");
    dir.write("src/b", "B");
    fs::create_directories(dir.file("dst/a"));  // a directory where a file must go
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("dst"), false, false));
    EXPECT_EQ(dir.read("dst/b"), "B");
    fs::create_directories(dir.file("deep"));
    dir.write("deep/a/x", "x");
    EXPECT_FALSE(TRQFileUtil::CopyDirectory(At("src"), At("deep"), true, false));
}

}  // namespace
