#include "StringUtils.h"

#include <cerrno>
#include <locale>
#include <sstream>

namespace {
const char* const kWhiteSpace = " \t\n\v\f\r";

const struct {
    const char* name;
    int value;
} kErrnos[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},   {"EAGAIN", EAGAIN},       {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY},         {"ENODEV", ENODEV},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"ENOTTY", ENOTTY},       {"ENOSPC", ENOSPC},
    {"ENOSYS", ENOSYS}, {"ETIMEDOUT", ETIMEDOUT}, {"EOPNOTSUPP", EOPNOTSUPP},
};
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

std::string errnoName(int err) {
    for (const auto& e : kErrnos)
        if (e.value == err) return e.name;
    return std::to_string(err);
}

int errnoFromName(const std::string& name) {
    for (const auto& e : kErrnos)
        if (name == e.name) return e.value;
    return 0;
}
