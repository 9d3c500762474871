/*
 * Stores text as UTF-16 units in the inherited string and converts it at the edges. UTF-8 text
 * enters through decodeUtf8 and leaves through encodeUtf8, while searching, splitting and
 * replacing work on units, so a character outside the 16-bit range counts as two. Number appending
 * formats into bytes first and decodes those; number reading goes through a wide stream. Copy
 * construction stops at a zero unit where moving and assignment do not, so code that must keep
 * such units goes through the base type or a move.
 */
#include "TRQString.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

const char16_t kReplacement = 0xFFFD;

// Lenient UTF-8: continuation bytes are not checked, overlong forms decode to
// their bits, and a byte that starts no complete sequence (a lead byte from
// F8 up, or a sequence cut short by the end) becomes U+FFFD and decoding goes
// on with the next byte.
std::u16string decodeUtf8(const char* text) {
    std::u16string out;
    if (text == nullptr) return out;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const size_t length = std::strlen(text);
    // Enough for the whole text: no branch yields more units than it consumes bytes, four bytes
    // giving two.
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        const unsigned b = s[i];
        if (b < 0x80) {
            out.push_back(static_cast<char16_t>(b));
            i += 1;
        } else if (b <= 0xDF && i + 1 < length) {
            // C3 A9 gives (3 << 6) | 29 = E9, in hexadecimal. When too few bytes follow, the
            // longer branches below need even more of them, so the byte falls through to the
            // replacement.
            out.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (s[i + 1] & 0x3F)));
            i += 2;
        } else if (b <= 0xEF && i + 2 < length) {
            out.push_back(static_cast<char16_t>(((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) |
                                                (s[i + 2] & 0x3F)));
            i += 3;
        } else if (b <= 0xF7 && i + 3 < length) {
            const unsigned b1 = s[i + 1], b2 = s[i + 2], b3 = s[i + 3];
            // p is the plane number: F0 9F 98 80 (U+1F600) gives p = 1, high = D83D and low =
            // DE00.
            const unsigned p = ((b & 0x07) << 2) | ((b1 & 0x3F) >> 4);
            // Computed in 16 bits as the surrogate formula gives it, also for
            // planes it cannot express.
            const uint16_t high = static_cast<uint16_t>(0xD800 | ((p - 1) << 6) | ((b1 & 0x0F) << 2) |
                                                        ((b2 & 0x3F) >> 4));
            const uint16_t low = static_cast<uint16_t>(0xDC00 | ((b2 & 0x0F) << 6) | (b3 & 0x3F));
            out.push_back(static_cast<char16_t>(high));
            out.push_back(static_cast<char16_t>(low));
            i += 4;
        } else {
            out.push_back(kReplacement);
            i += 1;
        }
    }
    return out;
}

std::string encodeUtf8(const std::u16string& units) {
    std::string out;
    out.reserve(units.size() * 2);
    const size_t n = units.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned u = static_cast<uint16_t>(units[i]);
        if (u <= 0x7F) {
            out.push_back(static_cast<char>(u));
        } else if (u <= 0x7FF) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n &&
                   static_cast<uint16_t>(units[i + 1]) >= 0xDC00 &&
                   static_cast<uint16_t>(units[i + 1]) <= 0xDFFF) {
            const unsigned v = static_cast<uint16_t>(units[i + 1]);
            // The reverse of the split in decodeUtf8: D83D DE00 gives 10000 + F400 + 200 = 1F600,
            // written as F0 9F 98 80.
            const unsigned c = 0x10000 + ((u & 0x3FF) << 10) + (v & 0x3FF);
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            ++i;
        } else {
            // An unpaired surrogate also lands here, D800 becoming ED A0 80, which decodeUtf8
            // turns back into D800.
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    out.shrink_to_fit();
    return out;
}

std::u16string fromWide(const wchar_t* text) {
    std::u16string out;
    if (text == nullptr) return out;
    for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(static_cast<uint32_t>(*text) & 0xFFFF));
    return out;
}

