// What the records of fuzz_storelib_replies stand for, shared by the target
// and its seed generator: one record per command block a storelib library
// receives, in order. The selector is the library's return code (0, or
// 0x8000 plus the selector), the bytes what it leaves in the block's data
// buffer (cut to the buffer's size).
#pragma once

#include <cstdint>

namespace storelibfuzz {

inline uint32_t codeOf(uint8_t selector) { return selector == 0 ? 0 : 0x8000u | selector; }

/// The selector of a library code (codes are 0 or 0x80NN).
inline uint8_t selectorOf(uint32_t code) { return static_cast<uint8_t>(code & 0xFF); }

/// Name of the image file the update sends, and its size.
constexpr const char* kImageName = "image.bin";
constexpr unsigned kImageSize = 5000;

}  // namespace storelibfuzz
