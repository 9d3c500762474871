#include "StringUtils.h"

#include <locale>
#include <sstream>

namespace {
const char* const kWhiteSpace = " \t\n\v\f\r";
}

std::string CStringUtils::trim_string(const std::string& text) {
    std::string::size_type first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return std::string();
    std::string::size_type last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

std::string CStringUtils::toLowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

uint64_t CStringUtils::Hex2Dec(std::string text) {
    // Stream extraction gives the sign, prefix, stop and overflow rules the
    // callers rely on; the classic locale keeps it independent of the host.
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    unsigned long long value = 0;
    in >> std::hex >> value;
    return static_cast<uint64_t>(value);
}
