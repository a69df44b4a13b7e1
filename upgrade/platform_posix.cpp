// The platform layer on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "upgrade/platform.h"

namespace v3::platform {

bool is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

bool path_exists(const char* path) {
  struct stat status {};
  return lstat(path, &status) == 0;
}

std::FILE* create_new_file(const char* path) {
  // O_EXCL with O_CREAT fails on any existing name, a link included.
  int fd = -1;
  do {
    fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  std::FILE* stream = fdopen(fd, "wb");
  // Not covered by the tests: fdopen of a descriptor just opened for writing
  // fails only when memory runs out.
  if (stream == nullptr) {  // GCOVR_EXCL_START
    close(fd);
    unlink(path);
  }  // GCOVR_EXCL_STOP
  return stream;
}

bool remove_file(const char* path) {
  return unlink(path) == 0;
}

bool sync_file(std::FILE* stream) {
  int result = -1;
  do {
    result = fsync(fileno(stream));
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

bool rename_file(const char* from, const char* to) {
  return std::rename(from, to) == 0;
}

void sync_current_folder() {
  const int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  (void)close(fd);
}

}  // namespace v3::platform
