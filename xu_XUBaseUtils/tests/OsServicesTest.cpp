/*
 * Checks the shell and file services against the real system: quoting a value as one shell word,
 * opening files for reading, and opening the program's own files for writing. The file tests fill
 * a scratch directory with files, links and FIFOs and compare results, contents and, for many
 * refusals, errno. The two ways of opening differ on links: reading follows a link to a regular
 * file, while writing refuses it.
 */
#include "OsServices.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

TEST(ShellQuote, KeepsValueOneWord) {
    EXPECT_EQ(os::shellQuote("plain"), "'plain'");
    EXPECT_EQ(os::shellQuote("a b;rm -rf /"), "'a b;rm -rf /'");
    EXPECT_EQ(os::shellQuote("it's"), "'it'\\''s'");
    // An empty value still needs its quotes, or the argument would vanish from the command line.
    EXPECT_EQ(os::shellQuote(""), "''");
}

TEST(ShellQuote, SurvivesTheShell) {
    const std::string hostile = "x'; echo pwned; '$(id)`id`\"";
    std::string out;
    // printf %s adds no line break, so the output must equal the value exactly. Any part the shell
    // had expanded or run would change it.
    ASSERT_EQ(os::shell().capture("printf %s " + os::shellQuote(hostile), out), 0);
    EXPECT_EQ(out, hostile);
}

namespace {

// Rewinds first, so the result does not depend on the current offset, and leaves the descriptor
// open for the caller to close.
std::string contentOf(int fd) {
    std::string text;
    char buf[256];
    ssize_t got;
    ::lseek(fd, 0, SEEK_SET);
    while ((got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(got));
    return text;
}

}  // namespace

TEST(RegularFiles, OnlyARegularFileIsOpenedForReading) {
    testsupport::ScratchDir dir;
    dir.write("file", "content");
    ASSERT_EQ(::symlink("file", dir.file("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);

    for (const char* name : {"file", "link"}) {
        SCOPED_TRACE(name);
        int fd = os::openRegularFile(dir.file(name));
        ASSERT_GE(fd, 0);
        EXPECT_EQ(contentOf(fd), "content");
        // Not waiting on a FIFO takes O_NONBLOCK during the open; the flag must not remain on the
        // descriptor handed out.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        ::close(fd);
    }
    // A FIFO without a writer is refused at once instead of blocking the run.
    struct {
        const char* name;
        int err;
    } refused[] = {{"fifo", EINVAL}, {"folder", EISDIR}, {"missing", ENOENT}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        // Cleared so that a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(os::openRegularFile(dir.file(r.name)), -1);
        EXPECT_EQ(errno, r.err);
        EXPECT_EQ(os::openRegularStream(dir.file(r.name)), nullptr);
    }

    std::string text = "left";
    // The limit is inclusive: "content" has 7 bytes, so 7 succeeds and 6 fails with EFBIG. A
    // failure also clears the text left by the previous read.
    EXPECT_TRUE(os::readRegularFile(dir.file("link"), text, 7));
    EXPECT_EQ(text, "content");
    EXPECT_FALSE(os::readRegularFile(dir.file("file"), text, 6));  // more than it may hold
    EXPECT_EQ(errno, EFBIG);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(os::readRegularFile(dir.file("fifo"), text, 100));
}

TEST(OwnFiles, AreCreatedEmptiedOrAppendedButNeverThroughALink) {
    testsupport::ScratchDir dir;
    dir.write("old", "old content");
    dir.write("victim", "must stay");
    ASSERT_EQ(::symlink("victim", dir.file("link").c_str()), 0);
    // An open that followed this link would create its target, which the last check for that name
    // would reveal.
    ASSERT_EQ(::symlink("created-through-link", dir.file("dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    int fd = os::openOwnFile(dir.file("new"), false);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "a", 1), 1);
    ::close(fd);
    EXPECT_EQ(dir.read("new"), "a");

    // The second argument selects appending; with false, an existing file is emptied.
    fd = os::openOwnFile(dir.file("old"), true);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, "+", 1), 1);
    ::close(fd);
    EXPECT_EQ(dir.read("old"), "old content+");
    fd = os::openOwnFile(dir.file("old"), false);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(dir.read("old"), "");

    for (bool append : {false, true}) {
        for (const char* name : {"link", "dangling"}) {
            SCOPED_TRACE(name);
            errno = 0;
            EXPECT_EQ(os::openOwnFile(dir.file(name), append), -1);
            EXPECT_EQ(errno, ELOOP);
        }
        // A FIFO is refused too, with or without a reader, and never waited on.
        EXPECT_EQ(os::openOwnFile(dir.file("fifo"), append), -1);
    }
    // With a reader present, opening the FIFO for writing would succeed, so the refusal has to
    // come from the file type, hence EINVAL.
    int reader = ::open(dir.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(os::openOwnFile(dir.file("fifo"), false), -1);
    EXPECT_EQ(errno, EINVAL);
    ::close(reader);

    EXPECT_EQ(dir.read("victim"), "must stay");
    EXPECT_FALSE(dir.exists("created-through-link"));

    // The null device is taken as it is, and not emptied.
    fd = os::openOwnFile("/dev/null", false);
    EXPECT_GE(fd, 0);
    ::close(fd);
}
