// Fresh folders for end-to-end tests, and comparisons of whole files that
// say which file and which byte differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace v3::testing {

using bytes = std::vector<std::uint8_t>;

// A new empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
class test_folder {
 public:
  test_folder();
  ~test_folder();
  test_folder(const test_folder&) = delete;
  test_folder& operator=(const test_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const bytes& contents) const;
  bool exists(const std::string& name) const;
  bytes read(const std::string& name) const;
  // The names of everything in the folder, sorted.
  std::vector<std::string> names() const;

 private:
  std::filesystem::path path_;
};

// Succeeds when `actual` equals `expected` byte for byte; otherwise says
// where they first differ, by offset and by record of `record_size` bytes.
::testing::AssertionResult same_bytes(const std::string& what, const bytes& actual,
                                      const bytes& expected, std::size_t record_size);

}  // namespace v3::testing
