// A test tool of the Windows build: plays the other side of the claim
// (platform/claim_windows.cpp) in the current folder, as another run or
// another program would, with the folder's mutex under the name the program
// gives it (platform/claim_decision.h) and with locks on its files.
//
//   v3upgrade_claim_holder WHAT [NAME [HOW]]
//     deny-all  makes the folder's mutex with an access list that grants
//               nobody anything, as another user's run makes it for this
//               user, and owns it
//     event     makes an event under the mutex's name: the name taken by
//               another kind of object
//     watch     opens the mutex, owning nothing; once standard input ends,
//               takes it without waiting and prints what it found:
//               "released" (no owner), "abandoned" (its owner ended
//               without letting it go) or "owned"
//     abandon   takes the mutex and ends without letting it go, as a run
//               that crashes; the mutex outlives it only while another
//               process (a watcher) has it open
//     mark NAME     locks the byte of NAME that a live run locks on its
//                   temporary file (platform/new_file.h live_mark_offset)
//     whole NAME shared|exclusive
//                   the usual whole-file lock of other programs on NAME,
//                   on a handle opened for reading that shares reading and
//                   writing
//     probe NAME    tries, once, the lock that the claim takes on the old
//                   file, as a run on another machine would; prints
//                   "locked" when another handle holds it, "free" when it
//                   got it (and lets it go at once)
//
// deny-all, event, watch, mark and whole print "held" once they hold what
// they hold, and keep it until standard input ends; deny-all, event, mark
// and whole then print "released". Exit status 0; 1 when a
// call failed (said on the error stream); 2 for wrong arguments.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/claim_decision.h"
#include "platform/new_file.h"

namespace {

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

int fail(const char* why) {
  std::fprintf(stderr, "v3upgrade_claim_holder: %s (error %lu)\n", why, GetLastError());
  return 1;
}

void wait_for_end_of_input() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
  }
}

// The current folder's mutex name, as claim_windows.cpp makes it.
std::optional<std::string> mutex_name() {
  const HANDLE folder = CreateFileA(".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(folder, &info) != 0;
  CloseHandle(folder);
  if (!known) return std::nullopt;
  return v3::platform::claim_mutex_name(
      info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

HANDLE open_shared(const char* name, DWORD access) {
  return CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int hold_until_input_ends(HANDLE held) {
  say("held");
  wait_for_end_of_input();
  CloseHandle(held);
  say("released");
  return 0;
}

int deny_all(const std::string& name) {
  SECURITY_DESCRIPTOR descriptor;
  ACL nobody;
  if (InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) == 0 ||
      InitializeAcl(&nobody, sizeof nobody, ACL_REVISION) == 0 ||
      SetSecurityDescriptorDacl(&descriptor, TRUE, &nobody, FALSE) == 0) {
    return fail("no deny-all access list");
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
  const HANDLE mutex = CreateMutexA(&attributes, TRUE, name.c_str());
  if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return fail("mutex not made");
  say("held");
  wait_for_end_of_input();
  (void)ReleaseMutex(mutex);
  CloseHandle(mutex);
  say("released");
  return 0;
}

int watch(const std::string& name) {
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return fail("mutex not opened");
  say("held");
  wait_for_end_of_input();
  const DWORD waited = WaitForSingleObject(mutex, 0);
  say(waited == WAIT_OBJECT_0    ? "released"
      : waited == WAIT_ABANDONED ? "abandoned"
      : waited == WAIT_TIMEOUT   ? "owned"
                                 : "failed");
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) (void)ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

int abandon(const std::string& name) {
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) return fail("mutex not opened");
  if (WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return fail("mutex not free");
  say("abandoned");
  ExitProcess(0);  // owning it
}

int lock_byte(const char* file, std::uint64_t offset, bool probe) {
  // Read alone, as a run opens its old file: a run has it open sharing
  // reads only.
  const HANDLE handle = open_shared(file, probe ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) return fail("file not opened");
  OVERLAPPED where = at(offset);
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    if (!probe) return hold_until_input_ends(handle);
    say("free");
    CloseHandle(handle);
    return 0;
  }
  if (!probe || GetLastError() != ERROR_LOCK_VIOLATION) return fail("lock not taken");
  say("locked");
  CloseHandle(handle);
  return 0;
}

int lock_whole(const char* file, bool exclusive) {
  const HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail("file not opened");
  OVERLAPPED where{};
  if (LockFileEx(handle, exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0, 0, MAXDWORD, MAXDWORD, &where) ==
      0) {
    return fail("whole-file lock not taken");
  }
  return hold_until_input_ends(handle);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc >= 2 ? argv[1] : "";
  const char* file = argc >= 3 ? argv[2] : nullptr;
  const std::string how = argc >= 4 ? argv[3] : "";
  if (what == "mark" && argc == 3) return lock_byte(file, v3::platform::live_mark_offset, false);
  if (what == "probe" && argc == 3) return lock_byte(file, v3::platform::claim_lock_offset, true);
  if (what == "whole" && argc == 4 && (how == "shared" || how == "exclusive")) {
    return lock_whole(file, how == "exclusive");
  }
  if (argc == 2 &&
      (what == "deny-all" || what == "event" || what == "watch" || what == "abandon")) {
    const std::optional<std::string> name = mutex_name();
    if (!name) return fail("the folder has no mutex name");
    if (what == "deny-all") return deny_all(*name);
    if (what == "watch") return watch(*name);
    if (what == "abandon") return abandon(*name);
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name->c_str());
    if (event == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return fail("event not made");
    return hold_until_input_ends(event);
  }
  std::fputs(
      "usage: v3upgrade_claim_holder deny-all|event|watch|abandon | mark NAME | probe NAME | "
      "whole NAME shared|exclusive\n",
      stderr);
  return 2;
}
