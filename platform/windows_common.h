// What the Windows sources of the platform layer share. Included by them
// alone. The names handed to the platform layer are the program's own ASCII
// file names, so the narrow ("A") functions take them exactly as the C
// library's fopen does.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/held_file_wait.h"
#include "platform/names.h"

namespace v3::platform {

inline HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

inline HANDLE handle_of(std::FILE* stream) {
  return handle_of(_fileno(stream));
}

// The state of the file open as `handle`: its volume, index, size and last
// write time. Windows has no owners or modes of this kind: they stay 0.
inline bool status_of(HANDLE handle, file_status& status) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) return false;
  status = file_status{};
  status.version.device = info.dwVolumeSerialNumber;
  status.version.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  status.version.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.version.modified =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  status.read_limit = status.version.size;
  status.regular =
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
  return true;
}

// Where a lock of the byte at `offset` (LockFileEx) stands.
inline OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// Wraps `handle` in a C library stream of `mode`, or closes it.
inline std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) _close(fd);
  return stream;
}

// The real clock of try_while_held.
struct system_clock {
  static std::chrono::steady_clock::time_point now() { return std::chrono::steady_clock::now(); }
  static void pause(std::chrono::milliseconds d) { Sleep(static_cast<DWORD>(d.count())); }
};

// try_while_held on the real clock. What a try found is left by `try_once`
// where its caller reads it; whether the file was still held adds nothing.
template <typename TryOnce>
inline void wait_while_held(TryOnce try_once) {
  system_clock clock;
  (void)try_while_held(try_once, clock);
}

// Whether `error`, from a call on the file `path`, says that another program
// holds the file for now (held_file_wait.h). A folder refuses to be opened
// or removed as a file with "access denied" too, and a read-only file to be
// removed, both for good: that is no hold. A name whose attributes cannot
// be had while it refuses access is most likely a removed file that its
// holder still has open, which goes once the hold ends.
inline bool held_by_another_program(DWORD error, const char* path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

}  // namespace v3::platform
