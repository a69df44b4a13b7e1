/*
 * Builds a progress line from scratch and notes how many digits its record number has, which is
 * what lets progress_line::make count the next line up in place.
 */
#include "upgrade/progress_line.h"

#include <cassert>
#include <cstring>

namespace v3 {
namespace {

// Writes `value` in decimal, at least three digits, and returns the end.
char* put_padded(char* out, int value) {
  // Digits are produced last first, so 5 is stored as 5, 0, 0 and copied out backwards as "005".
  char digits[12];
  int length = 0;
  auto rest = static_cast<unsigned>(value);
  do {
    digits[length++] = static_cast<char>('0' + rest % 10u);
    rest /= 10u;
  } while (rest != 0);
  while (length < 3) digits[length++] = '0';
  while (length > 0) *out++ = digits[--length];
  return out;
}

}  // namespace

std::size_t format_progress(char (&out)[progress_line_capacity], int record, int count) {
  assert(record >= 0 && count >= 0);
  char* end = put_padded(out, record);
  *end++ = '/';
  end = put_padded(end, count);
  *end++ = '\r';
  return static_cast<std::size_t>(end - out);
}

void progress_line::format(int record, int count) {
  size_ = format_progress(line_, record, count);
  // The slash stands right after the record number, so its offset is the digit count: 3 for
  // "005/1200", 4 for "1000/1200".
  record_digits_ =
      static_cast<std::size_t>(static_cast<const char*>(std::memchr(line_, '/', size_)) - line_);
  record_ = record;
  count_ = count;
}

}  // namespace v3
