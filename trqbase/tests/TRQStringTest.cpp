/*
 * Checks how a string of 16-bit units converts from and to UTF-8, single-byte and wide text, and
 * then how its copying, comparing, joining, number and searching methods treat ordinary and odd
 * input. Helpers build inputs from literal units or bytes and read results back as plain numbers,
 * so most conversion checks do not lean on the string's own comparison. Tables pair inputs with
 * expected results, and later tests use the byte-text comparison once it has its own test. The
 * random tests at the end look for overruns and for units lost between encoder and decoder. The
 * tests share no state and can run in any order.
 */
#include "TRQString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace {

// The text ends at its first zero byte, so a string with a zero unit inside has to come from Units
// instead.
TRQString U8(const char* text) { return TRQString(text, TRQString::TRQ_ENCODING_UTF8); }

// Goes through std::u16string, which carries its length; zero units and unpaired surrogates
// therefore get in unchanged.
TRQString Units(std::initializer_list<char16_t> units) { return TRQString(std::u16string(units)); }

// Taking unsigned char lets values above 0x7F stand in the braces without a narrowing error, and
// the counted length keeps zero bytes.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// Widened units compare one by one and print as numbers on failure, which also covers zero units
// and lone surrogates.
std::vector<unsigned> UnitsOf(const TRQString& text) { return std::vector<unsigned>(text.begin(), text.end()); }

// The same pair serves both directions, but the tables stay apart: malformed bytes decode to units
// that would not encode to those bytes again.
struct Utf8Case {
    std::u16string units;
    std::string bytes;
};

