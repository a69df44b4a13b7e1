// What the Windows claim (claim_windows.cpp) decides from the answers of the
// calls it makes: the name of the folder's mutex, and the outcome of each
// answer of CreateMutexA, WaitForSingleObject and LockFileEx. Kept apart
// from the calls, and free of Windows headers, so that every build tests it
// (claim_decision_test.cpp), the native one too: what wine cannot show
// (other logon sessions, other machines, a file index of 0) is decided here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/claim.h"

namespace v3::platform {

// The codes of <windows.h> that the decision reads, written out so that this
// header needs none; claim_windows.cpp checks each against its constant.
namespace windows_code {
inline constexpr std::uint32_t error_access_denied = 5;
inline constexpr std::uint32_t error_invalid_handle = 6;
inline constexpr std::uint32_t error_sharing_violation = 32;
inline constexpr std::uint32_t error_lock_violation = 33;
inline constexpr std::uint32_t wait_object_0 = 0;
inline constexpr std::uint32_t wait_abandoned = 0x80;
inline constexpr std::uint32_t wait_timeout = 0x102;
inline constexpr std::uint32_t wait_failed = 0xFFFF'FFFF;
}  // namespace windows_code

// The byte of the old file that the claim locks: far beyond any data file's
// end, as Windows locks are mandatory and a lock on the records would stop
// others from reading them; apart from the temporary file's live mark.
inline constexpr std::uint64_t claim_lock_offset = 0x7FFF'FFFF'0000'0000;

// The name of the claim's mutex of the folder whose volume has the serial
// number `volume` and whose file index on that volume is `index`: the
// folder's identity, so that every name of the folder (a mapped drive, a
// link) gives the same mutex, and two folders two mutexes. None for an
// index of 0, which some network redirectors give every folder: one name
// for all of them would let a run in one folder keep runs in all the others
// from their claims. The global namespace reaches the runs of every logon
// session (another user's, a service's); a name without it would be the
// session's own.
inline std::optional<std::string> claim_mutex_name(std::uint32_t volume, std::uint64_t index) {
  if (index == 0) return std::nullopt;
  char name[64];
  (void)std::snprintf(name, sizeof name, "Global\\v3upgrade-%08lx-%016llx",
                      static_cast<unsigned long>(volume), static_cast<unsigned long long>(index));
  return std::string(name);
}

// What the mutex gives the claim.
enum class mutex_answer {
  owned,  // this run owns it until end_claim
  busy,   // a live run owns it
  none,   // no mutex: the lock on the old file alone claims
};

// The answer of a CreateMutexA that failed with `error`. A mutex that a run
// of another user made refuses this one access: that run is live, as the
// mutex exists only while a run has it open. Any other failure (the name
// taken by another kind of object, ERROR_INVALID_HANDLE) says nothing of a
// run.
inline mutex_answer mutex_not_opened(std::uint32_t error) {
  return error == windows_code::error_access_denied ? mutex_answer::busy : mutex_answer::none;
}

// The answer of WaitForSingleObject(mutex, 0), `waited`. A mutex abandoned
// by a run that ended while it owned it (one that crashed, or was killed)
// is owned now, by this run.
inline mutex_answer mutex_waited(std::uint32_t waited) {
  if (waited == windows_code::wait_object_0 || waited == windows_code::wait_abandoned) {
    return mutex_answer::owned;
  }
  return waited == windows_code::wait_timeout ? mutex_answer::busy : mutex_answer::none;
}

// What the lock on the old file gives the claim.
enum class lock_answer {
  locked,     // this run holds it until the old file is closed
  busy,       // another run, here or on another machine, holds it
  refused,    // the file system refuses the lock
  not_tried,  // no old file was given
};

// The answer of a LockFileEx that failed with `error`.
inline lock_answer lock_not_taken(std::uint32_t error) {
  return error == windows_code::error_lock_violation ||
                 error == windows_code::error_sharing_violation
             ? lock_answer::busy
             : lock_answer::refused;
}

// The claim that the two answers make. Either one busy makes it busy; either
// one held claims, since the mutex excludes the runs of this machine and the
// lock those of every machine that shares the folder, this one included.
inline claim_result claim_of(mutex_answer mutex, lock_answer lock) {
  if (mutex == mutex_answer::busy || lock == lock_answer::busy) return claim_result::busy;
  if (mutex == mutex_answer::owned || lock == lock_answer::locked) return claim_result::claimed;
  return claim_result::unclaimed;
}

}  // namespace v3::platform
