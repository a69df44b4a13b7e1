#include "upgrade/console_window.h"

#include "upgrade/console.h"

namespace v3::console_window {

bool should_wait(const platform::console_facts& console_facts) {
  return console_facts.processes == 1 && console_facts.window_visible &&
         console_facts.input_is_console && console_facts.output_is_console;
}

void keep_open_until_key(console& out, const platform::console_facts& console_facts,
                         void (*wait)()) {
  if (!should_wait(console_facts)) return;
  // A line end first: a message would overwrite the progress line standing
  // last, and the window is kept open so that what the run left can be read.
  out.message("");
  out.message(prompt);
  out.flush();
  wait();
}

}  // namespace v3::console_window
