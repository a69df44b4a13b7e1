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
// The facts (gathered by own_console_facts, from the system):
//   - how many processes the console has, this one included (0: no console);
//   - whether the console's window is visible;
//   - whether standard input and standard output are that console.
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
//
// Calling sequence, once, after the last pass has handed over its output:
//   keep_open_until_key(run_console(), own_console_facts(), wait_for_key);
#pragma once

namespace v3 {

class console;

namespace console_window {

// What the system says about the console of this process.
struct facts {
  // Processes attached to the console, this one included; 0 when the
  // process has no console.
  unsigned processes = 0;
  // The console's window exists and is visible.
  bool window_visible = false;
  // Standard input, and standard output, are handles of that console.
  bool input_is_console = false;
  bool output_is_console = false;
};

// The line printed before waiting.
inline constexpr const char* prompt = "Press a key to close this window.";

// True when the program should print the prompt and wait for a key: the
// console is this process's alone, its window is visible, and standard
// input and output are the console.
bool should_wait(const facts& console_facts);

// The facts about this process's console, as the system reports them now.
// Where there is no console of that kind (any system but Windows) the
// process has none: all counts zero, all flags false.
facts own_console_facts();

// Waits until a key is pressed in the console; returns at once when the
// console cannot be read. Keys pressed before the call do not count, nor
// does a modifier or lock key alone (Shift, Ctrl, Alt, Windows, Caps Lock,
// ...); any other key does, Ctrl-C included, so that the program still ends
// with status 0. Only to be called when should_wait said so: on other systems
// it does nothing.
void wait_for_key();

// When should_wait(console_facts), ends the line that the run left last
// (so its final progress line stays in view), prints the prompt through
// `out` as a line below it, flushes, and then calls `wait`; otherwise prints
// nothing and does not call it.
void keep_open_until_key(console& out, const facts& console_facts, void (*wait)());

}  // namespace console_window
}  // namespace v3
