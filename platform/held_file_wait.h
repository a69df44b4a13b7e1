// How long the program waits for a file that another program holds open for
// a moment. On Windows a virus scanner, the search indexer, or a sync or
// backup client opens a file that has just been written to read it, often
// without letting others remove it meanwhile; while it does, the file can be
// neither moved nor removed, and a file opened without sharing reads cannot
// be read. Such a hold is over in well under a second as a rule, and a sync
// client's upload of a file of this size in a second or two, so a call that
// meets one is tried again for a few seconds before the pass gives up.
//
// Used by the Windows platform layer for these holds. An old file that
// another program has open for writing is waited for as long where the
// system lets that be seen (platform::open_old_file: on Windows, and on
// Linux where a read lease can be had): a save under way is over in well
// under a second, while an application left open keeps its file for good.
// So is, on Linux, an old file whose open another program's lease refuses
// until that program lets go, as a file server does within milliseconds
// when asked.
#pragma once

#include <algorithm>
#include <chrono>

namespace v3::platform {

// The longest a call is tried again: past a sync client's usual hold, short
// enough that a person at the console sees a pause, not a hang.
inline constexpr std::chrono::milliseconds held_file_wait{4000};
// The pauses between tries double from the first to the longest, so that a
// brief hold costs little and a long one is seen to end soon after it does.
inline constexpr std::chrono::milliseconds held_file_first_pause{1};
inline constexpr std::chrono::milliseconds held_file_longest_pause{250};

enum class try_result {
  done,  // succeeded, or failed in a way that waiting does not mend
  held,  // failed because another program holds the file for now
};

// Calls `try_once` until it is done, pausing between tries, for as long as
// held_file_wait since the first try; the last try always follows the last
// pause. Returns true when the last try was done, false when the file was
// still held.
//
// REQUIRES: `clock.now()` returns a steady time point and `clock.pause(d)`
// waits for the duration d (a std::chrono::milliseconds).
template <typename TryOnce, typename Clock>
bool try_while_held(TryOnce try_once, Clock& clock) {
  const auto start = clock.now();
  std::chrono::milliseconds pause = held_file_first_pause;
  while (try_once() == try_result::held) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start);
    if (waited >= held_file_wait) return false;
    clock.pause(std::min(pause, held_file_wait - waited));
    pause = std::min(2 * pause, held_file_longest_pause);
  }
  return true;
}

}  // namespace v3::platform
