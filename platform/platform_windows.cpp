// The platform layer on Windows. The names handed to it are the program's
// own ASCII file names, so the narrow ("A") functions take them exactly as
// the C library's fopen does.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "platform/held_file_wait.h"
#include "platform/platform.h"

namespace v3::platform {
namespace {

// The mutex that holds the claim (claim_folder), or nullptr.
HANDLE claim_mutex = nullptr;

// The file a console event removes; read by the handler's thread.
std::atomic<const char*> interrupt_cleanup_path{nullptr};

HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

HANDLE handle_of(std::FILE* stream) {
  return handle_of(_fileno(stream));
}

// Runs on a thread of its own. The temporary file is opened with
// FILE_SHARE_DELETE, so it can be deleted while the pass still writes it: it
// goes once the process has closed it. Returning FALSE hands the event on to
// the default handler, which ends the process as the event asks.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (const char* path = interrupt_cleanup_path) (void)DeleteFileA(path);
      break;
    default:
      break;
  }
  return FALSE;
}

// The state of the file open as `handle`: its volume, index, size and last
// write time. Windows has no owners or modes of this kind: they stay 0.
bool status_of(HANDLE handle, file_status& status) {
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
  return true;
}

// Wraps `handle` in a C library stream of `mode`, or closes it.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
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
void wait_while_held(TryOnce try_once) {
  system_clock clock;
  (void)try_while_held(try_once, clock);
}

