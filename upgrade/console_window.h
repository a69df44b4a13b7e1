// Keeping the program's own console window open once the run is over.
//
// On Windows a program started from Explorer (a double-click in its folder)
// gets a console window of its own, and that window closes the moment the
// program ends: what the run printed would be gone before anyone read it.
// So, after the run, the program looks at its console and, when the window
// is its own and someone can answer it, prints one more line,
// "Press a key to close this window.", below all that the run printed, and
// waits for a key.
//
// The facts are platform::console_facts, which platform::own_console_facts
// gathers from the system (platform/console_window_facts.h).
//
// The decision (should_wait, from the facts alone): wait only when the
// console has no other process, its window is visible, and both standard
// input and standard output are the console. Anything else behaves as if
// the window were not there, with nothing extra printed: a command prompt
// (the prompt's shell shares the console), a pipe or a file on either
// stream, a run by a script or by the tests, and a scheduled task with a
// hidden window, which must never be left waiting for a key nobody can press.
// On systems other than Windows there is never a console of the program's
// own, so nothing is ever printed there.
#pragma once

#include "platform/console_window_facts.h"

namespace v3 {

class console;

namespace console_window {

// The line printed before waiting.
inline constexpr const char* prompt = "Press a key to close this window.";

// True when the program should print the prompt and wait for a key, as the
// decision above says.
bool should_wait(const platform::console_facts& console_facts);

// Called once, after the last pass has handed over its output. When
// should_wait(console_facts), ends the line that the run left last (so its
// final progress line stays in view), prints the prompt through `out` as a
// line below it, flushes, and then calls `wait`; otherwise prints nothing
// and does not call it.
void keep_open_until_key(console& out, const platform::console_facts& console_facts,
                         void (*wait)());

}  // namespace console_window
}  // namespace v3
