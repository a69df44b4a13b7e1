// Keeping the console window open, on systems other than Windows: a program
// never has a console window of its own there, so there is nothing to do.
#include "upgrade/console_window.h"

namespace v3::console_window {

facts own_console_facts() {
  return {};
}

// Never called: should_wait is false for the facts above.
void wait_for_key() {}  // GCOVR_EXCL_LINE

}  // namespace v3::console_window
