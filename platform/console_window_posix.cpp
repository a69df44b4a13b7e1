// Keeping the console window open, on systems other than Windows: a program
// never has a console window of its own there, so there is nothing to do.
#include "platform/console_window_facts.h"

namespace v3::platform {

console_facts own_console_facts() {
  return {};
}

// Never called: the facts above never ask for a wait.
void wait_for_key() {}  // GCOVR_EXCL_LINE

}  // namespace v3::platform
