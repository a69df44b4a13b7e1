#include "upgrade/console.h"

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

}  // namespace

std::size_t format_progress(char (&out)[progress_line_capacity], int record, int count) {
  char* end = put_padded(out, record);
  *end++ = '/';
  end = put_padded(end, count);
  *end++ = '\r';
  return static_cast<std::size_t>(end - out);
}

void console::message(std::string_view text) {
  write(text.data(), text.size());
  write("\n", 1);
  if (is_terminal_) std::fflush(stream_);
}

void console::progress(int record, int count) {
  char line[progress_line_capacity];
  write(line, format_progress(line, record, count));
  if (is_terminal_) std::fflush(stream_);
}

void console::write(const char* data, std::size_t size) {
  // Nothing useful can be done when the console itself fails; the files are
  // what matters, and their outcome does not depend on it.
  (void)std::fwrite(data, 1, size, stream_);
}

}  // namespace v3
