#include "DoubleBuffering.h"

#include <gtest/gtest.h>

#include <fstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

std::string patternBytes(size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) bytes[i] = static_cast<char>((i * 37 + i / 251) & 0xff);
    return bytes;
}

/// What GetData returned, call by call, until it had returned 0 twice.
struct Pieces {
    std::vector<int> lengths;
    std::string bytes;
};

/// Reads the stream through a ring of ringSize bytes with chunks of chunk
/// bytes; each piece lands in an exact-size area followed by a guard that
/// must stay untouched.
Pieces readAll(std::ifstream& in, int ringSize, int chunk) {
    std::vector<char> ring(static_cast<size_t>(ringSize), 0);
    CDoubleBuffering reader(in, ring.data(), ringSize, chunk);
    Pieces pieces;
    std::vector<char> out(static_cast<size_t>(chunk + ringSize), '#');
    int zeros = 0;
    while (zeros < 2 && pieces.lengths.size() < 1000000) {
        int n = reader.GetData(out.data(), -1);
        pieces.lengths.push_back(n);
        if (n > 0) pieces.bytes.append(out.data(), static_cast<size_t>(n));
        if (n == 0) zeros++;
        for (size_t i = static_cast<size_t>(chunk); i < out.size(); i++) {
            if (out[i] != '#') {
                ADD_FAILURE() << "piece overran its area";
                return pieces;
            }
        }
    }
    return pieces;
}

/// Serves its bytes, then fails the next read as a file stream's buffer
/// fails on an I/O error.
class FailingRead : public std::streambuf {
public:
    explicit FailingRead(std::string bytes) : m_bytes(std::move(bytes)) {
        setg(&m_bytes[0], &m_bytes[0], &m_bytes[0] + m_bytes.size());
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("read error"); }

private:
    std::string m_bytes;
};

std::string constructionError(std::ifstream& in, int size, int chunk) {
    char ring[1026];
    try {
        CDoubleBuffering reader(in, ring, size, chunk);
    } catch (const char* text) {
        return text;
    }
    return "<nothing>";
}

}  // namespace

TEST(DoubleBuffering, DeliversChunksThenZero) {
    struct Case {
        size_t fileSize;
        std::vector<int> lengths;
    };
    const std::vector<Case> cases = {
        {1000, {384, 384, 232, 0, 0}},
        {768, {384, 384, 0, 0}},
        {0, {0, 0}},
        {1, {1, 0, 0}},
        {384, {384, 0, 0}},
        {512, {384, 128, 0, 0}},
        {1536, {384, 384, 384, 384, 0, 0}},
    };
    testsupport::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileSize);
        dir.write("data", patternBytes(c.fileSize));
        std::ifstream in(dir.file("data"), std::ios::binary);
        Pieces pieces = readAll(in, 1024, 384);
        EXPECT_EQ(pieces.lengths, c.lengths);
        EXPECT_TRUE(pieces.bytes == patternBytes(c.fileSize));
    }
}

// Every piece but the last is full and the pieces join to the file, for
// ring and chunk sizes that put the wrap at every place.
TEST(DoubleBuffering, PiecesJoinToTheFile) {
    const std::vector<size_t> sizes = {2, 255, 511, 512, 513, 1023, 1024, 1025, 4000, 100003};
    const std::vector<std::pair<int, int>> shapes = {{1024, 384}, {1024, 512}, {1024, 1}, {1024, 100}, {2, 1}, {6, 3}};
    testsupport::ScratchDir dir;
    for (size_t size : sizes) {
        dir.write("data", patternBytes(size));
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::to_string(size) + " bytes, ring " + std::to_string(shape.first) + ", chunk " +
                         std::to_string(shape.second));
            std::ifstream in(dir.file("data"), std::ios::binary);
            Pieces pieces = readAll(in, shape.first, shape.second);
            ASSERT_TRUE(pieces.bytes == patternBytes(size));
            ASSERT_GE(pieces.lengths.size(), 3u);
            const size_t last = pieces.lengths.size() - 3;
            for (size_t i = 0; i < last; i++) ASSERT_EQ(pieces.lengths[i], shape.second) << i;
            EXPECT_GT(pieces.lengths[last], 0);
        }
    }
}