TEST(TRQStringUtf8, EncodesEachForm) {
    // The rows sit on the edges of each length: 0x7F takes one byte and 0x80 two, 0x7FF two and
    // 0x800 three. A high unit followed by a low one is joined: 0xD83D, 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600, four bytes. Surrogates alone or in the wrong order take
    // three bytes each.
    const Utf8Case cases[] = {
        {u"\u007F", Bytes({0x7F})},
        {u"\u0080", Bytes({0xC2, 0x80})},
        {u"\u07FF", Bytes({0xDF, 0xBF})},
        {u"\u0800", Bytes({0xE0, 0xA0, 0x80})},
        {u"\uFFFF", Bytes({0xEF, 0xBF, 0xBF})},
        {std::u16string{0xD83D, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {std::u16string{0xDBFF, 0xDFFF}, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {std::u16string{0xD800}, Bytes({0xED, 0xA0, 0x80})},
        {std::u16string{0x41, 0xD800}, Bytes({0x41, 0xED, 0xA0, 0x80})},
        {std::u16string{0xDC00, 0xD800}, Bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80})},
        {std::u16string{0xD800, 0x41}, Bytes({0xED, 0xA0, 0x80, 0x41})},
        {u"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(TRQString(c.units).GetUTF8String(), c.bytes) << c.bytes;
}

TEST(TRQStringUtf8, DecodesStrictAndLenientForms) {
    // The malformed rows follow from plain bit arithmetic. 80 41 gives (0x00 << 6) | 0x01 =
    // 0x0001, and C3 E9 gives (0x03 << 6) | 0x29 = 0xE9. In F0 9F 98 the lead lacks its fourth
    // byte and alone becomes U+FFFD; 9F 98 is then read as a two-byte form, (0x1F << 6) | 0x18 =
    // 0x07D8.
    const Utf8Case cases[] = {
        {u"\u00E9", Bytes({0xC3, 0xA9})},
        {u"\u20AC", Bytes({0xE2, 0x82, 0xAC})},
        {std::u16string{0xD83D, 0xDE00}, Bytes({0xF0, 0x9F, 0x98, 0x80})},
        {std::u16string{0xDBFF, 0xDFFF}, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        // A lone surrogate's three bytes come back as the surrogate.
        {std::u16string{0xD800}, Bytes({0xED, 0xA0, 0x80})},
        // A stray continuation byte is a two-byte lead and takes the next byte.
        {std::u16string{0x0001}, Bytes({0x80, 0x41})},
        // Continuation bits are not checked; overlong forms decode to their value.
        {std::u16string{0x0041}, Bytes({0xC1, 0x81})},
        {std::u16string{0x00E9}, Bytes({0xC3, 0xE9})},
        {std::u16string{0x002F}, Bytes({0xE0, 0x80, 0xAF})},
        // The four-byte formula applied to a plane it cannot express.
        {std::u16string{0xFFC0, 0xDC00}, Bytes({0xF0, 0x80, 0x80, 0x80})},
        // No complete sequence: each byte becomes U+FFFD and decoding goes on.
        {std::u16string{0x41, 0xFFFD}, Bytes({0x41, 0xC3})},
        {std::u16string{0xFFFD, 0xFFFD}, Bytes({0xE2, 0x82})},
        {std::u16string{0xFFFD, 0x07D8}, Bytes({0xF0, 0x9F, 0x98})},
        {std::u16string{0xFFFD, 0x41}, Bytes({0xF8, 0x41})},
        {std::u16string{0xFFFD}, Bytes({0xFF})},
    };
    // The bytes pass as a C string, so no row may contain a zero byte. They are printed escaped
    // because many are not valid UTF-8.
    for (const auto& c : cases)
        EXPECT_EQ(UnitsOf(U8(c.bytes.c_str())), UnitsOf(TRQString(c.units))) << testing::PrintToString(c.bytes);
}

TEST(TRQStringUtf8, StopsAtTheFirstZeroByte) {
    // The array goes on after the first zero and has a second terminator, so a decoder that ran on
    // would show a third unit without leaving the array.
    const char text[] = {'a', 'b', '\0', 'c', '\0'};
    EXPECT_EQ(UnitsOf(U8(text)), UnitsOf(Units({'a', 'b'})));
}

TEST(TRQStringConstruct, EmptyTextsAndEncodings) {
    // The casts name the pointer type meant, since a bare nullptr converts to either kind of text
    // pointer.
    EXPECT_TRUE(TRQString(static_cast<const char*>(nullptr), TRQString::TRQ_ENCODING_UTF8).empty());
    EXPECT_TRUE(U8("").empty());
    // An encoding value of 2 gives an empty string even though the text is not empty.
    EXPECT_TRUE(TRQString("abc", static_cast<TRQString::TRQCharEncodingType>(2)).empty());
    EXPECT_TRUE(TRQString(static_cast<const wchar_t*>(nullptr)).empty());
    EXPECT_TRUE(TRQString().empty());
}

TEST(TRQStringConstruct, SingleByteSignExtends) {
    // The byte is widened as a signed char: 0xE9 is -23, which in sixteen bits is 0xFFE9 and not
    // the letter's code 0x00E9. Bytes up to 0x7F keep their value.
    EXPECT_EQ(UnitsOf(TRQString("\xE9", TRQString::TRQ_ENCODING_SINGLE_BYTE)), std::vector<unsigned>{0xFFE9});
    EXPECT_EQ(UnitsOf(TRQString("A\x80\x7F", TRQString::TRQ_ENCODING_SINGLE_BYTE)),
              (std::vector<unsigned>{0x41, 0xFF80, 0x7F}));
}

TEST(TRQStringConstruct, WideKeepsLowSixteenBits) {
    // 0x1F600 needs seventeen bits; the top one is dropped and 0xF600 stays. No surrogate pair is
    // made of it.
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xE9), 0};
    const TRQString text(wide);
    EXPECT_EQ(UnitsOf(text), (std::vector<unsigned>{0x61, 0xF600, 0xE9}));
    const TRQString units = Units({0x61, 0xD83D, 0xFFFF});
    // On the way back each unit becomes one wchar_t, so an unpaired 0xD83D comes out as it is.
    EXPECT_EQ(units.GetWstring(), (std::wstring{L'a', static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xFFFF)}));
}

TEST(TRQStringConstruct, CopyStopsAtZeroUnitAssignmentKeepsAll) {
    const TRQString source = Units({0x61, 0x0000, 0x62});
    ASSERT_EQ(source.size(), 3u);
    // The copy constructor reads up to the first zero unit, so three units become one. Code that
    // must keep embedded zeros has to assign or move.
    const TRQString copy(source);
    EXPECT_EQ(UnitsOf(copy), std::vector<unsigned>{0x61});
    TRQString assigned;
    assigned = source;
    EXPECT_EQ(UnitsOf(assigned), UnitsOf(source));
    // Self-assignment must not clear the units before they are read.
    assigned = assigned;
    EXPECT_EQ(assigned.size(), 3u);
    // Three units show that a real move took place; falling back to the copy constructor would
    // leave one.
    TRQString moved(std::move(assigned));
    EXPECT_EQ(moved.size(), 3u);
}

TEST(TRQStringCString, CopiesWithinTheBuffer) {
    const TRQString text = U8("h\xC3\xA9");  // 3 UTF-8 bytes
    // The length goes in as the buffer's size with room for the terminator and comes out as the
    // byte count without it. The result is 0 on success and 1 on refusal.
    size_t length = 0;
    char unused = 'x';
    EXPECT_EQ(text.GetCString(nullptr, length), 1);
    EXPECT_EQ(text.GetCString(&unused, length), 1);
    EXPECT_EQ(unused, 'x');

    // Three bytes and the terminator fill this heap block exactly, so a write past it can be
    // caught by a sanitizer.
    auto exact = std::make_unique<char[]>(4);
    length = 4;
    EXPECT_EQ(text.GetCString(exact.get(), length), 0);
    EXPECT_EQ(length, 3u);
    EXPECT_STREQ(exact.get(), "h\xC3\xA9");

    // Three bytes of room hold the text but not its terminator. The call refuses before writing,
    // and both the filler and the length stay.
    auto small = std::make_unique<char[]>(3);
    std::memset(small.get(), 'z', 3);
    length = 3;
    EXPECT_EQ(text.GetCString(small.get(), length), 1);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::string(small.get(), 3), "zzz");
}

