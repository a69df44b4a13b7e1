// Fuzz target: read_decimal and time_text_value over arbitrary bytes.
//
// Whatever the bytes, neither function may read outside its view (the
// sanitizers catch that: libFuzzer hands each input over in a buffer of
// exactly its size), and each result must be the one that the rules give,
// worked out here the other way round: in 16-bit arithmetic from the start,
// which gives the same low 16 bits as the functions' 32-bit wrapping. A view
// cut short of the input must read as a copy of just its own bytes, so no
// byte past a view's end, nor past its first NUL, can change a result.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "records/player_records.h"

namespace {

void check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "time_text_fuzz: %s\n", what);
  std::abort();
}

std::string_view until_nul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

std::int16_t expected_decimal(std::string_view text) {
  text = until_nul(text);
  std::size_t pos = text.find_first_not_of(" \t");
  if (pos == std::string_view::npos) return 0;
  const bool negative = text[pos] == '-';
  if (text[pos] == '-' || text[pos] == '+') ++pos;
  std::uint16_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[pos] - '0'));
  }
  if (negative) value = static_cast<std::uint16_t>(0u - value);
  return static_cast<std::int16_t>(value);
}

std::int16_t expected_time(std::string_view text) {
  text = until_nul(text);
  const std::size_t colon = text.find(':');
  const auto major = static_cast<std::uint16_t>(expected_decimal(text));
  const auto minor = static_cast<std::uint16_t>(
      colon == std::string_view::npos ? 0 : expected_decimal(text.substr(colon + 1)));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(major * 60u + minor));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(v3::read_decimal(text) == expected_decimal(text), "read_decimal gives a wrong value");
  check(v3::time_text_value(text) == expected_time(text), "time_text_value gives a wrong value");

  // A view ending inside the input, at a point the input itself chooses,
  // against a copy of just its bytes in a buffer of their exact size.
  if (size == 0) return 0;
  const std::size_t cut = data[0] % size;
  const std::string_view part = text.substr(0, cut);
  const std::vector<char> copy(part.begin(), part.end());
  const std::string_view alone(copy.data(), copy.size());
  check(v3::read_decimal(part) == v3::read_decimal(alone), "read_decimal reads past its view");
  check(v3::time_text_value(part) == v3::time_text_value(alone),
        "time_text_value reads past its view");
  return 0;
}
