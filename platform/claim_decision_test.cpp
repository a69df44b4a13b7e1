#include "platform/claim_decision.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace v3::platform {
namespace {

// The codes of <windows.h>, written out here rather than taken from the
// header's constants, so that a wrong constant fails these tests on every
// build.
constexpr std::uint32_t error_file_not_found = 2;
constexpr std::uint32_t error_access_denied = 5;
constexpr std::uint32_t error_invalid_handle = 6;
constexpr std::uint32_t error_sharing_violation = 32;
constexpr std::uint32_t error_lock_violation = 33;
constexpr std::uint32_t error_not_supported = 50;
constexpr std::uint32_t error_invalid_function = 1;
constexpr std::uint32_t wait_object_0 = 0;
constexpr std::uint32_t wait_abandoned = 0x80;
constexpr std::uint32_t wait_timeout = 0x102;
constexpr std::uint32_t wait_failed = 0xFFFF'FFFF;

// Each folder has a mutex of its own: two folders of one volume, the same
// index on two volumes, indexes that differ only in their high half. The
// name lies in the global namespace, which the runs of every logon session
// share (a Local\ name would leave another user's run, or a service's,
// unseen: Microsoft's "Kernel object namespaces"). A folder index of 0,
// which some network redirectors give every folder, gives no mutex at all.
TEST(ClaimDecision, MutexNameIsTheFoldersOwnAndGlobal) {
  struct folder {
    std::uint32_t volume;
    std::uint64_t index;
  };
  const folder folders[] = {
      {0x1234'abcd, 1},
      {0x1234'abcd, 2},
      {0x1234'abcd, std::uint64_t{1} << 32},
      {0x1234'abcd, (std::uint64_t{1} << 32) | 1},
      {0x1234'abcd, 0xFFFF'FFFF'FFFF'FFFF},
      {0x9876'5432, 1},
      {0, 1},
  };
  std::set<std::string> names;
  for (const folder& f : folders) {
    SCOPED_TRACE(std::to_string(f.volume) + ", " + std::to_string(f.index));
    const std::optional<std::string> name = claim_mutex_name(f.volume, f.index);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(name->rfind("Global\\", 0), 0u) << *name;
    EXPECT_EQ(name->find('\\', 7), std::string::npos) << *name;
    EXPECT_EQ(claim_mutex_name(f.volume, f.index), name);
    names.insert(*name);
  }
  EXPECT_EQ(names.size(), std::size(folders));
  for (const std::uint32_t volume : {0u, 0x1234'abcdu}) {
    EXPECT_EQ(claim_mutex_name(volume, 0), std::nullopt) << volume;
  }
}

// What each answer of the three calls says: only access denied to the mutex
// (another user's live run has it) and a mutex owned now are busy; a mutex
// abandoned by a run that ended is this run's; a name taken by another kind
// of object, or any other failure, gives no mutex. A lock that another
// handle holds is busy; any other failure is a file system that refuses
// locks.
TEST(ClaimDecision, EachAnswerOfTheCallsMeansWhatItSays) {
  struct mutex_case {
    const char* what;
    bool created;  // CreateMutexA returned a handle, and `code` is the wait's answer
    std::uint32_t code;
    mutex_answer answer;
  };
  const mutex_case mutex_cases[] = {
      {"another user's run has it", false, error_access_denied, mutex_answer::busy},
      {"the name taken by another kind of object", false, error_invalid_handle, mutex_answer::none},
      {"another failure", false, error_file_not_found, mutex_answer::none},
      {"free", true, wait_object_0, mutex_answer::owned},
      {"abandoned by a run that ended", true, wait_abandoned, mutex_answer::owned},
      {"owned by a live run", true, wait_timeout, mutex_answer::busy},
      {"the wait failed", true, wait_failed, mutex_answer::none},
  };
  for (const mutex_case& c : mutex_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.created ? mutex_waited(c.code) : mutex_not_opened(c.code), c.answer);
  }
  struct lock_case {
    const char* what;
    std::uint32_t error;
    lock_answer answer;
  };
  const lock_case lock_cases[] = {
      {"locked by another handle", error_lock_violation, lock_answer::busy},
      {"shared by another handle", error_sharing_violation, lock_answer::busy},
      {"no locks on this file system", error_invalid_function, lock_answer::refused},
      {"locks not supported", error_not_supported, lock_answer::refused},
  };
  for (const lock_case& c : lock_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lock_not_taken(c.error), c.answer);
  }
}

// The claim of both answers together. Without a mutex the lock on the old
// file still claims, as it is what runs on other machines see; a lock that
// another run holds makes the claim busy whatever the mutex gave; with
// neither held nothing is claimed.
TEST(ClaimDecision, NoMutexStillClaimsByTheLockAndEitherBusyIsBusy) {
  struct claim_case {
    mutex_answer mutex;
    lock_answer lock;
    claim_result claim;
  };
  using m = mutex_answer;
  using l = lock_answer;
  using c = claim_result;
  const claim_case cases[] = {
      {m::owned, l::locked, c::claimed},   {m::owned, l::busy, c::busy},
      {m::owned, l::refused, c::claimed},  {m::owned, l::not_tried, c::claimed},
      {m::busy, l::locked, c::busy},       {m::busy, l::busy, c::busy},
      {m::busy, l::refused, c::busy},      {m::busy, l::not_tried, c::busy},
      {m::none, l::locked, c::claimed},    {m::none, l::busy, c::busy},
      {m::none, l::refused, c::unclaimed}, {m::none, l::not_tried, c::unclaimed},
  };
  for (const claim_case& k : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(k.mutex)) + ", " +
                 std::to_string(static_cast<int>(k.lock)));
    EXPECT_EQ(claim_of(k.mutex, k.lock), k.claim);
  }
}

}  // namespace
}  // namespace v3::platform
