// Byte ranges of record buffers, for the record upgrades' checks of their
// arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace v3 {

// Whether the `a_size` bytes at `a` and the `b_size` bytes at `b` share no
// byte; both sizes are above zero. std::less orders pointers into different
// buffers too, which the built-in comparison does not promise.
inline bool bytes_apart(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                        std::size_t b_size) {
  const std::less<const std::uint8_t*> before;
  // Two ranges overlap when each starts before the other ends; apart, exactly one does.
  return before(a, b + b_size) != before(b, a + a_size);
}

}  // namespace v3
