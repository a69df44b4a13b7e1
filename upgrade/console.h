// All that the program prints: message lines and the progress line, on
// standard output only.
#pragma once

#include <cstddef>
#include <string_view>

#include "upgrade/progress_line.h"

namespace v3 {

// The console of one run, writing to descriptor `fd` directly, each write
// handed over whole. When it is a terminal every message, with its line end,
// and every progress update is written at once, in one write of its own
// (where it fits in the buffer); otherwise the output is gathered in `buffer`
// and written a buffer at a time, with the same bytes in the same order. The
// buffer, of `buffer_size` bytes, must outlive the console. An output that
// fails (a reader gone, a full device) is given up; nothing else changes.
class console {
 public:
  console(int fd, bool is_terminal, char* buffer, std::size_t buffer_size)
      : fd_(fd), is_terminal_(is_terminal), buffer_(buffer), capacity_(buffer_size) {}
  console(const console&) = delete;
  console& operator=(const console&) = delete;
  ~console() { flush(); }

  // Prints `text` as one line. A progress line standing before it ends in a
  // carriage return, so the message overwrites it.
  void message(std::string_view text);

  // Prints the progress line for record `record` of `count` (progress_line.h),
  // with no line end. Both numbers must be non-negative.
  void progress(int record, int count);

  // Writes everything gathered so far.
  void flush();

 private:
  // Adds the bytes to the buffer, handing over first what no longer fits
  // beside them; bytes larger than the whole buffer are written at once.
  void gather(const char* data, std::size_t size);
  void hand_over();
  void put(const char* data, std::size_t size);

  int fd_;
  bool is_terminal_;
  bool working_ = true;
  char* buffer_;
  std::size_t capacity_;
  std::size_t used_ = 0;
  progress_line line_;
};

}  // namespace v3