TEST(TRQStringOperators, CompareAndJoinWithByteAndWideTexts) {
    // Byte texts on either side of an operator are read as UTF-8, so the two bytes C3 A9 equal the
    // one wide unit 0x00E9.
    const TRQString text = U8("caf\xC3\xA9");
    EXPECT_TRUE(text == "caf\xC3\xA9");
    EXPECT_TRUE("caf\xC3\xA9" == text);
    EXPECT_FALSE(text == "cafe");
    EXPECT_FALSE(text == "caf\xC3\xA9!");
    EXPECT_TRUE(text == L"caf\u00E9");
    EXPECT_TRUE(L"caf\u00E9" == text);
    EXPECT_TRUE(U8("ab") < U8("abc"));
    // Units order as unsigned values; as a signed sixteen-bit number 0xFFFF would be -1 and sort
    // first.
    EXPECT_TRUE(Units({0x7F}) < Units({0xFFFF}));

    EXPECT_TRUE(("<" + text) == "<caf\xC3\xA9");
    EXPECT_TRUE((text + ">") == "caf\xC3\xA9>");
    EXPECT_TRUE((L"[" + text + L"]") == "[caf\xC3\xA9]");
    TRQString joined = text + U8(" au lait");
    EXPECT_TRUE(joined == "caf\xC3\xA9 au lait");
    joined += "!";
    EXPECT_TRUE(joined == "caf\xC3\xA9 au lait!");
}

TEST(TRQStringNumbers, AppendsEachForm) {
    TRQString text = U8("n=");
    // The literal's type picks the overload, int here and long long further down. Numbers go on
    // the end of the text, hence the clear between cases.
    EXPECT_EQ(text.AppendNumber(-5), 0);
    EXPECT_TRUE(text == "n=-5");
    text.clear();
    text.AppendUNumber(4294967295u);
    EXPECT_TRUE(text == "4294967295");
    text.clear();
    text.AppendNumber(-5000000000LL);
    EXPECT_TRUE(text == "-5000000000");
    text.clear();
    text.AppendUNumber(18446744073709551615ULL);
    EXPECT_TRUE(text == "18446744073709551615");
    text.clear();
    text.AppendNumber(255, U8("0x%04X"));
    EXPECT_TRUE(text == "0x00FF");
    text.clear();
    // 1 << 40 is 16 to the tenth power, so its hexadecimal form is a 1 and ten zeros, beyond what
    // 32 bits hold.
    text.AppendNumber(1LL << 40, U8("%llx"));
    EXPECT_TRUE(text == "10000000000");
    text.clear();
    text.AppendNumber(7, U8("%600d"));  // longer than the bound: cut, never overrun
    EXPECT_EQ(text.size(), 255u);
}

