// Little-endian 16-bit fields, read and written byte by byte with explicit
// shifts so that the bytes on disk are the same whatever the host's byte order.
#pragma once

#include <cstdint>

namespace v3 {

// Stores the low 16 bits of `value` at `out`, least significant byte first.
inline void put_le16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value & 0xFFu);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

// Reads the two bytes at `in`, least significant first.
inline std::uint16_t get_le16(const std::uint8_t* in) {
  return static_cast<std::uint16_t>(in[0] | (in[1] << 8));
}

// Reads the two bytes at `in` as a signed two's complement 16-bit integer.
inline std::int16_t get_le16_signed(const std::uint8_t* in) {
  return static_cast<std::int16_t>(get_le16(in));
}

}  // namespace v3
