// The flash-store session record; all zero while no session is open.
#pragma once

#include <cstdint>

struct sessionHandle {
    uint16_t sessHandle;  ///< controller session handle, sent low byte first
    uint8_t sessActive;   ///< 1 while a session is open
    uint16_t statBitMap;  ///< static slot bitmap (bit s = slot s)
    uint16_t dynBitMap;   ///< dynamic slot bitmap
};