TEST(TRQStringNumbers, ReadsIntAndDouble) {
    // Leading blanks are skipped and reading stops at the first character that is no digit of the
    // base. Text without a number gives 0, so a caller cannot tell "abc" from "0".
    EXPECT_EQ(U8("ff").GetIntValue(std::hex), 255u);
    EXPECT_EQ(U8("  12abc").GetIntValue(std::dec), 12u);
    EXPECT_EQ(U8("abc").GetIntValue(std::dec), 0u);
    EXPECT_EQ(U8("17").GetIntValue(std::oct), 15u);
    EXPECT_EQ(U8("").GetIntValue(std::dec), 0u);
    EXPECT_DOUBLE_EQ(U8(" 2.5x").GetDoubleValue(), 2.5);
    EXPECT_DOUBLE_EQ(U8("x").GetDoubleValue(), 0.0);
}

TEST(TRQStringPieces, SubStringBounds) {
    // An empty text accepts any start. Otherwise a start equal to the size gives an empty piece
    // and one beyond it throws, while a count that is too long is cut at the end.
    EXPECT_TRUE(U8("").SubString(10, 2).empty());
    EXPECT_TRUE(U8("hello").SubString(1, 3) == "ell");
    EXPECT_TRUE(U8("hello").SubString(3, 100) == "lo");
    EXPECT_TRUE(U8("hello").SubString(5, 1).empty());
    EXPECT_THROW(U8("hello").SubString(6, 1), std::out_of_range);
}

TEST(TRQStringPieces, ContainsAnyAndCharacterTests) {
    EXPECT_TRUE(U8("abc").ContainsAny(U8("xc"), 0));
    // The number is the index in the text where the search starts: from 1 only "bc" is left, which
    // has neither x nor a.
    EXPECT_FALSE(U8("abc").ContainsAny(U8("xa"), 1));
    EXPECT_TRUE(U8("abc").ContainsAny(U8("c"), 2));  // start beyond the set's length
    EXPECT_FALSE(U8("abc").ContainsAny(U8("c"), 3));
    EXPECT_FALSE(U8("abc").ContainsAny(U8(""), 0));

    // The two answers are independent: an underscore, dot or tilde is special yet permissable, a
    // blank is not special, and the empty text fails both tests.
    struct {
        const char* text;
        bool special;
        bool permissable;
    } cases[] = {
        {"abc", false, true}, {"a b", false, true},  {"a_b", true, true},   {"x.y", true, true},
        {"a.txt", true, true}, {"a:b", true, false}, {"", false, false},    {"a/b", true, false},
        {"a\\b", true, false}, {"50%", true, false},  {"a|b", true, false}, {"a~b", true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(c.text).ContainsSpecialCharacters(), c.special) << c.text;
        EXPECT_EQ(U8(c.text).IsPermissableFileName(), c.permissable) << c.text;
    }
}

TEST(TRQStringPieces, SubStringsAppendsNonEmptyRuns) {
    TRQStringList pieces{U8("keep")};
    // Empty runs between or after separators are dropped, and what the list already held stays in
    // front.
    EXPECT_TRUE(U8("a,,b,").SubStrings(U8(","), pieces));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0] == "keep");
    EXPECT_TRUE(pieces[1] == "a");
    EXPECT_TRUE(pieces[2] == "b");
    // Without separators the call returns false and leaves the list alone.
    EXPECT_FALSE(U8("a,b").SubStrings(U8(""), pieces));
    EXPECT_EQ(pieces.size(), 3u);
    TRQStringList more;
    // Each character of the set separates on its own; the pair "; " does not have to occur
    // together.
    EXPECT_TRUE(U8(" x;y z").SubStrings(U8("; "), more));
    ASSERT_EQ(more.size(), 3u);
    EXPECT_TRUE(more[2] == "z");
}