// printf-style output is bounded; longer output is cut at the bound.
template <class T>
int appendFormatted(TRQString& text, const std::string& format, T value) {
    // Holds 255 bytes of output and the closing zero. format must contain one conversion fitting
    // T, such as %d for int or %lld for long long.
    char buffer[256];
    int written = std::snprintf(buffer, sizeof buffer, format.c_str(), value);
    if (written < 0) return 0;
    text += buffer;
    return 0;
}

}  // namespace

TRQString::TRQString() = default;

TRQString::TRQString(const char* text, TRQCharEncodingType encoding) {
    if (text == nullptr) return;
    if (encoding == TRQ_ENCODING_UTF8) {
        std::u16string::operator=(decodeUtf8(text));
    } else if (encoding == TRQ_ENCODING_SINGLE_BYTE) {
        // Going through signed char makes byte E9 the unit FFE9, not 00E9.
        for (const char* p = text; *p != '\0'; ++p)
            push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(*p))));
    }
}

TRQString::TRQString(const wchar_t* text) : std::u16string(fromWide(text)) {}

TRQString::TRQString(const std::u16string& text) : std::u16string(text) {}

TRQString::TRQString(std::u16string&& text) : std::u16string(std::move(text)) {}

// c_str() ends the copy at the first zero unit. Passing a text by value or copying it into a list
// can therefore shorten it; the copy constructor of the base string would keep all units.
TRQString::TRQString(const TRQString& other) : std::u16string(other.c_str()) {}

// noexcept matters for TRQStringList: a growing vector then moves its elements, where copying
// would cut them at a zero unit.
TRQString::TRQString(TRQString&& other) noexcept : std::u16string(std::move(other)) {}

TRQString::~TRQString() = default;

TRQString& TRQString::operator=(const TRQString& other) {
    if (this != &other) std::u16string::operator=(other);
    return *this;
}

TRQString& TRQString::operator=(TRQString&& other) noexcept {
    std::u16string::operator=(std::move(other));
    return *this;
}

std::string TRQString::GetUTF8String() const { return encodeUtf8(*this); }

std::wstring TRQString::GetWstring() const {
    std::wstring out;
    out.reserve(size());
    for (char16_t unit : *this) out.push_back(static_cast<wchar_t>(static_cast<uint16_t>(unit)));
    return out;
}

// length changes just on success, from the buffer size to the byte count: "abc" needs a size of 4
// and sets 3. A caller reusing the variable must restore the size first.
int TRQString::GetCString(char* buffer, size_t& length) const {
    if (buffer == nullptr || length == 0) return 1;
    const std::string utf8 = GetUTF8String();
    if (utf8.size() + 1 > length) return 1;
    std::memcpy(buffer, utf8.c_str(), utf8.size() + 1);
    length = utf8.size();
    return 0;
}

TRQString::size_type TRQString::GetNPos() { return npos; }

int TRQString::AppendNumber(int value, const TRQString& format) {
    return appendFormatted(*this, format.GetUTF8String(), value);
}

int TRQString::AppendNumber(int value) { return appendFormatted(*this, "%d", value); }

int TRQString::AppendUNumber(unsigned int value) { return appendFormatted(*this, "%u", value); }

int TRQString::AppendNumber(long long value, const TRQString& format) {
    return appendFormatted(*this, format.GetUTF8String(), value);
}

int TRQString::AppendNumber(long long value) { return appendFormatted(*this, "%lld", value); }

int TRQString::AppendUNumber(unsigned long long value) { return appendFormatted(*this, "%llu", value); }

// Leading white space is skipped and reading stops at the first character that does not fit:
// "12ab" is 12 in decimal and 4779 in hexadecimal.
unsigned int TRQString::GetIntValue(std::ios_base& (*baseManipulator)(std::ios_base&)) const {
    std::wistringstream in(GetWstring());
    unsigned int value = 0;
    in >> baseManipulator >> value;
    // A number too large for the type sets the fail state but leaves the maximum in value, so the
    // state decides, not value.
    return in.fail() ? 0 : value;
}

double TRQString::GetDoubleValue() const {
    std::wistringstream in(GetWstring());
    double value = 0;
    in >> value;
    return in.fail() ? 0 : value;
}

TRQString TRQString::SubString(size_type pos, size_type count) const {
    if (empty()) return TRQString();
    return TRQString(substr(pos, count));
}

