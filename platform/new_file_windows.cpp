// The new file on Windows.
#include <fcntl.h>

#include <cstdio>

#include "platform/new_file.h"
#include "platform/windows_common.h"

namespace v3::platform {

std::FILE* create_new_file(const char* path) {
  // CREATE_NEW fails on any existing name, a link or a folder included. The
  // handle is not inherited by other processes; others may read the file
  // while it is written, but not write it. FILE_SHARE_DELETE lets the console
  // event handler remove it, and the file be moved while it is open.
  const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::FILE* stream = stream_of(handle, _O_BINARY, "wb");
  if (stream == nullptr) DeleteFileA(path);
  return stream;
}

bool mark_live(std::FILE* stream) {
  // Windows locks are mandatory: the byte lies far beyond any data, so the
  // lock keeps nobody from reading the file.
  OVERLAPPED where = at_offset(live_mark_offset);
  return LockFileEx(handle_of(stream), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                    &where) != 0;
}

void copy_owner_mode_and_acl(std::FILE* /*stream*/, std::FILE* /*like_file*/,
                             const file_status& /*like*/) {
  // Nothing to do: a new file takes the folder's inherited permissions.
}

bool sync_file(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

}  // namespace v3::platform
