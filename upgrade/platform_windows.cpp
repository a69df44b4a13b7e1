// The platform layer on Windows. The names handed to it are the program's
// own ASCII file names, so the narrow ("A") functions take them exactly as
// the C library's fopen does.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "upgrade/platform.h"

namespace v3::platform {
namespace {

HANDLE handle_of(std::FILE* stream) {
  const int fd = _fileno(stream);
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

bool is_terminal(std::FILE* stream) {
  // _isatty alone is true for every character device, the NUL device
  // included; only a console has a console mode.
  const int fd = _fileno(stream);
  if (fd < 0 || _isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle_of(stream), &mode) != 0;
}

bool path_exists(const char* path) {
  // A link's own attributes are reported, whether or not it leads anywhere.
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
  // Only a name that is not there counts as absent: something that cannot be
  // examined (a file locked or guarded by the system) is still there.
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

std::FILE* create_new_file(const char* path) {
  // CREATE_NEW fails on any existing name, a link or a folder included. The
  // handle is not inherited by other processes; others may read the file
  // while it is written, but not write or remove it.
  const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    DeleteFileA(path);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) {
    _close(fd);
    DeleteFileA(path);
  }
  return stream;
}

bool remove_file(const char* path) {
  // DeleteFile removes a link itself and refuses a folder.
  return DeleteFileA(path) != 0;
}

bool sync_file(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

bool rename_file(const char* from, const char* to) {
  // std::rename refuses to replace an existing file on Windows. With
  // MOVEFILE_WRITE_THROUGH the call returns only once the rename is on disk,
  // which is what syncing the folder does elsewhere.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void sync_current_folder() {
  // Nothing to do: a rename is made durable by rename_file itself, and a
  // folder cannot be flushed on Windows.
}

}  // namespace v3::platform
