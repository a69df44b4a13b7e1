// The claim on Windows: a named mutex of the folder, and a lock on the old
// file. What each call's answer means is decided in claim_decision.h.
#include <cstdio>
#include <optional>
#include <string>

#include "platform/claim.h"
#include "platform/claim_decision.h"
#include "platform/windows_common.h"

namespace v3::platform {

static_assert(windows_code::error_access_denied == ERROR_ACCESS_DENIED);
static_assert(windows_code::error_invalid_handle == ERROR_INVALID_HANDLE);
static_assert(windows_code::error_sharing_violation == ERROR_SHARING_VIOLATION);
static_assert(windows_code::error_lock_violation == ERROR_LOCK_VIOLATION);
static_assert(windows_code::wait_object_0 == WAIT_OBJECT_0);
static_assert(windows_code::wait_abandoned == WAIT_ABANDONED);
static_assert(windows_code::wait_timeout == WAIT_TIMEOUT);
static_assert(windows_code::wait_failed == WAIT_FAILED);

namespace {

// The mutex that holds the claim (claim_folder), or nullptr.
HANDLE claim_mutex = nullptr;

// The name of the current folder's mutex (claim_mutex_name), or none when
// the folder's index cannot be read or says nothing.
std::optional<std::string> folder_mutex_name() {
  const HANDLE folder = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  file_status status;
  const bool known = status_of(folder, status);
  CloseHandle(folder);
  if (!known) return std::nullopt;
  return claim_mutex_name(static_cast<std::uint32_t>(status.version.device), status.version.inode);
}

// Takes the folder's mutex, `name`, without waiting; keeps it in
// claim_mutex when it is this run's now. A kernel object, not a file: it
// exists only while a run has it open, and its ownership goes with the
// process however it ends.
mutex_answer take_mutex(const std::string& name) {
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return mutex_not_opened(GetLastError());
  const mutex_answer answer = mutex_waited(WaitForSingleObject(mutex, 0));
  if (answer == mutex_answer::owned) {
    claim_mutex = mutex;
  } else {
    CloseHandle(mutex);
  }
  return answer;
}

// Locks the claim's byte of the old file (claim_lock_offset), which the runs
// of every machine that shares the folder see. The lock ends when the old
// file is closed.
lock_answer lock_old_file(std::FILE* old_file) {
  OVERLAPPED where = at_offset(claim_lock_offset);
  if (LockFileEx(handle_of(old_file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                 &where))
    return lock_answer::locked;
  return lock_not_taken(GetLastError());
}

}  // namespace

claim_result claim_folder(std::FILE* old_file) {
  // Without a mutex (no name, or the name taken by another kind of object)
  // the lock on the old file is taken all the same: it is what runs on
  // other machines see.
  const std::optional<std::string> name = folder_mutex_name();
  const mutex_answer mutex = name ? take_mutex(*name) : mutex_answer::none;
  if (mutex == mutex_answer::busy) return claim_result::busy;
  lock_answer lock = lock_answer::not_tried;
  if (old_file != nullptr) lock = lock_old_file(old_file);
  const claim_result claim = claim_of(mutex, lock);
  if (claim != claim_result::claimed) end_claim();
  return claim;
}

void end_claim() {
  if (claim_mutex == nullptr) return;
  (void)ReleaseMutex(claim_mutex);
  CloseHandle(claim_mutex);
  claim_mutex = nullptr;
}

}  // namespace v3::platform
