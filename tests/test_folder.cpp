/*
 * Gives a test a randomly named folder that lasts as long as its object, and compares file
 * contents. The constructor sets path_ once, and the file helpers join the names they are given
 * onto it. Trouble in write, read or stream is recorded as a googletest failure and the calling
 * test goes on. same_bytes records nothing itself: its result is for the caller to assert on.
 */
#include "tests/test_folder.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace v3::testing {

// The 16 hex digits hold 64 random bits, and the name with its NUL takes 32 of the 48 characters.
// An error such as a missing parent also gives false, so it uses up all 100 attempts before the
// throw.
test_folder::test_folder(const std::filesystem::path& parent) {
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "v3upgrade-test-%08x%08x", static_cast<unsigned>(entropy()),
                  static_cast<unsigned>(entropy()));
    // Made here or not at all: a name that is taken gives false.
    std::error_code error;
    if (std::filesystem::create_directory(parent / name, error)) {
      path_ = parent / name;
      return;
    }
  }
  throw std::runtime_error("cannot make a new folder under " + parent.string());
}

test_folder::~test_folder() {
  // Errors go into this variable because an exception leaving a destructor would end the whole
  // test program.
  std::error_code error;
  std::filesystem::remove_all(path_, error);
}

void test_folder::write(const std::string& name, const bytes& contents) const {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(contents.data()),
            static_cast<std::streamsize>(contents.size()));
  // Closing flushes what is still buffered, so the check below also sees a late failure such as a
  // full disk. ASSERT_TRUE returns from this function only, not from the calling test.
  out.close();
  ASSERT_TRUE(out) << "cannot write " << (path_ / name);
}

bool test_folder::exists(const std::string& name) const {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, error));
}

bytes test_folder::read(const std::string& name) const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path_ / name, error)) {
    ADD_FAILURE() << (path_ / name) << " is not there, or is not a file";
    return {};
  }
  std::ifstream in(path_ / name, std::ios::binary);
  if (!in.is_open()) {
    ADD_FAILURE() << "cannot open " << (path_ / name);
    return {};
  }
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> test_folder::names() const {
  std::vector<std::string> result;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    result.push_back(entry.path().filename().string());
  }
  // directory_iterator gives its entries in no set order.
  std::sort(result.begin(), result.end());
  return result;
}

std::FILE* test_folder::stream(const std::string& name) const {
  // The folder is this test's own, so a name not there now stays free.
  std::FILE* stream = exists(name) ? nullptr : std::fopen((path_ / name).string().c_str(), "w+b");
  if (stream == nullptr) ADD_FAILURE() << "cannot make the file " << (path_ / name);
  return stream;
}

::testing::AssertionResult same_bytes(const std::string& what, const bytes& actual,
                                      const bytes& expected, std::size_t record_size) {
  const auto [actual_end, expected_end] =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  if (actual_end == actual.end() && expected_end == expected.end())
    return ::testing::AssertionSuccess();
  // Records are counted from 1 and bytes within them from 0: with a record_size of 512, offset
  // 1030 is record 3, byte 6. record_size must not be 0.
  const auto offset = static_cast<std::size_t>(actual_end - actual.begin());
  std::ostringstream why;
  why << what << " differs at byte " << offset << " (record " << offset / record_size + 1
      << ", byte " << offset % record_size << "): ";
  // Both ends must be ruled out before the last branch reads through the two iterators.
  if (actual_end == actual.end()) {
    why << "the file ends there; " << expected.size() << " bytes were expected";
  } else if (expected_end == expected.end()) {
    why << "the file goes on to " << actual.size() << " bytes; " << expected.size()
        << " were expected";
  } else {
    char detail[64];
    std::snprintf(detail, sizeof detail, "0x%02x where 0x%02x was expected", *actual_end,
                  *expected_end);
    why << detail;
  }
  return ::testing::AssertionFailure() << why.str();
}

int descriptor_of(std::FILE* stream) {
#if defined(_WIN32)
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

}  // namespace v3::testing
