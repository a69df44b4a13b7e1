#include "tests/scratch_stream.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace v3::testing {

std::FILE* scratch_stream() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) return nullptr;
  std::random_device entropy;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, "v3upgrade-scratch-%08x%08x", static_cast<unsigned>(entropy()),
                  static_cast<unsigned>(entropy()));
    const std::string path = (folder / name).string();
#if defined(_WIN32)
    // "D": the system removes the file when it is closed.
    if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
      std::fclose(existing);
      continue;
    }
    if (std::FILE* stream = std::fopen(path.c_str(), "w+bD")) return stream;
#else
    // "x": made new or not at all; the name goes at once, the file when closed.
    if (std::FILE* stream = std::fopen(path.c_str(), "w+bx")) {
      std::remove(path.c_str());
      return stream;
    }
#endif
  }
  return nullptr;
}

std::string written_so_far(std::FILE* stream) {
  std::string text;
  std::rewind(stream);
  char chunk[4096];
  std::size_t size = 0;
  while ((size = std::fread(chunk, 1, sizeof chunk, stream)) > 0) text.append(chunk, size);
  std::fseek(stream, 0, SEEK_END);
  return text;
}

int descriptor_of(std::FILE* stream) {
#if defined(_WIN32)
  return _fileno(stream);
#else
  return fileno(stream);
#endif
}

}  // namespace v3::testing
