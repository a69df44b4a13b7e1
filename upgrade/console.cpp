#include "upgrade/console.h"

#include <cstring>

#include "platform/process.h"

namespace v3 {

void console::message(std::string_view text) {
  // On a terminal the line is gathered too and handed over at once: a line
  // written in two pieces can be split by another program's output there.
  gather(text.data(), text.size());
  gather("\n", 1);
  if (is_terminal_) hand_over();
}

void console::progress(int record, int count) {
  line_.make(record, count);
  gather(line_.text(), line_.size());
  if (is_terminal_) hand_over();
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
