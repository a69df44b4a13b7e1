#include "tests/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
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

// A descriptor of this process, closed when the object goes.
class descriptor {
 public:
  descriptor() = default;
  explicit descriptor(int fd) : fd_(fd) {}
  ~descriptor() { reset(); }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are closed in the program under test: it is given
// copies of them as its standard streams, and the pipe ends nothing else.
bool make_pipe(descriptor& read_end, descriptor& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

// A pseudo-terminal in raw mode, both sides closed in the program under test
// (it is given a copy of `side` as its standard output).
bool make_terminal(descriptor& main, descriptor& side) {
  main.reset(posix_openpt(O_RDWR | O_NOCTTY));
  if (!main.valid() || fcntl(main.get(), F_SETFD, FD_CLOEXEC) != 0 || grantpt(main.get()) != 0 ||
      unlockpt(main.get()) != 0) {
    return false;
  }
  const char* side_name = ptsname(main.get());
  if (side_name == nullptr) return false;
  side.reset(open(side_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!side.valid()) return false;
  termios mode{};
  if (tcgetattr(side.get(), &mode) != 0) return false;
  cfmakeraw(&mode);  // no translation of line ends: the bytes arrive as written
  return tcsetattr(side.get(), TCSANOW, &mode) == 0;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// Every descriptor of the parent's that it has is closed on exec; the copies
// made here as standard streams are not.
[[noreturn]] void exec_child(const std::filesystem::path& folder, const run_options& options,
                             char* const* argv, int out_fd, int err_fd, int terminal_fd) {
  if (chdir(folder.c_str()) != 0) _exit(126);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0) _exit(126);
  if (terminal_fd >= 0) {
    setsid();
    if (dup2(terminal_fd, STDOUT_FILENO) < 0) _exit(126);
  } else if (dup2(out_fd, STDOUT_FILENO) < 0) {
    _exit(126);
  }
  if (dup2(err_fd, STDERR_FILENO) < 0) _exit(126);
  if (options.file_size_limit > 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execvp(argv[0], argv);
  _exit(127);
}

// Reads both streams until each is closed (or, for a terminal, until the
// child has gone and nothing more is there).
void collect(int out_fd, int err_fd, run_result& result) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        // A pseudo-terminal reports EIO once its other side has closed.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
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
  return run_command(program_command(), folder, options);
}

run_result run_command(std::vector<std::string> command, const std::filesystem::path& folder,
                       const run_options& options) {
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  run_result result;
  descriptor out_read;
  descriptor out_write;
  descriptor err_read;
  descriptor err_write;
  descriptor terminal_main;
  descriptor terminal_side;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return result;
  if (options.terminal && !make_terminal(terminal_main, terminal_side)) return result;

  const pid_t child = fork();
  if (child == 0) {
    exec_child(folder, options, argv.data(), out_write.get(), err_write.get(), terminal_side.get());
  }
  // The streams end once the child has closed its copies.
  out_write.reset();
  err_write.reset();
  terminal_side.reset();
  if (child < 0) return result;
  collect(options.terminal ? terminal_main.get() : out_read.get(), err_read.get(), result);
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return result;
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace v3::testing