bool TRQString::ContainsAny(const TRQString& set, unsigned int start) const {
    if (set.empty() || start >= size()) return false;
    return find_first_of(set, start) != npos;
}

// For "a,,b" split at commas, the first comma yields "a", the second finds start equal to q and
// adds nothing, and the tail gives "b". pieces is not cleared, so results add to what the caller
// had.
bool TRQString::SubStrings(const TRQString& delimiters, TRQStringList& pieces) const {
    if (delimiters.empty()) return false;
    size_type start = 0;
    for (;;) {
        const size_type q = find_first_of(delimiters, start);
        if (q == npos) {
            if (start < size()) pieces.push_back(TRQString(substr(start)));
            return true;
        }
        if (start < q) pieces.push_back(TRQString(substr(start, q - start)));
        start = q + 1;
    }
}

// from and to are read again after each replacement, so neither may be this same text.
TRQString& TRQString::ReplaceAll(const TRQString& from, const TRQString& to) {
    if (from.empty()) return *this;
    const bool toHoldsFrom = to.find(from) != npos;
    size_type pos = find(from);
    // Removing "ab" from "aabb": the match at 1 leaves "ab", the search resumes at 1 - 1 = 0 and
    // the second match empties the text.
    while (pos != npos) {
        replace(pos, from.size(), to);
        size_type next;
        if (toHoldsFrom) {
            // Going back here would find from inside the inserted text and never end, as with "a"
            // replaced by "aa".
            next = pos + to.size();
        } else {
            // Nothing before pos matched, so a new occurrence can only start
            // where it overlaps the inserted text: the same result as
            // searching from the first unit again.
            next = pos >= from.size() - 1 ? pos - (from.size() - 1) : 0;
        }
        pos = find(from, next);
    }
    return *this;
}

// Works on UTF-8 bytes. An ASCII set cannot cut into a longer character, whose bytes are all 80 or
// above in hexadecimal; an empty set strips nothing.
TRQString TRQString::TrimWhiteSpaces(const TRQString& set) const {
    const std::string text = GetUTF8String();
    const std::string bytes = set.GetUTF8String();
    const size_t first = text.find_first_not_of(bytes);
    if (first == std::string::npos) return TRQString();
    const size_t last = text.find_last_not_of(bytes);
    return TRQString(text.substr(first, last - first + 1).c_str(), TRQ_ENCODING_UTF8);
}

bool TRQString::ContainsSpecialCharacters() const {
    static const TRQString special("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", TRQ_ENCODING_UTF8);
    return ContainsAny(special, 0);
}

bool TRQString::IsPermissableFileName() const {
    static const TRQString forbidden("\\/:?%*<\">|", TRQ_ENCODING_UTF8);
    if (empty()) return false;
    return find_first_of(forbidden) == npos;
}

// A null left reads as an empty text and so equals one.
bool operator==(const char* left, const TRQString& right) {
    return static_cast<const std::u16string&>(right) == TRQString(left, TRQString::TRQ_ENCODING_UTF8);
}

bool operator==(const TRQString& left, const char* right) { return right == left; }

bool operator==(const wchar_t* left, const TRQString& right) {
    return static_cast<const std::u16string&>(right) == TRQString(left);
}

bool operator==(const TRQString& left, const wchar_t* right) { return right == left; }

TRQString operator+(const char* left, const TRQString& right) {
    TRQString out(left, TRQString::TRQ_ENCODING_UTF8);
    out.append(right);
    return out;
}

TRQString operator+(const TRQString& left, const char* right) {
    // The cast selects the constructor that copies every unit; the copy constructor would stop at
    // a zero unit.
    TRQString out(static_cast<const std::u16string&>(left));
    out += right;
    return out;
}

TRQString operator+(const wchar_t* left, const TRQString& right) {
    TRQString out(left);
    out.append(right);
    return out;
}

TRQString operator+(const TRQString& left, const wchar_t* right) {
    TRQString out(static_cast<const std::u16string&>(left));
    out.append(TRQString(right));
    return out;
}

TRQString& operator+=(TRQString& left, const char* right) {
    left.append(TRQString(right, TRQString::TRQ_ENCODING_UTF8));
    return left;
}
