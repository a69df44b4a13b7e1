// Runs the program under test in a folder and captures what it prints.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace v3::testing {

struct run_options {
  std::vector<std::string> arguments;
  // A command that runs the program (a tracer, say): run_program puts its
  // words before the program's command.
  std::vector<std::string> run_under;
  // When positive, the largest file the program may write (RLIMIT_FSIZE);
  // a larger write fails with an error instead of stopping the program.
  long long file_size_limit = 0;
  // Standard output is a terminal (a pseudo-terminal in raw mode) rather than a pipe.
  bool terminal = false;
  // Standard output is this device (e.g. "/dev/full") rather than a pipe.
  std::string output_device;
  // Standard output is a pipe set to non-blocking mode.
  bool nonblocking_output = false;
  // The reader closes its end of the pipe after this many bytes.
  std::size_t read_at_most = std::numeric_limits<std::size_t>::max();
  // Standard descriptors (0, 1, 2) that the program starts with closed.
  std::vector<int> closed_descriptors;
  // Signals that the program starts with ignored, as nohup leaves SIGHUP.
  std::vector<int> ignored_signals;
  // Signals that the program starts with blocked (its signal mask).
  std::vector<int> blocked_signals;
  // When set (not -1), the file mode creation mask the program starts with.
  int umask = -1;
  // When set (not -1), the program runs as this numeric user and group, with
  // `groups` as its only supplementary groups. Needs root. The coverage data
  // of such a run (of a coverage build) is not kept.
  long long uid = -1;
  long long gid = -1;
  std::vector<unsigned> groups;
  // Called with the program's process id once it has started, before any of
  // its output is read: a program that prints enough waits on the full pipe.
  std::function<void(int pid)> before_reading;
};

struct run_result {
  bool exited = false;  // false when the program was ended by a signal or could not run
  int exit_status = -1;
  int signal = 0;          // the signal that ended the program, if one did
  bool timed_out = false;  // the program ran for too long and was killed
  std::string out;
  std::string err;
};

// The command that runs the program: its first word is the program or an
// emulator, the rest are given before the run's own arguments.
void set_program_command(std::vector<std::string> command);
// The words of that command, as set.
const std::vector<std::string>& program_words();

// Whether the program under test is the Windows build, run under wine: its
// message lines end in CR LF, and what the tests make of POSIX-only things
// (symbolic links, pseudo-terminals, a folder opened as a file) differs.
void set_windows_program(bool windows);
bool windows_program();

// For the Windows build: the command that runs one of its test tools, the
// program `tool` that stands beside the program under test (such as
// "v3upgrade_launcher.exe", tests/launch_without_handles.cpp), with
// `arguments`.
std::vector<std::string> windows_tool_command(const std::string& tool,
                                              const std::vector<std::string>& arguments);

// Why a run with `terminal` set cannot be made on this system (no
// pseudo-terminal can be had), or empty when it can. A test that needs a
// terminal skips with this reason.
std::string why_no_terminal();

// Runs the program with `folder` as its current folder and standard input
// from the null device. The program runs as a process group of its own,
// which is ended whole, with whatever the program started in it, when the
// run is over and when two minutes have passed (the run has then timed
// out). It also ends when this process does, however that ends, and may
// use two minutes of processor time at most: no program outlives its test.
// A run as another user (`uid`) runs a copy of the program, made for it in a
// folder that every user can reach.
run_result run_program(const std::filesystem::path& folder, const run_options& options = {});

// Runs `command` (a program, looked up in the PATH, and its arguments) as
// run_program runs the program. It inherits no descriptor of this process:
// it has its standard streams, made for the run, and nothing else.
run_result run_command(std::vector<std::string> command, const std::filesystem::path& folder,
                       const run_options& options = {});

// A command that runs beside the test, started as run_command starts one
// but with standard input from a pipe that this object holds open, while the
// test goes on. It is ended, with its process group, when the object goes.
class background_command {
 public:
  background_command(std::vector<std::string> command, const std::filesystem::path& folder);
  ~background_command();
  background_command(const background_command&) = delete;
  background_command& operator=(const background_command&) = delete;

  // Reads the command's standard output until it holds `text`, for at most
  // a minute. False when it ended, or the minute passed, first.
  bool wait_for_output(const std::string& text);

  // The command's process id (-1 when it could not be started).
  int pid() const;

  // Ends the command's standard input, then collects the rest of its output
  // and waits for it to exit, for at most two minutes. The output returned
  // is all of it, what wait_for_output read included.
  run_result finish();

 private:
  struct child;
  std::unique_ptr<child> child_;
  std::string out_;
};

}  // namespace v3::testing
