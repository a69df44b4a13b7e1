// The old file on Windows: shared for reading alone while it is open.
#include <fcntl.h>

#include <cstdio>

#include "platform/old_file.h"
#include "platform/windows_common.h"

namespace v3::platform {
namespace {

// What held the file `path` when open_old_file's open met a sharing
// violation through the wait, told by two opens for reading. One that lets
// others remove the file but not write it succeeds only when no holder has
// the file open for writing or refuses readers: the holder had delete
// access alone (a program about to move or remove the file), no writer, and
// the file is refused as one that cannot be opened. One that lets others do
// everything fails only for a holder that refuses readers, refused too.
// Otherwise the holder shares reading and writes: the file is in use.
open_result after_sharing_violation(const char* path) {
  const auto opens_sharing = [path](DWORD share) {
    const HANDLE probe = CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
  };
  if (opens_sharing(FILE_SHARE_READ | FILE_SHARE_DELETE)) return open_result::refused;
  return opens_sharing(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)
             ? open_result::in_use
             : open_result::refused;
}

}  // namespace

open_result open_old_file(const char* path, std::FILE*& stream, file_status& status) {
  // Shared for reading alone, so that while the pass reads the file no
  // program can write it, remove it, move it away or move another file over
  // it: a save that tries fails at its first step and leaves the file as it
  // was. Shared for removal, the file would only be marked by a removal, its
  // name staying while the pass has it open: a save that removes it, then
  // moves its new version in, would fail at the move and lose the file once
  // the pass closed it, and one that moves it aside, then the new version
  // in, would have the pass convert the version from before the save. A
  // program that has the file open for writing, or for its removal or a
  // move, makes the open fail, which is waited for as a hold. A folder does
  // not open without backup semantics; a device or a pipe opens but is not
  // a disk file.
  stream = nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  wait_while_held([&] {
    handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return try_result::done;
    error = GetLastError();
    return held_by_another_program(error, path) ? try_result::held : try_result::done;
  });
  if (handle == INVALID_HANDLE_VALUE) {
    return error == ERROR_SHARING_VIOLATION ? after_sharing_violation(path) : open_result::refused;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK || !status_of(handle, status)) {
    CloseHandle(handle);
    return open_result::refused;
  }
  stream = stream_of(handle, _O_RDONLY | _O_BINARY, "rb");
  return stream != nullptr ? open_result::opened : open_result::refused;
}

writer_check writers_since_open(std::FILE* /*stream*/) {
  // None can come: the file is not shared for writing while it is open.
  return writer_check::none_seen;
}

void end_lease(std::FILE* /*stream*/) {
  // No lease is held: the share mode keeps writers off until close.
}

void close_old_file(std::FILE* stream) {
  (void)std::fclose(stream);
}

bool examine_open_file(std::FILE* stream, file_status& status) {
  return status_of(handle_of(stream), status);
}

}  // namespace v3::platform
