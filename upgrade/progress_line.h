// The progress line: which record of how many a pass is at, printed once per
// record and rewritten in place by its carriage return.
#pragma once

#include <cstddef>

namespace v3 {

// Longest progress line: "32767/32767" and its carriage return, with room to spare.
inline constexpr std::size_t progress_line_capacity = 32;

// Writes the progress line for record `record` of `count`: both numbers in
// decimal, zero-padded to at least three digits, separated by "/", followed
// by one carriage return ("%03d/%03d\r"). Both numbers must be non-negative.
// Returns the number of characters written.
std::size_t format_progress(char (&out)[progress_line_capacity], int record, int count);

// The progress line of one record after another. The line of the record
// right after the one before, of the same count, is made by counting that
// line up, which costs far less than formatting it afresh, and a pass makes
// one line per record; any other line is formatted. Either way the line is
// the one format_progress writes.
class progress_line {
 public:
  // Makes the line for record `record` of `count`. Both numbers must be
  // non-negative. Written here so that the console's call of it, once per
  // record, is inlined.
  void make(int record, int count) {
    // The zero padding is made of digits too, so counting up keeps the
    // format. (record - 1 cannot overflow: record is not negative.)
    if (count == count_ && record - 1 == record_ && count_up()) {
      record_ = record;
    } else {
      format(record, count);
    }
  }

  // The line made last: its first size() characters.
  const char* text() const { return line_; }
  std::size_t size() const { return size_; }

 private:
  // Adds one to the record number. Returns false, leaving the digits
  // spoiled, when the number needs one digit more.
  bool count_up() {
    for (std::size_t i = record_digits_; i > 0; --i) {
      char& digit = line_[i - 1];
      if (digit != '9') {
        ++digit;
        return true;
      }
      digit = '0';
    }
    return false;
  }
  void format(int record, int count);

  char line_[progress_line_capacity] = {};
  std::size_t size_ = 0;
  // The digits of the record number, the zero padding included.
  std::size_t record_digits_ = 0;
  // The record and count of the line (-1: no line yet).
  int record_ = -1;
  int count_ = -1;
};

}  // namespace v3
