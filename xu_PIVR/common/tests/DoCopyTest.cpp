// What one copy-list entry puts into the mounted drop box: folder levels,
// folders, files and task files, made in process with the command texts the
// log shows; names that a shell would run, paths that would leave the mount,
// links and FIFOs planted in it.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "QuarnTestSupport.h"

using namespace quarntest;

namespace {

const char* const kMount = "/tmp/SECUPD/";

class DoCopy : public QuarnFixture {
protected:
    std::string mount;  // the mount directory as the host sees it
    std::string source;

    void SetUp() override {
        QuarnFixture::SetUp();
        mount = files.resolve(kMount);
        std::filesystem::create_directories(mount);
        source = dir.file("package.xml");
        dir.write("package.xml", "package bytes");
        startLog();
    }
    std::string readMount(const std::string& rel) const {
        std::ifstream in(mount + rel, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    bool inMount(const std::string& rel) const { return std::filesystem::exists(mount + rel); }
    /// The log's texts from the first "doCopy" on.
    std::vector<std::string> steps() const {
        std::vector<std::string> texts = logTexts();
        auto start = std::find(texts.begin(), texts.end(), "doCopy");
        return std::vector<std::string>(start, texts.end());
    }
};

TEST_F(DoCopy, FileCopyMakesTheLevelsBelowThePartitionThenCopies) {
    EXPECT_EQ(doCopy(kMount, "qrn022/12345/current/package.xml", source, MODE_FILECOPY), 0);
    EXPECT_EQ(readMount("12345/current/package.xml"), "package bytes");
    const std::string cp = "/bin/cp " + source + " /tmp/SECUPD/12345/current/package.xml > /dev/null";
    EXPECT_EQ(steps(), (std::vector<std::string>{
                           "doCopy",
                           "Creating directory", "mkdir /tmp/SECUPD/12345 > /dev/null 2>&1", "succeeded",
                           "Creating directory", "mkdir /tmp/SECUPD/12345/current > /dev/null 2>&1", "succeeded",
                           "Cmd: " + cp, "Executing command ", cp,
                       }));
    // Levels that exist already are no failure.
    EXPECT_EQ(doCopy(kMount, "qrn022/12345/current/package.xml", source, MODE_FILECOPY), 0);
    EXPECT_TRUE(shell.commands.empty());
}

TEST_F(DoCopy, FolderThenFileOfTheNewerMethod) {
    EXPECT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    EXPECT_EQ(steps(), (std::vector<std::string>{"doCopy", "Cmd: /bin/mkdir -p /tmp/SECUPD/payload > /dev/null 2>&1",
                                                 "Executing command ",
                                                 "/bin/mkdir -p /tmp/SECUPD/payload > /dev/null 2>&1"}));
    EXPECT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    EXPECT_EQ(doCopy(kMount, "/payload/package.xml", source, MODE_FILECOPY), 0);
    EXPECT_EQ(readMount("payload/package.xml"), "package bytes");
    EXPECT_EQ(doCopy(kMount, "/payload/sub/deeper", "", MODE_DIRMAKE), 0);
    EXPECT_TRUE(std::filesystem::is_directory(mount + "payload/sub/deeper"));
}

TEST_F(DoCopy, TaskFileKeepsItsNameInTheRoot) {
    EXPECT_EQ(doCopy(kMount, "", source, MODE_SSIB), 0);
    EXPECT_EQ(readMount("package.xml"), "package bytes");
    EXPECT_EQ(steps().at(1), "Cmd: /bin/cp " + source + " /tmp/SECUPD/ > /dev/null");
}

TEST_F(DoCopy, AFolderOfTheNameTakesTheFileUnderItsOwnName) {
    std::filesystem::create_directories(mount + "payload/fw.bin");
    EXPECT_EQ(doCopy(kMount, "/payload/fw.bin", source, MODE_FILECOPY), 0);
    EXPECT_EQ(readMount("payload/fw.bin/package.xml"), "package bytes");
    EXPECT_EQ(doCopy(kMount, "/payload/", source, MODE_FILECOPY), 0);
    EXPECT_EQ(readMount("payload/package.xml"), "package bytes");
}

TEST_F(DoCopy, AFailedCopyIsAFailure) {
    // No folder payload yet, and then a source that is gone.
    EXPECT_EQ(doCopy(kMount, "/payload/fw.bin", source, MODE_FILECOPY), -1);
    EXPECT_EQ(steps().back(), "Command failed: No such file or directory");
    ASSERT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    EXPECT_EQ(doCopy(kMount, "/payload/fw.bin", dir.file("gone"), MODE_FILECOPY), -1);
    EXPECT_FALSE(inMount("payload/fw.bin"));
}

TEST_F(DoCopy, NamesAShellWouldRunAreOnlyNames) {
    ASSERT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    // A shell would make the file "canary" in the working directory.
    const std::vector<std::string> names = {"a b", "q'uote", "d\"quote", "$(touch canary)", "x;touch canary",
                                            "-rf", "`touch canary`", "new\nline"};
    for (const std::string& name : names) {
        dir.write(name, name);
        EXPECT_EQ(doCopy(kMount, "/payload/" + name, dir.file(name), MODE_FILECOPY), 0) << name;
        EXPECT_EQ(readMount("payload/" + name), name);
        // The log shows the command as it stands.
        const std::string cp = "/bin/cp " + dir.file(name) + " /tmp/SECUPD/payload/" + name + " > /dev/null";
        if (name.find('\n') == std::string::npos) {
            EXPECT_EQ(steps().back(), cp);
        }
    }
    EXPECT_FALSE(dir.exists("canary"));
    EXPECT_TRUE(shell.commands.empty());
}

TEST_F(DoCopy, NothingLandsOutsideTheMount) {
    const std::string outside = files.resolve("/tmp/outside");
    std::filesystem::create_directories(outside);
    ASSERT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    // A path with "..", a planted link to a folder outside, a link at the file's name.
    EXPECT_EQ(doCopy(kMount, "/payload/../../outside/x", source, MODE_FILECOPY), -1);
    EXPECT_EQ(doCopy(kMount, "qrn022/../../outside/x", "", MODE_DIRMAKE), -1);
    ASSERT_EQ(::symlink(outside.c_str(), (mount + "linked").c_str()), 0);
    EXPECT_EQ(doCopy(kMount, "qrn022/linked/x", source, MODE_FILECOPY), -1);
    EXPECT_EQ(doCopy(kMount, "qrn022/linked/sub", "", MODE_DIRMAKE), -1);
    // A link at the file's name is replaced, never written through.
    ASSERT_EQ(::symlink((outside + "/target").c_str(), (mount + "payload/fw.bin").c_str()), 0);
    EXPECT_EQ(doCopy(kMount, "/payload/fw.bin", source, MODE_FILECOPY), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(mount + "payload/fw.bin")));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
}

// On ESXi the drop box's directory is the system's link to its volume's
// folder: that link is followed, nothing below it, and a mount directory
// under /tmp never.
TEST_F(DoCopy, OnEsxiTheVolumeLinkItselfIsFollowed) {
    const char* const esxiMount = "/vmfs/volumes/SECUPD/";
    const std::string volume = files.resolve("/vmfs/volumes/5f3a9c21-0e4b7d10");
    std::filesystem::create_directories(volume);
    ASSERT_EQ(::symlink(volume.c_str(), files.resolve("/vmfs/volumes/SECUPD").c_str()), 0);
    EXPECT_EQ(doCopy(esxiMount, "/payload", "", MODE_DIRMAKE), 0);
    EXPECT_EQ(doCopy(esxiMount, "/payload/fw.bin", source, MODE_FILECOPY), 0);
    std::ifstream copied(volume + "/payload/fw.bin", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>()), "package bytes");

    const std::string outside = files.resolve("/tmp/outside");
    std::filesystem::create_directories(outside);
    ASSERT_EQ(::symlink(outside.c_str(), (volume + "/linked").c_str()), 0);
    EXPECT_EQ(doCopy(esxiMount, "qrn022/linked/x", source, MODE_FILECOPY), -1);
    EXPECT_TRUE(std::filesystem::is_empty(outside));

    std::filesystem::remove_all(mount);
    ASSERT_EQ(::symlink(volume.c_str(), files.resolve("/tmp/SECUPD").c_str()), 0);
    EXPECT_EQ(doCopy(kMount, "/other", "", MODE_DIRMAKE), -1);
    EXPECT_FALSE(std::filesystem::exists(volume + "/other"));
}

TEST_F(DoCopy, AFifoSourceIsRefusedWithoutWaiting) {
    ASSERT_EQ(doCopy(kMount, "/payload", "", MODE_DIRMAKE), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    EXPECT_EQ(doCopy(kMount, "/payload/fw.bin", dir.file("fifo"), MODE_FILECOPY), -1);
    EXPECT_FALSE(inMount("payload/fw.bin"));
}

}  // namespace
