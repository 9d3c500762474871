// A 16-byte identifier value of the TRQ base types.
#pragma once

#include <cstdint>

class TRQGUID {
public:
    /// All zero.
    TRQGUID();
    TRQGUID(const TRQGUID& other) = default;
    TRQGUID& operator=(const TRQGUID& other);

    bool operator==(const TRQGUID& other) const;
    bool operator!=(const TRQGUID& other) const;
    /// Field by field (the 32-bit number, the two 16-bit numbers, then the
    /// eight bytes), so identifiers can be sorted and used as keys.
    bool operator<(const TRQGUID& other) const;
    bool operator>(const TRQGUID& other) const;

    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
