#include "upgrade/console.h"

#include <cassert>
#include <climits>
#include <cstring>

#include "platform/platform.h"

namespace v3 {
namespace {

// Writes `value` in decimal, at least three digits, and returns the end.
char* put_padded(char* out, int value) {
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

// Adds one to the decimal number in `digits[0..size)`. Returns false, leaving
// the digits spoiled, when the number needs one digit more.
bool count_up(char* digits, std::size_t size) {
  while (size > 0) {
    --size;
    if (digits[size] != '9') {
      ++digits[size];
      return true;
    }
    digits[size] = '0';
  }
  return false;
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

void console::message(std::string_view text) {
  // On a terminal the line is gathered too and handed over at once: a line
  // written in two pieces can be split by another program's output there.
  gather(text.data(), text.size());
  gather("\n", 1);
  if (is_terminal_) hand_over();
}

void console::progress(int record, int count) {
  assert(record >= 0 && count >= 0);
  if (count != line_count_ || record != line_record_) {
    line_size_ = format_progress(line_, record, count);
    record_digits_ = static_cast<std::size_t>(
        static_cast<const char*>(std::memchr(line_, '/', line_size_)) - line_);
    line_count_ = count;
  }
  if (!is_terminal_ && capacity_ - used_ >= sizeof line_) {
    // A copy of fixed size is a few moves rather than a call; only the line's
    // own bytes are counted, and the rest is overwritten by what follows.
    std::memcpy(buffer_ + used_, line_, sizeof line_);
    used_ += line_size_;
  } else {
    gather(line_, line_size_);
    if (is_terminal_) hand_over();
  }
  // The next record's line is made now, long before it is read: the zero
  // padding is made of digits too, so counting up keeps the format.
  line_record_ = record != INT_MAX && count_up(line_, record_digits_) ? record + 1 : -1;
}

void console::flush() {
  hand_over();
}

void console::gather(const char* data, std::size_t size) {
  if (size > capacity_ - used_) hand_over();
  if (size > capacity_) {
    put(data, size);
    return;
  }
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
}

void console::hand_over() {
  if (used_ == 0) return;
  put(buffer_, used_);
  used_ = 0;
}

void console::put(const char* data, std::size_t size) {
  // Nothing useful can be done when the console itself fails (a reader gone,
  // a full device): the files are what matters, and their outcome does not
  // depend on it. Once it has failed, it is not tried again.
  if (!working_) return;
  working_ = platform::write_whole(fd_, data, size);
}

}  // namespace v3
