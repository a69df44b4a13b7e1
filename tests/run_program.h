// Runs the program under test in a folder and captures what it prints.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace v3::testing {

struct run_options {
  std::vector<std::string> arguments;
  // When positive, the largest file the program may write (RLIMIT_FSIZE);
  // a larger write fails with an error instead of stopping the program.
  long long file_size_limit = 0;
  // Standard output is a terminal (a pseudo-terminal in raw mode) rather than a pipe.
  bool terminal = false;
};

struct run_result {
  bool exited = false;  // false when the program was ended by a signal or could not run
  int exit_status = -1;
  std::string out;
  std::string err;
};

// The command that runs the program: its first word is the program or an
// emulator, the rest are given before the run's own arguments.
void set_program_command(std::vector<std::string> command);

// Whether the program under test is the Windows build, run under wine: its
// message lines end in CR LF, and what the tests make of POSIX-only things
// (symbolic links, pseudo-terminals, a folder opened as a file) differs.
void set_windows_program(bool windows);
bool windows_program();

// Runs the program with `folder` as its current folder and standard input
// from the null device.
run_result run_program(const std::filesystem::path& folder, const run_options& options = {});

// Runs `command` (a program, looked up in the PATH, and its arguments) as
// run_program runs the program. It inherits no descriptor of this process:
// it has its standard streams, made for the run, and nothing else.
run_result run_command(std::vector<std::string> command, const std::filesystem::path& folder,
                       const run_options& options = {});

}  // namespace v3::testing
