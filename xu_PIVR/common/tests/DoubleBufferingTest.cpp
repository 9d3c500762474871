#include "DoubleBuffering.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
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
// what it read before the error and never more than asked for. The error
// comes from reading this process's memory up to a page that is not mapped;
// with 1536 or more readable bytes it cuts the fourth refill short while the
// read position is at the start of the second half.
TEST(DoubleBuffering, ReadErrorEndsTheDataAtTheBytesRead) {
    const long page = sysconf(_SC_PAGESIZE);
    char* area = static_cast<char*>(
        mmap(nullptr, static_cast<size_t>(2 * page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    ASSERT_EQ(munmap(area + page, static_cast<size_t>(page)), 0);
    const std::string content = patternBytes(static_cast<size_t>(page));
    std::memcpy(area, content.data(), content.size());

    for (size_t readable : {1636u, 1536u, 700u, 100u}) {
        SCOPED_TRACE(readable);
        std::ifstream in("/proc/self/mem", std::ios::binary);
        if (!in.is_open()) {
            munmap(area, static_cast<size_t>(page));
            GTEST_SKIP() << "this process's memory cannot be read as a file";
        }
        in.seekg(static_cast<std::streamoff>(reinterpret_cast<uintptr_t>(area) + page - readable));
        ASSERT_TRUE(in.good());
        Pieces pieces = readAll(in, 1024, 384);
        EXPECT_TRUE(in.bad());
        const std::string expected = content.substr(content.size() - readable);
        // Every half read whole is handed over; the stream may drop the
        // bytes of the refill that failed.
        EXPECT_GE(pieces.bytes.size(), readable / 512 * 512);
        EXPECT_LE(pieces.bytes.size(), readable);
        EXPECT_TRUE(pieces.bytes == expected.substr(0, pieces.bytes.size()));
    }
    munmap(area, static_cast<size_t>(page));
}
