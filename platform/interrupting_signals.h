// The signals that interrupt a run on POSIX systems: each first removes the
// file being written, then ends the program as that signal would
// (platform::prepare_process). POSIX only.
#pragma once

#include <csignal>

namespace v3::platform {

inline constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

}  // namespace v3::platform
