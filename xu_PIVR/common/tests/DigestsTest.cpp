/*
 * Checks the MD5 and SHA-256 classes against published digests and against the coreutils tools run
 * on the same bytes. Most tests write a scratch file, digest it through md5wrapper and CSHA, and
 * compare the result with the digest of the same content given as text. The two classes report
 * failure differently: md5wrapper returns "-1", while CSHA throws a std::string, which thrownText
 * turns into a value to compare. Further tests reuse one object after a success or a failure,
 * because leftover state would spoil the next digest.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MD5.h"
#include "MD5Wrapper.h"
#include "OsServices.h"
#include "SHA.h"
#include "TestSupport.h"

namespace {

const char* const kEmptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
const char* const kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

/// length bytes that cover every byte value, zero and the high bit included.
std::string patternBytes(size_t length) {
    std::string bytes(length, '\0');
    // 131 is odd, so 256 neighbouring positions give 256 different bytes; shorter results hold
    // only part of the values. The term i / 256 shifts the pattern in each further run: position 0
    // gives 7, position 256 gives 8. Swapped or repeated blocks therefore change the digest.
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<char>((i * 131 + i / 256 + 7) & 0xff);
    return bytes;
}

/// The first word that the coreutils tool prints for path; empty when it
/// fails.
std::string coreutilsDigest(const std::string& tool, const std::string& path) {
    // The "--" keeps a path with a leading dash from being read as an option, and the quoting
    // keeps the shell from splitting or expanding it.
    std::string command = tool + " -- " + os::shellQuote(path) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) != 0) out.append(buffer, n);
    // pclose returns the tool's exit status, so an unreadable file or an absent tool ends as an
    // empty string and not as a partial digest.
    if (pclose(pipe) != 0) return "";
    // The tools print the digest, blanks and then the path, so the text up to the first blank is
    // the digest.
    return out.substr(0, out.find(' '));
}

// The second argument of CalculateSHA256 tells text (false) from path (true). The buffer needs 65
// bytes: 64 hex digits and the terminator.
std::string sha256OfText(const std::string& text) {
    CSHA sha;
    char out[65];
    sha.CalculateSHA256(text, false, out);
    return out;
}

std::string sha256OfFile(const std::string& path) {
    CSHA sha;
    char out[65];
    sha.CalculateSHA256(path, true, out);
    return out;
}

/// The text an expression throws as std::string; "<nothing>" when it
/// returns.
template <typename F>
std::string thrownText(F body) {
    // Only std::string is caught. An exception of another type leaves the helper and fails the
    // test, and "<nothing>" makes a call that did not throw visible in the comparison.
    try {
        body();
    } catch (const std::string& text) {
        return text;
    }
    return "<nothing>";
}

bool isLowerHex(const std::string& text, size_t length) {
    return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The 56-byte text is the shortest that needs a second block for its padding, as 56 + 1 + 8
// exceeds 64. The million letters fill exactly 15625 blocks, so their padding is a block of its
// own.
TEST(Digests, PublishedVectorsForTextsAndFiles) {
    struct Case {
        std::string text;
        const char* md5;
        const char* sha256;
    };
    const std::vector<Case> cases = {
        {"a", "0cc175b9c0f1b6a831c399e269772661",
         "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b",
         "71c480df93d6ae2f1efad1447c66c9525e316218cf51fc8d9ed832f2daf18b73"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f",
         "db4bfcbd4da0cd85a60c3c37d3fbd8805c77f15fc6b1fdfe614ee0a7c8fdb4c0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a",
         "f371bc4a311f2b009eef952dd83ca80e2b60026c8e935592d0f9c308453c813e"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    testsupport::ScratchDir dir;
    md5wrapper md5;
    for (const Case& c : cases) {
        // Cuts the text, or the million letters would fill the failure message.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(md5.getHashFromString(c.text), c.md5);
        EXPECT_EQ(md5.hashit(c.text), c.md5);
        EXPECT_EQ(sha256OfText(c.text), c.sha256);
        dir.write("vector", c.text);
        EXPECT_EQ(md5.getHashFromFile(dir.file("vector")), c.md5);
        EXPECT_EQ(sha256OfFile(dir.file("vector")), c.sha256);
    }
}

// Block and ring edges of both digests, cross-checked with coreutils on the
// same bytes, as text and as file.
TEST(Digests, EqualCoreutilsAcrossBlockAndChunkEdges) {
    // Padding takes at least 9 bytes, one marker and eight for the length. So 55 still fits in one
    // block and 56 does not; 119 and 120 are the same edge one block later. The other values lie
    // on and around multiples of 64, such as 384 and 768, and the last is a large file with an odd
    // rest.
    const std::vector<size_t> lengths = {0,   1,   55,   56,   63,   64,   65,      119,    120,
                                         383, 384, 385,  511,  512,  513,  767,     768,    1000,
                                         1023, 1024, 1025, 1535, 1536, 4096, 65537, 5u * 1024 * 1024 + 13};
    testsupport::ScratchDir dir;
    md5wrapper md5;
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::string bytes = patternBytes(length);
        const std::string path = dir.file("data-" + std::to_string(length));
        dir.write("data-" + std::to_string(length), bytes);
        const std::string md5sum = coreutilsDigest("md5sum", path);
        const std::string sha256sum = coreutilsDigest("sha256sum", path);
        // Stops the test when the tool gave no proper digest, since comparing with an empty string
        // would say nothing about the classes.
        ASSERT_TRUE(isLowerHex(md5sum, 32)) << md5sum;
        ASSERT_TRUE(isLowerHex(sha256sum, 64)) << sha256sum;

        EXPECT_EQ(md5.getHashFromFile(path), md5sum);
        EXPECT_EQ(md5.getHashFromString(bytes), md5sum);
        EXPECT_EQ(sha256OfText(bytes), sha256sum);
        // CSHA refuses an empty file, which EmptyTextAndEmptyFile checks.
        if (length != 0) {
            EXPECT_EQ(sha256OfFile(path), sha256sum);
        }
    }
}

TEST(Digests, EmptyTextAndEmptyFile) {
    testsupport::ScratchDir dir;
    dir.write("empty", "");
    md5wrapper md5;
    EXPECT_EQ(md5.getHashFromString(""), kEmptyMd5);
    EXPECT_EQ(md5.getHashFromFile(dir.file("empty")), kEmptyMd5);
    EXPECT_EQ(coreutilsDigest("md5sum", dir.file("empty")), kEmptyMd5);
    EXPECT_EQ(sha256OfText(""), kEmptySha256);
    EXPECT_EQ(coreutilsDigest("sha256sum", dir.file("empty")), kEmptySha256);

    // An empty file adds no chunk, so its SHA-256 is refused.
    CSHA sha;
    // The marker text shows that a refused call leaves the caller's buffer alone.
    char out[65] = "untouched";
    EXPECT_EQ(thrownText([&] { sha.CalculateSHA256(dir.file("empty"), true, out); }),
              "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");
    EXPECT_STREQ(out, "untouched");
    sha.CalculateSHA256("abc", false, out);
    EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, FileThatCannotBeOpened) {
    testsupport::ScratchDir dir;
    dir.write("plain", "x");
    // Three ways to fail: no such entry, a regular file used as a folder, and an empty path.
    std::vector<std::string> paths = {dir.file("missing"), dir.file("plain") + "/below", ""};
    // Root may read a file whatever its mode bits, so this case holds only for other users.
    if (geteuid() != 0) {
        dir.write("locked", "secret");
        ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
        paths.push_back(dir.file("locked"));
    }
    md5wrapper md5;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        // Confirms with an independent reader that the path cannot be read, before the classes are
        // judged by it.
        EXPECT_EQ(coreutilsDigest("md5sum", path), "");
        EXPECT_EQ(md5.getHashFromFile(path), "-1");
        CSHA sha;
        char out[65];
        EXPECT_EQ(thrownText([&] { sha.CalculateSHA256(path, true, out); }),
                  "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot open File " + path + "!");
        // The object is still usable afterwards.
        sha.CalculateSHA256("", false, out);
        EXPECT_STREQ(out, kEmptySha256);
    }
}

TEST(Digests, OnlyRegularFilesAreRead) {
    // A FIFO without a writer would block the reader forever; a folder has
    // no bytes to digest.
    testsupport::ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0700), 0);
    dir.write("plain", "abc");
    ASSERT_EQ(symlink(dir.file("plain").c_str(), dir.file("link").c_str()), 0);
    md5wrapper md5;
    for (const char* name : {"pipe", "folder"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        EXPECT_EQ(md5.getHashFromFile(path), "-1");
        CSHA sha;
        char out[65];
        EXPECT_EQ(thrownText([&] { sha.CalculateSHA256(path, true, out); }),
                  "FileDigest ERROR: in IMessageDigest::DigestFile(): Cannot open File " + path + "!");
    }
    // A link to a regular file is read through.
    EXPECT_EQ(md5.getHashFromFile(dir.file("link")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(sha256OfFile(dir.file("link")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The lengths leave different rests: 700 bytes are ten blocks and 60 bytes, 64 bytes are one full
// block. The second round starts after a text digest, so each kind of input also follows the
// other.
TEST(Digests, SuccessiveDigestsOnOneObjectStartAfresh) {
    testsupport::ScratchDir dir;
    dir.write("one", patternBytes(700));
    dir.write("two", patternBytes(64));
    const std::string one = coreutilsDigest("sha256sum", dir.file("one"));
    const std::string two = coreutilsDigest("sha256sum", dir.file("two"));

    CSHA sha;
    char out[65];
    for (int round = 0; round < 2; round++) {
        sha.CalculateSHA256(dir.file("one"), true, out);
        // Comparing with a std::string compares the characters; against a literal, EXPECT_EQ would
        // compare two pointers, hence EXPECT_STREQ there.
        EXPECT_EQ(out, one);
        sha.CalculateSHA256(dir.file("two"), true, out);
        EXPECT_EQ(out, two);
        sha.CalculateSHA256("abc", false, out);
        EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }

    md5wrapper md5;
    const std::string md5One = coreutilsDigest("md5sum", dir.file("one"));
    EXPECT_EQ(md5.getHashFromFile(dir.file("one")), md5One);
    // A failed file and an empty text between two runs on the same file must leave nothing behind
    // that changes the second result.
    EXPECT_EQ(md5.getHashFromFile(dir.file("missing")), "-1");
    EXPECT_EQ(md5.getHashFromString(""), kEmptyMd5);
    EXPECT_EQ(md5.getHashFromFile(dir.file("one")), md5One);
}

TEST(Digests, PiecesInAnySizesGiveTheDigestOfTheWhole) {
    const std::string message = patternBytes(1500);
    // Each row adds up to 1500. The pieces stop just before a block edge, on it and after it: 1 +
    // 63 fills a block exactly, 64 fills one alone, and 65 runs one byte over. Pieces of 0 must
    // change nothing.
    const std::vector<std::vector<int>> splits = {
        {1500}, {1, 63, 64, 65, 7, 1300}, {0, 55, 9, 0, 128, 1308}, {63, 1, 63, 1, 1372}, {384, 384, 384, 348},
    };
    const std::string whole = sha256OfText(message);
    for (const auto& split : splits) {
        CSHA sha;
        size_t at = 0;
        for (int piece : split) {
            sha.AddData(message.data() + at, piece);
            at += static_cast<size_t>(piece);
        }
        ASSERT_EQ(at, message.size());
        unsigned char digest[32];
        // FinalDigest writes 32 raw bytes without a terminator, so they go through Binary2Hex
        // before they are compared as text.
        sha.FinalDigest(reinterpret_cast<char*>(digest));
        char hex[65];
        CSHA::Binary2Hex(digest, 32, hex);
        EXPECT_EQ(hex, whole) << split.size() << " pieces";
    }
}

// FinalDigest depends on a flag that AddData sets, not on the number of bytes. That is how
// "nothing was added" differs from "an empty message was added".
TEST(Digests, AddDataFlagRules) {
    CSHA sha;
    char digest[32];
    EXPECT_EQ(thrownText([&] { sha.FinalDigest(digest); }),
              "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");
    EXPECT_EQ(thrownText([&] { sha.AddData("abc", -1); }),
              "FileDigest ERROR: in CSHA::AddData(), Data Length should be >= 0!");
    // A refused length adds nothing, not even the flag.
    EXPECT_EQ(thrownText([&] { sha.FinalDigest(digest); }),
              "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");

    // A length of 0 counts as data: the digest of the empty message.
    sha.AddData(nullptr, 0);
    sha.FinalDigest(digest);
    char hex[65];
    CSHA::Binary2Hex(reinterpret_cast<unsigned char*>(digest), 32, hex);
    EXPECT_STREQ(hex, kEmptySha256);
    // FinalDigest went back to the initial state.
    EXPECT_EQ(thrownText([&] { sha.FinalDigest(digest); }),
              "FileDigest ERROR: in CSHA::FinalDigest(), No data Added before call!");

    // Reset drops what was added.
    sha.AddData("xyz", 3);
    sha.AddData(nullptr, 0);
    sha.Reset();
    sha.AddData("abc", 3);
    sha.FinalDigest(digest);
    CSHA::Binary2Hex(reinterpret_cast<unsigned char*>(digest), 32, hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Digests, HexConversions) {
    char out[16] = "stale";
    const unsigned char bytes[] = {0x00, 0x9f, 0xA0, 0xff};
    CSHA::Binary2Hex(bytes, 4, out);
    EXPECT_STREQ(out, "009fa0ff");
    // A length of zero or less writes just the terminator, so the digits of the call before do not
    // remain.
    CSHA::Binary2Hex(bytes, 0, out);
    EXPECT_STREQ(out, "");
    CSHA::Binary2Hex(bytes, -3, out);
    EXPECT_STREQ(out, "");
    CSHA::Char2Hex(0xAB, out);
    EXPECT_STREQ(out, "ab");

    struct Case {
        const char* text;
        // Counts the bytes to produce, not the digits: "1A2B" with 1 reads only 1A, and "1" with 1
        // fails for want of a second digit. Zero or less reads nothing and succeeds, even on "zz".
        int len;
        bool ok;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"009FA0FF", 4, true, {0x00, 0x9f, 0xa0, 0xff}},
        {"1A2B", 1, true, {0x1a}},
        {"009fa0ff", 4, false, {0x00}},  // lower case is not accepted
        {"0G", 1, false, {}},
        {"G0", 1, false, {}},
        {"1", 1, false, {}},
        {"", 0, true, {}},
        {"zz", -1, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        unsigned char read[8] = {};
        EXPECT_EQ(CSHA::Hex2Binary(c.text, read, c.len), c.ok);
        for (size_t i = 0; i < c.bytes.size(); i++) EXPECT_EQ(read[i], c.bytes[i]) << i;
    }
    unsigned char byte = 0;
    EXPECT_TRUE(CSHA::Hex2Char("7E", byte));
    EXPECT_EQ(byte, 0x7e);
    // Reading accepts only upper case while Binary2Hex writes lower case, so its output cannot be
    // read back when it contains letters.
    EXPECT_FALSE(CSHA::Hex2Char("7e", byte));
}

TEST(Digests, Md5WordsAreLittleEndian) {
    MD5 md5;
    const UINT4 words[2] = {0x67452301u, 0x01020304u};
    unsigned char bytes[8];
    // The last argument counts bytes, so 8 stands for two words. The lowest byte comes first:
    // 0x67452301 becomes 01 23 45 67. Decode must undo this exactly.
    md5.Encode(bytes, words, 8);
    const unsigned char expected[8] = {0x01, 0x23, 0x45, 0x67, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), std::vector<unsigned char>(expected, expected + 8));
    UINT4 back[2] = {};
    md5.Decode(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);

    // The context starts afresh after MD5Final.
    MD5_CTX context;
    unsigned char digest[16];
    md5.MD5Init(&context);
    md5.MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
    md5.MD5Final(digest, &context);
    // Init on the used context must drop the "abc" from before: Final without an Update then gives
    // the digest of the empty message.
    md5.MD5Init(&context);
    md5.MD5Final(digest, &context);
    md5wrapper wrapper;
    EXPECT_EQ(wrapper.convToString(digest), kEmptyMd5);
}
