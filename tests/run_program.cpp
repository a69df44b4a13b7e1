#include "tests/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>

namespace v3::testing {
namespace {

std::vector<std::string>& program_command() {
  static std::vector<std::string> command;
  return command;
}

bool& windows_build() {
  static bool windows = false;
  return windows;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const std::filesystem::path& folder, const run_options& options,
                             char* const* argv, int out_fd, int err_fd, int terminal_fd) {
  if (chdir(folder.c_str()) != 0) _exit(126);
  const int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) _exit(126);
  if (terminal_fd >= 0) {
    setsid();
    if (dup2(terminal_fd, STDOUT_FILENO) < 0) _exit(126);
  } else if (!options.output_device.empty()) {
    const int device_fd = open(options.output_device.c_str(), O_WRONLY);
    if (device_fd < 0 || dup2(device_fd, STDOUT_FILENO) < 0) _exit(126);
  } else if (dup2(out_fd, STDOUT_FILENO) < 0) {
    _exit(126);
  }
  if (dup2(err_fd, STDERR_FILENO) < 0) _exit(126);
  for (const int fd : options.closed_descriptors) close(fd);
  for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
  if (options.file_size_limit > 0) {
    // A Windows program knows no SIGXFSZ and cannot ignore it; under wine the
    // signal would end wine itself. Windows refuses such a write instead.
    if (windows_program()) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execvp(argv[0], argv);
  _exit(127);
}

constexpr auto time_limit = std::chrono::minutes(2);

// Reads both streams until each is closed (or, for a terminal, until the
// child has gone and nothing more is there), standard output up to
// `out_limit` bytes. Returns false when the time limit ran out first.
bool collect(int& out_fd, int err_fd, std::size_t out_limit, run_result& result) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      std::size_t wanted = sizeof buffer;
      if (i == 0) wanted = std::min(wanted, out_limit - result.out.size());
      const ssize_t got = read(fds[i].fd, buffer, wanted);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      }
      const bool enough = i == 0 && result.out.size() >= out_limit;
      if (enough || got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        // A pseudo-terminal reports EIO once its other side has closed. A
        // reader that has had enough closes its end, as `head` does.
        if (enough) {
          close(fds[i].fd);
          out_fd = -1;
        }
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  return true;
}

}  // namespace

void set_program_command(std::vector<std::string> command) {
  program_command() = std::move(command);
}

void set_windows_program(bool windows) {
  windows_build() = windows;
}

bool windows_program() {
  return windows_build();
}

run_result run_program(const std::filesystem::path& folder, const run_options& options) {
  std::vector<std::string> words = program_command();
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  run_result result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  int terminal_main = -1;
  int terminal_side = -1;
  if (options.terminal) {
    terminal_main = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_main < 0 || grantpt(terminal_main) != 0 || unlockpt(terminal_main) != 0)
      return result;
    terminal_side = open(ptsname(terminal_main), O_RDWR | O_NOCTTY);
    if (terminal_side < 0) return result;
    termios mode{};
    tcgetattr(terminal_side, &mode);
    cfmakeraw(&mode);  // no translation of line ends: the bytes arrive as written
    tcsetattr(terminal_side, TCSANOW, &mode);
  }

  if (options.nonblocking_output) {
    // The flag belongs to the pipe, which the program's standard output shares.
    fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK);
  }
  const pid_t child = fork();
  if (child == 0) exec_child(folder, options, argv.data(), out_pipe[1], err_pipe[1], terminal_side);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (terminal_side >= 0) close(terminal_side);
  if (child > 0) {
    if (options.before_reading) options.before_reading(child);
    int& out_fd = options.terminal ? terminal_main : out_pipe[0];
    if (!collect(out_fd, err_pipe[0], options.read_at_most, result)) {
      result.timed_out = true;
      kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exited = WIFEXITED(status);
    result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  close(err_pipe[0]);
  if (terminal_main >= 0) close(terminal_main);
  return result;
}

}  // namespace v3::testing
