#include "platform/held_file_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace v3::platform {
namespace {

using std::chrono::milliseconds;

// The figures the man page gives for the wait, written out here rather than
// taken from the constants, so that a changed constant fails these tests.
constexpr milliseconds documented_first_pause{1};
constexpr milliseconds documented_longest_pause{250};
constexpr milliseconds documented_wait{4000};

// A clock that moves only when the code under test pauses, or when a try
// says how long it took; it keeps what happened, in order.
struct fake_clock {
  using time_point = std::chrono::time_point<std::chrono::steady_clock, milliseconds>;
  time_point now() const { return time_point(elapsed); }
  void pause(milliseconds d) {
    pauses.push_back(d);
    elapsed += d;
  }
  milliseconds elapsed{0};
  std::vector<milliseconds> pauses;
};

struct outcome {
  bool done = false;
  int tries = 0;
  milliseconds last_try{0};  // when the last try began
};

// Tries until `release` (never, when empty): before then every try is held.
// Each try takes `try_takes`.
outcome wait_for_release(fake_clock& clock, std::optional<milliseconds> release,
                         milliseconds try_takes = milliseconds(0)) {
  outcome seen;
  seen.done = try_while_held(
      [&] {
        ++seen.tries;
        seen.last_try = clock.elapsed;
        const bool held = !release || clock.elapsed < *release;
        clock.elapsed += try_takes;
        return held ? try_result::held : try_result::done;
      },
      clock);
  return seen;
}

TEST(HeldFileWait, HoldThatEndsWithinTheWaitIsWaitedFor) {
  struct wait_case {
    milliseconds release;
    int tries;
    std::vector<milliseconds> pauses;
  };
  const wait_case cases[] = {
      {milliseconds(0), 1, {}},
      {milliseconds(1), 2, {milliseconds(1)}},
      {milliseconds(4), 4, {milliseconds(1), milliseconds(2), milliseconds(4)}},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.release.count());
    fake_clock clock;
    const outcome seen = wait_for_release(clock, c.release);
    EXPECT_TRUE(seen.done);
    EXPECT_EQ(seen.tries, c.tries);
    EXPECT_EQ(clock.pauses, c.pauses);
  }
}

// A hold that ends late in the wait is seen to end within a quarter of a
// second.
TEST(HeldFileWait, LateEndOfAHoldIsSeenSoon) {
  for (const milliseconds release :
       {milliseconds(1000), milliseconds(2000), milliseconds(3000), documented_wait}) {
    SCOPED_TRACE(release.count());
    fake_clock clock;
    const outcome seen = wait_for_release(clock, release);
    EXPECT_TRUE(seen.done);
    EXPECT_GE(seen.last_try, release);
    EXPECT_LE(seen.last_try, release + documented_longest_pause);
  }
}

// A hold that outlasts the wait: the pauses grow from 1 ms to a quarter of a
// second and stay there, they add up to the whole 4 seconds, and a last try
// follows the last.
TEST(HeldFileWait, HoldThatOutlastsTheWaitEndsWithATryAfterTheWait) {
  fake_clock clock;
  const outcome seen = wait_for_release(clock, std::nullopt);
  EXPECT_FALSE(seen.done);
  ASSERT_FALSE(clock.pauses.empty());
  EXPECT_EQ(seen.tries, static_cast<int>(clock.pauses.size()) + 1);
  EXPECT_EQ(seen.last_try, documented_wait);
  EXPECT_EQ(clock.elapsed, documented_wait);
  EXPECT_EQ(clock.pauses.front(), documented_first_pause);
  for (std::size_t i = 1; i + 1 < clock.pauses.size(); ++i) {
    EXPECT_EQ(clock.pauses[i], std::min(2 * clock.pauses[i - 1], documented_longest_pause)) << i;
  }
  EXPECT_EQ(*std::max_element(clock.pauses.begin(), clock.pauses.end()), documented_longest_pause);
  EXPECT_LE(clock.pauses.back(), documented_longest_pause);
}

// Tries that are slow themselves (a folder on a network) count against the
// wait too: it ends once the time has passed, whatever the pauses add up to.
TEST(HeldFileWait, SlowTriesCountAgainstTheWait) {
  fake_clock clock;
  const outcome seen = wait_for_release(clock, std::nullopt, milliseconds(1500));
  EXPECT_FALSE(seen.done);
  EXPECT_EQ(seen.tries, 3);
  EXPECT_EQ(clock.pauses, (std::vector<milliseconds>{milliseconds(1), milliseconds(2)}));
}

}  // namespace
}  // namespace v3::platform
