// The claim on Windows: a named mutex of the folder, and a lock on the old
// file.
#include <cstdio>

#include "platform/claim.h"
#include "platform/windows_common.h"

namespace v3::platform {
namespace {

// The mutex that holds the claim (claim_folder), or nullptr.
HANDLE claim_mutex = nullptr;

}  // namespace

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

}  // namespace v3::platform