// Whether `error`, from a call on the file `path`, says that another program
// holds the file for now (held_file_wait.h). A folder refuses to be opened
// or removed as a file with "access denied" too, and a read-only file to be
// removed, both for good: that is no hold. A name whose attributes cannot
// be had while it refuses access is most likely a removed file that its
// holder still has open, which goes once the hold ends.
bool held_by_another_program(DWORD error, const char* path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesA(path);
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// What a try whose call failed with the last error on `path` makes of it.
try_result after_failure(const char* path) {
  return held_by_another_program(GetLastError(), path) ? try_result::held : try_result::done;
}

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

void prepare_process() {
  // A descriptor with no handle behind it (the program was started with that
  // standard handle closed) is given the null device, in order, so that a
  // data file opened later cannot take its number.
  for (int fd = 0; fd <= 2; ++fd) {
    const std::intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int stand_in = _open("NUL", _O_RDWR | _O_BINARY);
    if (stand_in < 0) continue;
    if (stand_in != fd) {
      (void)_dup2(stand_in, fd);
      (void)_close(stand_in);
    }
  }
  // Windows has no SIGPIPE or SIGXFSZ: a write to a closed pipe just fails.
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_interrupt_cleanup(const char* path) {
  interrupt_cleanup_path = path;
}

bool is_terminal(int fd) {
  // _isatty alone is true for every character device, the NUL device
  // included; only a console has a console mode.
  if (fd < 0 || _isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(handle_of(fd), &mode) != 0;
}

bool write_whole(int fd, const char* data, std::size_t size) {
  // _write finishes what it can in one call or fails; a pipe on Windows
  // blocks rather than refusing for lack of room. The loop finishes any
  // partial write all the same.
  while (size > 0) {
    const unsigned piece = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int written = _write(fd, data, piece);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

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

claim_result claim_folder(std::FILE* old_file) {
  // A kernel object, not a file: it exists only while a run has it open,
  // and goes with the process however it ends. Its name is the folder's
  // identity, so every name of the folder (a mapped drive, a link) gives the
  // same one. The global namespace reaches the runs of every session; a
  // mutex made by another user's run may refuse this one access, which means
  // a live run has it.
  const HANDLE folder = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return claim_result::unclaimed;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(folder, &info) != 0;
  CloseHandle(folder);
  if (!known) return claim_result::unclaimed;
  char name[64];
  (void)std::snprintf(name, sizeof name, "Global\\v3upgrade-%08lx-%08lx%08lx",
                      static_cast<unsigned long>(info.dwVolumeSerialNumber),
                      static_cast<unsigned long>(info.nFileIndexHigh),
                      static_cast<unsigned long>(info.nFileIndexLow));
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) {
    return GetLastError() == ERROR_ACCESS_DENIED ? claim_result::busy : claim_result::unclaimed;
  }
  const DWORD waited = WaitForSingleObject(mutex, 0);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return waited == WAIT_TIMEOUT ? claim_result::busy : claim_result::unclaimed;
  }
  claim_mutex = mutex;
  if (old_file == nullptr) return claim_result::claimed;
  // One byte far beyond any data file's end: Windows locks are mandatory, so
  // locking the records themselves would stop others from reading them. The
  // lock ends when the old file is closed.
  OVERLAPPED where{};
  where.OffsetHigh = 0x7FFFFFFF;
  if (LockFileEx(handle_of(old_file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &where))
    return claim_result::claimed;
  const DWORD error = GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_SHARING_VIOLATION) {
    end_claim();
    return claim_result::busy;
  }
  return claim_result::claimed;
}

void end_claim() {
  if (claim_mutex == nullptr) return;
  (void)ReleaseMutex(claim_mutex);
  CloseHandle(claim_mutex);
  claim_mutex = nullptr;
}

bool free_leftover_name(const char* path, const file_status* old) {
  // Opened for no access at all, as in name_taken_over, to learn which file
  // it is; a link is examined itself. A leftover that another program holds
  // is waited for, and examined again on every try, until its name is gone.
  bool freed = false;
  wait_while_held([&] {
    const HANDLE leftover = CreateFileA(
        path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (leftover == INVALID_HANDLE_VALUE) {
      freed = GetLastError() == ERROR_FILE_NOT_FOUND;
      return freed ? try_result::done : after_failure(path);
    }
    file_status found;
    const bool known = status_of(leftover, found);
    CloseHandle(leftover);
    const bool old_file = known && old != nullptr && found.version.device == old->version.device &&
                          found.version.inode == old->version.inode;
    if (!known || old_file) return try_result::done;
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
  return freed;
}

name_status examine_file(const char* path, file_status& status) {
  // Opened for no access at all, as in name_taken_over: no share mode of
  // another program's refuses it, and nothing of the file is read.
  const HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? name_status::absent
                                                                          : name_status::unknown;
  }
  const bool known = status_of(file, status);
  CloseHandle(file);
  return known ? name_status::present : name_status::unknown;
}

std::FILE* create_new_file(const char* path) {
  // CREATE_NEW fails on any existing name, a link or a folder included. The
  // handle is not inherited by other processes; others may read the file
  // while it is written, but not write it. FILE_SHARE_DELETE lets the console
  // event handler remove it.
  const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::FILE* stream = stream_of(handle, _O_BINARY, "wb");
  if (stream == nullptr) DeleteFileA(path);
  return stream;
}

void take_owner_and_mode(std::FILE* /*stream*/, std::FILE* /*like_file*/,
                         const file_status& /*like*/) {
  // Nothing to do: a new file takes the folder's inherited permissions.
}

bool name_taken_over(const char* path, std::FILE* stream, link_use links) {
  // A file is known by its volume and its index on it. The name is opened
  // for no access at all, so no share mode of the stream's can refuse it.
  const DWORD link_flag = links == link_use::followed ? 0 : FILE_FLAG_OPEN_REPARSE_POINT;
  const HANDLE named =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | link_flag, nullptr);
  if (named == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION of_name{};
  BY_HANDLE_FILE_INFORMATION of_stream{};
  const bool known = GetFileInformationByHandle(named, &of_name) != 0 &&
                     GetFileInformationByHandle(handle_of(stream), &of_stream) != 0;
  CloseHandle(named);
  return known && (of_name.dwVolumeSerialNumber != of_stream.dwVolumeSerialNumber ||
                   of_name.nFileIndexHigh != of_stream.nFileIndexHigh ||
                   of_name.nFileIndexLow != of_stream.nFileIndexLow);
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

bool sync_file(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle) != 0;
}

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

void remove_second_name(const char* /*second*/, const char* /*first*/) {
  // Nothing to do: rename_new never moves a file by link here.
}

void sync_current_folder() {
  // Nothing to do: a rename is made durable by rename_new itself, and a
  // folder cannot be flushed on Windows.
}

}  // namespace v3::platform
