#include "TRQFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TrqTestSupport.h"

namespace fs = std::filesystem;

namespace {

using trqtest::S;
using trqtest::T;

// A trailing separator counts as the last one: a/b/ is named b, yet its parent is a/b and its base
// name is empty. The extension starts after the last dot, so .profile has an empty base name and
// the extension profile. For a bare name the parent is the whole path when asked for without its
// separator, and empty when asked for with it.
TEST(TRQFileNames, PartsOfAPath) {
    struct {
        const char* path;
        const char* name;
        const char* base;
        const char* extension;
        const char* parent;
        const char* parentWithSeparator;
    } cases[] = {
        {"a/b/", "b", "", "", "a/b", "a/b/"},
        {"dir/archive.tar.gz", "archive.tar.gz", "archive.tar", "gz", "dir", "dir/"},
        {"dir/readme", "readme", "readme", "", "dir", "dir/"},
        {".profile", ".profile", "", "profile", ".profile", ""},
        {"/a/b", "b", "b", "", "/a", "/a/"},
        {"b", "b", "b", "", "b", ""},
        {"/", "", "", "", "", "/"},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const TRQFile file(T(c.path));
        EXPECT_EQ(S(file.GetName()), c.name) << c.path;
        EXPECT_EQ(S(file.GetBaseName()), c.base) << c.path;
        EXPECT_EQ(S(file.GetExtension()), c.extension) << c.path;
        EXPECT_EQ(S(file.GetParentPath(false)), c.parent) << c.path;
        EXPECT_EQ(S(file.GetParentPath(true)), c.parentWithSeparator) << c.path;
    }
}

// A refused edit must leave the path unchanged. AppendName adds a separator just where one is
// lacking; SetName replaces the last part with its extension, so a/b.txt becomes a/c. SetExtension
// and SetName keep a trailing separator, while RemoveName drops it with the name. RemoveName on a
// lone b reports success and changes nothing.
TEST(TRQFileNames, PathEdits) {
    enum Op { Append, Extension, Name, Remove };
    struct {
        Op op;
        const char* path;
        const char* argument;
        bool result;
        const char* after;
    } cases[] = {
        {Append, "a", "c", true, "a/c"},
        {Append, "a/", "c", true, "a/c"},
        {Append, "a", "c:d", false, "a"},
        {Append, "a", "", false, "a"},
        {Append, "", "c", false, ""},
        {Extension, "a/readme", "txt", true, "a/readme.txt"},
        {Extension, "a/x.log", "txt", true, "a/x.txt"},
        {Extension, "a/x.log/", "txt", true, "a/x.txt/"},
        {Extension, "a/x.log", "", false, "a/x.log"},
        {Name, "a/b", "c", true, "a/c"},
        {Name, "a/b.txt", "c", true, "a/c"},
        {Name, "a/b/", "c", true, "a/c/"},
        {Name, "b", "c", true, "c"},
        {Name, "a/b", "", false, "a/b"},
        {Name, "/", "c", false, "/"},
        {Name, "", "c", false, ""},
        {Remove, "a/b/", "", true, "a"},
        {Remove, "a/b", "", true, "a"},
        {Remove, "/b", "", true, ""},
        {Remove, "b", "", true, "b"},
        {Remove, "", "", false, ""},
    };
    for (const auto& c : cases) {
        TRQFile file(T(c.path));
        bool result = false;
        switch (c.op) {
            case Append: result = file.AppendName(T(c.argument)); break;
            case Extension: result = file.SetExtension(T(c.argument)); break;
            case Name: result = file.SetName(T(c.argument)); break;
            case Remove: result = file.RemoveName(); break;
        }
        EXPECT_EQ(result, c.result) << c.op << " " << c.path << " " << c.argument;
        EXPECT_EQ(S(file.GetPath()), c.after) << c.op << " " << c.path << " " << c.argument;
    }
}

// The two answers are independent: x?/b has a bad directory part but a good name, and / is a valid
// path without a valid name. A colon passes here although AppendName refuses it.
TEST(TRQFileNames, ValidityTests) {
    struct {
        const char* path;
        bool validPath;
        bool validName;
    } cases[] = {
        {"a/b", true, true},    {"/a", true, true},      {"a/b?c", false, false}, {"a/b|c", false, false},
        {"a//b", true, true},   {"a:b", true, true},     {"a\\b", false, false},  {"x?/b", false, true},
        {"a/", true, true},     {"/", true, false},      {"", false, false},      {"a/\"b\"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TRQFile(T(c.path)).HasValidPath(), c.validPath) << c.path;
        EXPECT_EQ(TRQFile(T(c.path)).IsValidName(), c.validName) << c.path;
    }
}

TEST(TRQFileObject, CopyCompareAndAccessors) {
    TRQFile empty;
    EXPECT_FALSE(empty.HasPath());
    EXPECT_FALSE(empty.Exists());
    TRQFile file(T("x/y"));
    TRQFile copy(file);
    EXPECT_TRUE(copy == file);
    // SetPath answers 0 here, not true, and changing the copy must not reach file.
    EXPECT_EQ(copy.SetPath(T("x/z")), 0);
    EXPECT_TRUE(copy != file);
    empty = copy;
    EXPECT_EQ(S(empty.GetPath()), "x/z");
}

using TRQFileSystem = trqtest::ScratchTest;

TEST_F(TRQFileSystem, ExistsSizeAndEmptiness) {
    dir.write("file", "12345");
    dir.write("empty", "");
    dir.write("folder/one", "1");
    dir.write("folder/two", "2");
    fs::create_directory(dir.file("hollow"));
    fs::create_symlink(dir.file("file"), dir.file("link"));
    fs::create_symlink(dir.file("gone"), dir.file("dangling"));
    struct {
        const char* name;
        bool exists;
        unsigned long long size;
        bool empty;
    } cases[] = {
        {"file", true, 5, false},   {"empty", true, 0, true},   {"folder", true, 2, false},
        {"hollow", true, 0, true},  {"link", true, 5, false},   {"dangling", false, 0, true},
        {"missing", false, 0, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(At(c.name).Exists(), c.exists) << c.name;
        EXPECT_EQ(At(c.name).GetSize(), c.size) << c.name;
        EXPECT_EQ(At(c.name).IsEmpty(), c.empty) << c.name;
    }
    EXPECT_EQ(TRQFile().GetSize(), 0u);
    EXPECT_FALSE(TRQFile().IsEmpty());
}

TEST_F(TRQFileSystem, TouchSetsTimesOfExistingFilesOnly) {
    dir.write("file", "x");
    const struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("file").c_str(), old, 0), 0);
    EXPECT_TRUE(At("file").Touch());
    struct stat status;
    ASSERT_EQ(::stat(dir.file("file").c_str(), &status), 0);
    EXPECT_GT(status.st_mtime, 1000);
    EXPECT_GT(status.st_atime, 1000);
    EXPECT_FALSE(At("missing").Touch());
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    EXPECT_FALSE(TRQFile(T(dir.path())).Touch());
    EXPECT_FALSE(TRQFile().Touch());
}

TEST_F(TRQFileSystem, DeleteRemovesFilesAndEmptiesDirectories) {
    dir.write("file", "x");
    dir.write("folder/inner", "x");
    dir.write("folder/full/deep", "x");
    fs::create_directory(dir.file("folder/hollow"));
    EXPECT_TRUE(At("file").Delete());
    EXPECT_FALSE(fs::exists(dir.file("file")));
    EXPECT_FALSE(At("file").Delete());
    EXPECT_FALSE(At("folder").Delete());
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
    EXPECT_FALSE(fs::exists(dir.file("folder/inner")));
    EXPECT_FALSE(fs::exists(dir.file("folder/hollow")));
    EXPECT_TRUE(fs::exists(dir.file("folder/full/deep")));  // one level deep only
    EXPECT_FALSE(TRQFile().Delete());
}

TEST(TRQFileParent, BareNamesAndNamesUnderTheRoot) {
    testsupport::ScratchWorkingDir work;
    EXPECT_TRUE(TRQFile(T("x")).ParentExists());
    EXPECT_TRUE(TRQFile(T("x/")).ParentExists());
    EXPECT_TRUE(TRQFile(T("/x")).ParentExists());
    EXPECT_FALSE(TRQFile(T("missing/x")).ParentExists());
    EXPECT_TRUE(TRQFile(T(work.path() + "/x")).ParentExists());
    EXPECT_TRUE(TRQFile(T(work.path() + "/x/")).ParentExists());
    EXPECT_FALSE(TRQFile(T("/")).ParentExists());
    EXPECT_FALSE(TRQFile().ParentExists());
    // A bare name can be created in the working directory.
    EXPECT_TRUE(TRQFile(T("made")).Create(false));
    EXPECT_TRUE(fs::exists(work.file("made")));
}

TEST_F(TRQFileSystem, MakeDirectory) {
    EXPECT_FALSE(At("a/b").MakeDirectory(false));
    EXPECT_TRUE(At("a").MakeDirectory(false));
    EXPECT_FALSE(At("a").MakeDirectory(false));
    EXPECT_FALSE(At("a").MakeDirectory(true));
    EXPECT_EQ(trqtest::permissionsOf(dir.file("a")), 0775 & ~trqtest::currentUmask());

    EXPECT_TRUE(At("a/b/c/d").MakeDirectory(true));
    EXPECT_TRUE(fs::is_directory(dir.file("a/b/c/d")));
    EXPECT_TRUE(At("x/y/").MakeDirectory(true));
    EXPECT_TRUE(fs::is_directory(dir.file("x/y")));

    dir.write("file", "x");
    EXPECT_FALSE(At("file/sub").MakeDirectory(true));
    EXPECT_FALSE(TRQFile().MakeDirectory(true));
}

TEST_F(TRQFileSystem, CreateFiles) {
    dir.write("file", "keep");
    EXPECT_FALSE(At("file").Create(false));
    EXPECT_EQ(dir.read("file"), "keep");
    EXPECT_TRUE(At("file").Create(true));
    EXPECT_TRUE(fs::exists(dir.file("file")));
    EXPECT_EQ(dir.read("file"), "");

    EXPECT_FALSE(At("p/q/new").Create(false));
    EXPECT_FALSE(fs::exists(dir.file("p")));
    EXPECT_TRUE(At("p/q/new").Create(true));
    EXPECT_TRUE(fs::is_regular_file(dir.file("p/q/new")));
    EXPECT_TRUE(At("fresh").Create(false));
    EXPECT_TRUE(fs::is_regular_file(dir.file("fresh")));
    EXPECT_FALSE(TRQFile().Create(true));
}

TEST_F(TRQFileSystem, FixedAnswers) {
    dir.write("file", "x");
    TRQFile file = At("file");
    EXPECT_FALSE(file.GetTime(TRQ_FILE_TIME_MODIFIED).IsValid());
    EXPECT_FALSE(file.SetTime(TRQ_FILE_TIME_MODIFIED, TRQTime(5)));
    EXPECT_FALSE(file.GetBool(TRQ_FILE_BOOL_NORMAL));
    EXPECT_TRUE(file.SetBool(static_cast<TRQFileBoolEnum>(8), false));
    EXPECT_FALSE(file.SetBool(TRQ_FILE_BOOL_HIDDEN, true));
    EXPECT_FALSE(At("missing").SetBool(TRQ_FILE_BOOL_NORMAL, true));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.CanOpen(TRQ_FILE_ACCESS_READ, TRQ_FILE_SHARE_READ));
    EXPECT_FALSE(file.ResolveAlias());
    file.ResolvePathAliases();
    EXPECT_EQ(S(file.GetPath()), dir.file("file"));
}

}  // namespace