TEST(DoubleBuffering, RefusesUnusableConstruction) {
    testsupport::ScratchDir dir;
    dir.write("data", "abc");
    std::ifstream open(dir.file("data"), std::ios::binary);
    std::ifstream closed;
    std::ifstream bad(dir.file("data"), std::ios::binary);
    bad.setstate(std::ios::badbit);

    const char* const oddSize = "CDoubleBuffering: m_iSize should be Even Number!";
    const char* const notOpen = "CDoubleBuffering: Referenced File not Opened or in Bad State!";
    const char* const illegal = "CDoubleBuffering: Illegal Construction Data!";
    EXPECT_EQ(constructionError(open, 1023, 384), oddSize);
    EXPECT_EQ(constructionError(closed, 1023, 384), oddSize);  // the size is checked first
    EXPECT_EQ(constructionError(closed, 1024, 384), notOpen);
    EXPECT_EQ(constructionError(closed, 1024, 0), notOpen);
    EXPECT_EQ(constructionError(bad, 1024, 384), notOpen);
    EXPECT_EQ(constructionError(open, 1024, 0), illegal);
    EXPECT_EQ(constructionError(open, 1024, -1), illegal);
    EXPECT_EQ(constructionError(open, 1024, 513), illegal);
    EXPECT_EQ(constructionError(open, 1024, 512), "<nothing>");
}

TEST(DoubleBuffering, RefusesIllegalRequestLengths) {
    testsupport::ScratchDir dir;
    dir.write("data", patternBytes(2000));
    std::ifstream in(dir.file("data"), std::ios::binary);
    char ring[1024];
    CDoubleBuffering reader(in, ring, 1024, 384);
    char out[512];
    for (int len : {513, 0, -2, 100000}) {
        SCOPED_TRACE(len);
        try {
            reader.GetData(out, len);
            ADD_FAILURE() << "no throw";
        } catch (const char* text) {
            EXPECT_STREQ(text, "CDoubleBuffering::GetData(): Illegal iDataLen!");
        }
    }
    // A refused request leaves the reader where it was.
    ASSERT_EQ(reader.GetData(out, 512), 512);
    EXPECT_EQ(std::string(out, 512), patternBytes(512));
    ASSERT_EQ(reader.GetData(out, 10), 10);
    EXPECT_EQ(std::string(out, 10), patternBytes(522).substr(512));
}

// A read error ends the data like the end of the file: the reader hands over
// what it read before the error and never more than asked for. The stream
// reads through a buffer that fails as a file does on an I/O error; with
// 1536 or more readable bytes the fourth refill fails while the read
// position is at the start of the second half.
TEST(DoubleBuffering, ReadErrorEndsTheDataAtTheBytesRead) {
    testsupport::ScratchDir dir;
    dir.write("opened", "");
    const std::string content = patternBytes(2000);
    for (size_t readable : {1636u, 1536u, 700u, 100u, 0u}) {
        SCOPED_TRACE(readable);
        FailingRead failing(content.substr(0, readable));
        std::ifstream in(dir.file("opened"), std::ios::binary);
        in.std::basic_ios<char>::rdbuf(&failing);
        Pieces pieces = readAll(in, 1024, 384);
        EXPECT_TRUE(in.bad());
        // Every half read whole is handed over; the stream drops what the
        // failed refill had read.
        EXPECT_GE(pieces.bytes.size(), readable / 512 * 512);
        EXPECT_LE(pieces.bytes.size(), readable);
        EXPECT_TRUE(pieces.bytes == content.substr(0, pieces.bytes.size()));
    }
}
