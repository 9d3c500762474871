// The text type of the TRQ base types and the IPMI library: UTF-16 code
// units on a standard 16-bit string, converted to UTF-8 wherever a text meets
// the operating system, libxml2 or a log file.
#pragma once

#include <cstddef>
#include <ios>
#include <string>
#include <vector>

class TRQString;
/// A caller's list of texts (pieces, names, file name lists).
typedef std::vector<TRQString> TRQStringList;

class TRQString : public std::u16string {
public:
    /// How a byte text given to the constructor is read.
    enum TRQCharEncodingType {
        TRQ_ENCODING_SINGLE_BYTE = 0,  ///< one unit per byte, sign-extended
        TRQ_ENCODING_UTF8 = 1,         ///< lenient UTF-8
    };

    /// Empty text.
    TRQString();
    /// Byte text up to its first zero byte; null or an unknown encoding
    /// gives an empty text.
    TRQString(const char* text, TRQCharEncodingType encoding);
    /// One unit per wide character (its low 16 bits); null gives empty.
    TRQString(const wchar_t* text);
    /// Copies every unit of a 16-bit text.
    TRQString(const std::u16string& text);
    TRQString(std::u16string&& text);
    /// Copies the units up to the first zero unit.
    TRQString(const TRQString& other);
    /// Takes every unit, so a returned text keeps an embedded zero unit.
    TRQString(TRQString&& other) noexcept;
    virtual ~TRQString();

    /// Copies every unit, an embedded zero unit included.
    TRQString& operator=(const TRQString& other);
    TRQString& operator=(TRQString&& other) noexcept;

    /// The UTF-8 form; an unpaired surrogate becomes its own three bytes.
    std::string GetUTF8String() const;
    /// One wide character per unit (surrogates are not joined).
    std::wstring GetWstring() const;
    /// Copies the UTF-8 form and a zero byte into buffer (length: its size
    /// in, the bytes copied without the zero out); 0 on success, 1 when
    /// buffer is null, length is 0 or the form does not fit (nothing written).
    int GetCString(char* buffer, size_t& length) const;
    /// The not-found position.
    static size_type GetNPos();

    /// Appends value formatted with the printf-style format; returns 0.
    int AppendNumber(int value, const TRQString& format);
    /// Appends value in signed decimal; returns 0.
    int AppendNumber(int value);
    /// Appends value in unsigned decimal; returns 0.
    int AppendUNumber(unsigned int value);
    /// Appends the 64-bit value formatted with the printf-style format; returns 0.
    int AppendNumber(long long value, const TRQString& format);
    /// Appends the 64-bit value in signed decimal; returns 0.
    int AppendNumber(long long value);
    /// Appends the 64-bit value in unsigned decimal; returns 0.
    int AppendUNumber(unsigned long long value);

    /// The text read as an unsigned number in the base the manipulator
    /// selects (std::dec, std::hex, std::oct); 0 when none can be read.
    unsigned int GetIntValue(std::ios_base& (*baseManipulator)(std::ios_base&)) const;
    /// The text read as a double; 0 when none can be read.
    double GetDoubleValue() const;

    /// At most count units from pos; an empty text gives an empty text,
    /// pos past the end of a non-empty text throws std::out_of_range.
    TRQString SubString(size_type pos, size_type count) const;
    /// True when a unit at start or later is one of set's units.
    bool ContainsAny(const TRQString& set, unsigned int start) const;
    /// Appends to pieces every non-empty run between delimiter units;
    /// false (pieces untouched) for an empty delimiter set.
    bool SubStrings(const TRQString& delimiters, TRQStringList& pieces) const;
    /// Replaces every occurrence of from by to, rescanning from the start so
    /// that occurrences formed by a replacement are replaced too (when to
    /// contains from, the scan resumes after the inserted text instead).
    TRQString& ReplaceAll(const TRQString& from, const TRQString& to);
    /// A copy without the leading and trailing bytes (of the UTF-8 forms)
    /// that belong to set.
    TRQString TrimWhiteSpaces(const TRQString& set) const;
    /// True when the text holds ASCII punctuation (space is not).
    bool ContainsSpecialCharacters() const;
    /// False for an empty text or one holding \ / : ? % * < " > |.
    bool IsPermissableFileName() const;
};

bool operator==(const char* left, const TRQString& right);
bool operator==(const TRQString& left, const char* right);
bool operator==(const wchar_t* left, const TRQString& right);
bool operator==(const TRQString& left, const wchar_t* right);

TRQString operator+(const char* left, const TRQString& right);
TRQString operator+(const TRQString& left, const char* right);
TRQString operator+(const wchar_t* left, const TRQString& right);
TRQString operator+(const TRQString& left, const wchar_t* right);
/// Appends the UTF-8-decoded byte text.
TRQString& operator+=(TRQString& left, const char* right);
