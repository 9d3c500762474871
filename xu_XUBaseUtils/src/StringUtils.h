// Text helpers shared by the drive back ends and the package checks.
#pragma once

#include <cstdint>
#include <string>

class CStringUtils {
public:
    /// The text without leading and trailing white space (POSIX classes).
    static std::string trim_string(const std::string& text);

    /// The text with every letter A to Z turned into a to z.
    static std::string toLowerCase(std::string text);

    /// The number the text gives in hexadecimal, read as stream input reads
    /// it ("0x" prefix and sign allowed, stops at the first other character);
    /// 0 when there is no digit, the largest value when it overflows.
    static uint64_t Hex2Dec(std::string text);
};
