// Scratch folders for the tests, unit and end-to-end alike: a fresh folder of
// each test's own, the files in it written, read, listed and opened as
// streams, and comparisons of whole files that say which file and which byte
// differ.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace v3::testing {

using bytes = std::vector<std::uint8_t>;

// A new empty folder under the system's temporary folder (or another one),
// under a name that no other folder had, removed with everything in it when
// the object goes.
class test_folder {
 public:
  // Throws std::runtime_error when no folder can be made, which fails the test.
  test_folder() : test_folder(std::filesystem::temp_directory_path()) {}
  // The same under the folder `parent` (a mounted file system, say).
  explicit test_folder(const std::filesystem::path& parent);
  ~test_folder();
  test_folder(const test_folder&) = delete;
  test_folder& operator=(const test_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  void write(const std::string& name, const bytes& contents) const;
  // Whether anything stands under `name`, a link that leads nowhere included.
  bool exists(const std::string& name) const;
  // The whole of the file `name`. A file that is missing, is not a file or
  // cannot be opened fails the test, and gives no bytes.
  bytes read(const std::string& name) const;
  // The names of everything in the folder, sorted.
  std::vector<std::string> names() const;
  // A new file `name`, opened for reading and writing in binary mode; nullptr,
  // and a failed test, when it cannot be made or the name is taken. Close it
  // before the folder goes: Windows removes no open file.
  std::FILE* stream(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Succeeds when `actual` equals `expected` byte for byte; otherwise says
// where they first differ, by offset and by record of `record_size` bytes.
::testing::AssertionResult same_bytes(const std::string& what, const bytes& actual,
                                      const bytes& expected, std::size_t record_size);

// The descriptor of `stream`, for code that writes to a descriptor.
int descriptor_of(std::FILE* stream);

}  // namespace v3::testing
