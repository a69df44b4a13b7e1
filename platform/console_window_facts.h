// What the system says about the console of this process, for the decision
// whether to keep the program's own console window open once the run is
// over (upgrade/console_window.h), and the wait for a key that follows it.
// Part of the platform layer.
#pragma once

namespace v3::platform {

// The facts about a process's console.
struct console_facts {
  // Processes attached to the console, this one included; 0 when the
  // process has no console.
  unsigned processes = 0;
  // The console's window exists and is visible.
  bool window_visible = false;
  // Standard input, and standard output, are handles of that console.
  bool input_is_console = false;
  bool output_is_console = false;
};

// The facts about this process's console, as the system reports them now.
// Where there is no console of that kind (any system but Windows) the
// process has none: all counts zero, all flags false.
console_facts own_console_facts();

// Waits until a key is pressed in the console; returns at once when the
// console cannot be read. Keys pressed before the call do not count, nor
// does a modifier or lock key alone (Shift, Ctrl, Alt, Windows, Caps Lock,
// ...); any other key does, Ctrl-C included, so that the program still ends
// with status 0. Only to be called when the facts say that the window is
// the program's own and is read and written: on other systems it does
// nothing.
void wait_for_key();

}  // namespace v3::platform