TEST(TRQStringPieces, ReplaceAllRescansAndEnds) {
    // After a replacement the search sees the new text again: "aaaa" becomes "aaa", "aa" and then
    // "a". Where the replacement contains the searched text, that would never end, so there the
    // inserted part is passed over.
    struct {
        const char* text;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"aaaa", "aa", "a", "a"},
        {"a.b.c", ".", "/", "a/b/c"},
        {"abc", "", "x", "abc"},
        {"abc", "x", "y", "abc"},
        {"xabx", "ab", "", "xx"},
        {"aab", "ab", "b", "b"},
        {"aa", "a", "aa", "aaaa"},        // to holds from: each original replaced once
        {"ab", "ab", "xaby", "xaby"},
    };
    for (const auto& c : cases) {
        TRQString text = U8(c.text);
        EXPECT_TRUE(text.ReplaceAll(U8(c.from), U8(c.to)) == c.result) << c.text << " " << c.from;
    }
}

TEST(TRQStringPieces, TrimWhiteSpaces) {
    const TRQString text = U8("  ab c  ");
    // The argument is a set of characters taken off both ends; the blank inside stays, and the
    // source string is not changed.
    EXPECT_TRUE(text.TrimWhiteSpaces(U8(" ")) == "ab c");
    EXPECT_TRUE(text == "  ab c  ");
    EXPECT_TRUE(U8("   ").TrimWhiteSpaces(U8(" ")).empty());
    EXPECT_TRUE(U8("\t-x-\n").TrimWhiteSpaces(U8("\t\n-")) == "x");
    EXPECT_TRUE(U8("abc").TrimWhiteSpaces(U8("")) == "abc");
}

// Random bytes into the decoder and random units into the encoder: every
// conversion ends, stays inside its buffers (the sanitizer build checks
// that) and non-zero units survive the way there and back.
TEST(TRQStringFuzz, RandomBytesAndUnits) {
    // A fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20000; ++round) {
        const size_t length = random() % 24;
        // Exactly sized, so any read past the terminator is caught.
        auto bytes = std::make_unique<char[]>(length + 1);
        // Values run from 1 to 255, because a zero would end the text early.
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(random() % 255 + 1);
        bytes[length] = '\0';
        const TRQString decoded(bytes.get(), TRQString::TRQ_ENCODING_UTF8);
        // No byte yields more than one unit; a four-byte form yields two.
        ASSERT_LE(decoded.size(), length);
        decoded.GetUTF8String();

        std::u16string units(random() % 16, u'\0');
        for (auto& unit : units) unit = static_cast<char16_t>(random() % 0xFFFF + 1);
        const TRQString text(units);
        const std::string utf8 = text.GetUTF8String();
        // One unit takes at most three bytes, and a surrogate pair takes four for its two units.
        ASSERT_LE(utf8.size(), units.size() * 3);
        EXPECT_EQ(UnitsOf(U8(utf8.c_str())), UnitsOf(text));

        size_t room = random() % 50;
        // A room of 0 is tried with a null pointer. At most 15 units make 45 bytes, so rooms up to
        // 49 give both refusals and successes.
        auto out = std::make_unique<char[]>(room + 1);
        size_t given = room;
        if (text.GetCString(room == 0 ? nullptr : out.get(), given) == 0) {
            ASSERT_EQ(given, utf8.size());
            // One byte more than the length is compared, to include the terminator.
            ASSERT_EQ(std::memcmp(out.get(), utf8.c_str(), given + 1), 0);
        }
    }
}

TEST(TRQStringFuzz, EncoderTakesZeroUnits) {
    // A zero unit encodes as one zero byte and does not end the text. 0xDFFF before 0xD800 is no
    // pair, so the result has 1 + 3 + 3 + 1 = 8 bytes.
    const TRQString text = Units({0x0000, 0xDFFF, 0xD800, 0x0000});
    EXPECT_EQ(text.GetUTF8String(), Bytes({0x00, 0xED, 0xBF, 0xBF, 0xED, 0xA0, 0x80, 0x00}));
}

}  // namespace
