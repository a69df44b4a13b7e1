#include "upgrade/upgrade_run.h"

#include <cstddef>

#include "platform/process.h"
#include "upgrade/console.h"
#include "upgrade/console_window.h"
#include "upgrade/pass_tables.h"
#include "upgrade/upgrade_pass.h"

namespace v3 {
namespace {

// The console's buffer when standard output is not a terminal: the smallest
// size that was as fast as any larger one (doc/performance.md).
char console_buffer[std::size_t{1} << 16];

console& run_console() {
  static console out(platform::standard_output, platform::is_terminal(platform::standard_output),
                     console_buffer, sizeof console_buffer);
  return out;
}

}  // namespace

void upgrade_teams() {
  run_upgrade_pass(team_pass, run_console());
  run_console().flush();
}

void upgrade_players() {
  run_upgrade_pass(player_pass, run_console());
  run_console().flush();
}

void upgrade_run() {
  platform::prepare_process();
  upgrade_teams();
  upgrade_players();
  console_window::keep_open_until_key(run_console(), platform::own_console_facts(),
                                      platform::wait_for_key);
}

}  // namespace v3
