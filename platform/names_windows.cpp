// Names on Windows.
#include <cstdint>
#include <cstdio>
#include <functional>

#include "platform/names.h"
#include "platform/new_file.h"
#include "platform/windows_common.h"

namespace v3::platform {
namespace {

// What a try whose call failed with the last error on `path` makes of it.
try_result after_failure(const char* path) {
  return held_by_another_program(GetLastError(), path) ? try_result::held : try_result::done;
}

}  // namespace

name_status examine_name(const char* path) {
  // A link's own attributes are reported, whether or not it leads anywhere.
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return name_status::present;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return name_status::absent;
  // A name whose attributes cannot be had (a file guarded by the system, or
  // what wine makes of a FIFO) is still there when its folder lists it. The
  // program's names hold no wildcards, so the search finds that name alone.
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return name_status::unknown;
  FindClose(search);
  return name_status::present;
}

std::uint32_t process_owner() {
  return 0;
}

removal remove_name_if(const char* path,
                       const std::function<bool(const file_status&)>& may_remove) {
  // A live run's file is never removed. The test comes before the removal:
  // no file can be made under the name while one stands there.
  if (marked_live(path)) return removal::live;
  // Opened for no access at all, as in name_taken_over, to learn which file
  // it is; a link is examined itself. A file that another program holds is
  // waited for, and examined again on every try, until its name is gone.
  bool freed = false;
  wait_while_held([&] {
    const HANDLE named = CreateFileA(
        path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
      freed = GetLastError() == ERROR_FILE_NOT_FOUND;
      return freed ? try_result::done : after_failure(path);
    }
    file_status found;
    const bool known = status_of(named, found);
    CloseHandle(named);
    if (!known || !may_remove(found)) return try_result::done;
    if (DeleteFileA(path) == 0) return after_failure(path);
    // A holder that shares deletion lets the file be removed, but its
    // name stays until the holder closes it, and no new file can be
    // made under it till then.
    switch (examine_name(path)) {
      case name_status::absent:
        freed = true;
        return try_result::done;
      case name_status::present:
        return try_result::held;
      case name_status::unknown:
        break;
    }
    return try_result::done;
  });
  return freed ? removal::freed : removal::kept;
}

// A shared lock of the mark's byte (new_file.h) is refused while a live run
// holds it. A file that cannot be opened to be tested is not known to be
// live.
bool marked_live(const char* path) {
  const HANDLE file =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED where = at_offset(live_mark_offset);
  bool live = false;
  if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0) {
    (void)UnlockFileEx(file, 0, 1, 0, &where);
  } else {
    live = GetLastError() == ERROR_LOCK_VIOLATION;
  }
  CloseHandle(file);
  return live;
}

name_status examine_file(const char* path, file_status& status, link_use links) {
  // Opened for no access at all, as in name_taken_over: no share mode of
  // another program's refuses it, and nothing of the file is read.
  const DWORD link_flag = links == link_use::followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE file =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | link_flag, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_status::absent
                                                                          : name_status::unknown;
  }
  const bool known = status_of(file, status);
  CloseHandle(file);
  return known ? name_status::present : name_status::unknown;
}

bool name_taken_over(const char* path, std::FILE* stream, link_use links) {
  // A file is known by its volume and its index on it. The name is opened
  // for no access at all, so no share mode of the stream's can refuse it.
  const DWORD link_flag = links == link_use::followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE named =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | link_flag, nullptr);
  if (named == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // The whole 64-bit index: NTFS puts a record's reuse count in its high
  // half, so a new file in a removed one's record differs only there.
  file_status of_name;
  file_status of_stream;
  const bool known = status_of(named, of_name) && status_of(handle_of(stream), of_stream);
  CloseHandle(named);
  return known && (of_name.version.device != of_stream.version.device ||
                   of_name.version.inode != of_stream.version.inode);
}

bool remove_file(const char* path) {
  // DeleteFile removes a link itself and refuses a folder. A file that
  // another program holds is waited for.
  bool removed = false;
  wait_while_held([&] {
    removed = DeleteFileA(path) != 0;
    return removed ? try_result::done : after_failure(path);
  });
  return removed;
}

namespace {

// Moves `from` to `to` by name, never over an existing file.
rename_result rename_new(const char* from, const char* to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing name.
  // With MOVEFILE_WRITE_THROUGH it returns only once the move is on disk,
  // which is what syncing the folder does elsewhere. While another program
  // holds `from`, the move is tried again; anything under `to` ends the
  // wait at once, a file that appeared meanwhile as much as a folder, which
  // refuses the move with "access denied".
  rename_result result = rename_result::failed;
  wait_while_held([&] {
    if (MoveFileExA(from, to, MOVEFILE_WRITE_THROUGH) != 0) {
      result = rename_result::renamed;
      return try_result::done;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      result = rename_result::target_taken;
      return try_result::done;
    }
    switch (examine_name(to)) {
      case name_status::present:
        result = rename_result::target_taken;
        return try_result::done;
      case name_status::unknown:
        result = rename_result::failed;
        return try_result::done;
      case name_status::absent:
        break;
    }
    result = rename_result::failed;
    return held_by_another_program(error, from) ? try_result::held : try_result::done;
  });
  return result;
}

}  // namespace

rename_result move_and_close(std::FILE* stream, const char* from, const char* to) {
  // By name, once closed: a rename through the handle itself
  // (FILE_RENAME_INFO) needs the handle opened with DELETE access, which
  // would refuse every program that opens the file without sharing its
  // deletion (a virus scanner), and wine renames such a handle by its path
  // all the same. No run removes a live run's marked file, so only another
  // program can take the name over between the look and the move.
  const bool taken_over = name_taken_over(from, stream);
  (void)std::fclose(stream);
  if (taken_over) return rename_result::taken_over;
  const rename_result moved = rename_new(from, to);
  if (moved != rename_result::renamed) (void)remove_file(from);
  return moved;
}

bool moves_by_link() {
  return false;
}

void sync_current_folder() {
  // Nothing to do: a rename is made durable by rename_new itself, and a
  // folder cannot be flushed on Windows.
}

}  // namespace v3::platform
