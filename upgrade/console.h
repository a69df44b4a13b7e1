// All that the program prints: message lines and the progress line, on
// standard output only.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace v3 {

// Longest progress line: "32767/32767" and its carriage return, with room to spare.
inline constexpr std::size_t progress_line_capacity = 32;

// Writes the progress line for record `record` of `count`: both numbers in
// decimal, zero-padded to at least three digits, separated by "/", followed
// by one carriage return ("%03d/%03d\r"). Both numbers must be non-negative.
// Returns the number of characters written.
std::size_t format_progress(char (&out)[progress_line_capacity], int record, int count);

// The console of one run. When it is a terminal every message and every
// progress update is flushed at once; otherwise output is buffered, with the
// same bytes in the same order.
class console {
 public:
  console(std::FILE* stream, bool is_terminal) : stream_(stream), is_terminal_(is_terminal) {}

  // Prints `text` as one line. A progress line standing before it ends in a
  // carriage return, so the message overwrites it.
  void message(std::string_view text);

  // Prints the progress line for record `record` of `count`, with no line end.
  void progress(int record, int count);

 private:
  void write(const char* data, std::size_t size);

  std::FILE* stream_;
  bool is_terminal_;
};

}  // namespace v3
