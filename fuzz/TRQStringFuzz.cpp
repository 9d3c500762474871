// Text of any bytes read as UTF-8 into a TRQString, then through every
// operation the file path object and the IPMI library apply to such text.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <string>
#include <vector>

#include "TRQString.h"

namespace {

// Unlike assert, this stays active in builds with NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

// A text without zero units comes back unchanged from its UTF-8 form.
void checkRoundTrip(const TRQString& text) {
    // c_str() ends at the first zero, so a text holding one would come back shortened and fail the
    // comparison below.
    if (text.find(u'\0') != TRQString::npos) return;
    const std::string utf8 = text.GetUTF8String();
    check(TRQString(utf8.c_str(), TRQString::TRQ_ENCODING_UTF8) == static_cast<const std::u16string&>(text));
}

// The order of the Consume calls decides which input bytes feed which operation; moving one
// changes what existing corpus inputs exercise.
void exercise(const TRQString& text, FuzzedDataProvider& in) {
    checkRoundTrip(text);

    const std::string utf8 = text.GetUTF8String();
    // Sizes run from nothing to one byte more than text and terminator need. For a 3-byte text
    // they are 0 to 5, and success requires at least 4, because buffer[3] must hold the zero.
    std::vector<char> buffer(in.ConsumeIntegralInRange<size_t>(0, utf8.size() + 2));
    size_t length = buffer.size();
    const int rc = text.GetCString(buffer.empty() ? nullptr : buffer.data(), length);
    if (rc == 0) check(length == utf8.size() && buffer[length] == '\0');

    // One wide character per UTF-16 unit, so a surrogate pair counts as two.
    check(text.GetWstring().size() == text.size());
    (void)text.GetIntValue(std::dec);
    (void)text.GetIntValue(std::hex);
    (void)text.GetIntValue(std::oct);
    (void)text.GetDoubleValue();
    (void)text.ContainsSpecialCharacters();
    (void)text.IsPermissableFileName();

    const TRQString set(in.ConsumeRandomLengthString(8).c_str(), TRQString::TRQ_ENCODING_UTF8);
    (void)text.TrimWhiteSpaces(set);
    (void)text.TrimWhiteSpaces(TRQString(" \t\r\n", TRQString::TRQ_ENCODING_UTF8));
    (void)text.ContainsAny(set, in.ConsumeIntegral<unsigned>());

    TRQStringList pieces;
    if (text.SubStrings(set, pieces)) {
        // The set is a list of single separator characters: no piece may be empty or contain one
        // of them.
        for (const TRQString& piece : pieces) check(!piece.empty() && piece.find_first_of(set) == TRQString::npos);
    }
    pieces.clear();
    (void)text.SubStrings(TRQString("/\\", TRQString::TRQ_ENCODING_UTF8), pieces);

    // On an empty text size() - 1 would wrap to the largest size_t.
    if (!text.empty()) {
        const size_t pos = in.ConsumeIntegralInRange<size_t>(0, text.size() - 1);
        // The count can be any size_t, even one where pos + count overflows. With 5 units and pos
        // 3, at most 2 may come back.
        check(text.SubString(pos, in.ConsumeIntegral<size_t>()).size() <= text.size() - pos);
    }

    TRQString replaced(static_cast<const std::u16string&>(text));
    replaced.ReplaceAll(TRQString("\\", TRQString::TRQ_ENCODING_UTF8), TRQString("/", TRQString::TRQ_ENCODING_UTF8));
    replaced.ReplaceAll(TRQString("//", TRQString::TRQ_ENCODING_UTF8), TRQString("/", TRQString::TRQ_ENCODING_UTF8));
    // One pass is not enough for this: "a///b" first becomes "a//b" and only then "a/b".
    check(replaced.find(u"//") == TRQString::npos);
    // Any pair that shortens the text, so that every pass ends.
    const TRQString from(in.ConsumeRandomLengthString(6).c_str(), TRQString::TRQ_ENCODING_UTF8);
    TRQString to(in.ConsumeRandomLengthString(6).c_str(), TRQString::TRQ_ENCODING_UTF8);
    // With a 3-unit "from" and a 5-unit "to", "to" is cut to 2 units.
    if (to.size() >= from.size()) to.resize(from.empty() ? 0 : from.size() - 1);
    replaced.ReplaceAll(from, to);
    // An empty search text is found at position 0 in every string, so it is left out.
    if (!from.empty()) check(replaced.find(from) == TRQString::npos);

    const std::string tail = in.ConsumeRemainingBytesAsString();
    TRQString joined = text + tail.c_str();
    joined += tail.c_str();
    (void)(tail.c_str() == joined);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // The string may end before 4096 bytes, at a backslash followed by another character; what
    // remains feeds the choices in exercise.
    const std::string bytes = in.ConsumeRandomLengthString(4096);
    exercise(TRQString(bytes.c_str(), TRQString::TRQ_ENCODING_UTF8), in);
    const TRQString single(bytes.c_str(), TRQString::TRQ_ENCODING_SINGLE_BYTE);
    checkRoundTrip(single);
    return 0;
}
