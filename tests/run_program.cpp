#include "tests/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/interrupting_signals.h"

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
  descriptor(descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  descriptor& operator=(descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A new folder under the system's temporary folder that anyone may write
// in, removed with all it holds when the object goes; or, when not `wanted`,
// nothing.
struct scratch_folder {
  explicit scratch_folder(bool wanted) {
    if (!wanted) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "v3upgrade-run-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    path = pattern;
    (void)chmod(path.c_str(), 01777);
  }
  ~scratch_folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  std::string path;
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

// Gives the child the mask, groups and user of `options`, those that are
// set; false when the system refuses one. Async-signal-safe.
bool take_mask_and_user(const run_options& options, const gid_t* groups) {
  if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
  if (options.gid >= 0 && (setgroups(options.groups.size(), groups) != 0 ||
                           setgid(static_cast<gid_t>(options.gid)) != 0)) {
    return false;
  }
  return options.uid < 0 || setuid(static_cast<uid_t>(options.uid)) == 0;
}

// How long a run of the program may last, from its start to its end; also
// the processor time it and what it starts may each use, so that even a
// program that this process can no longer end (its runner was killed) stops
// spinning in the end.
constexpr auto time_limit = std::chrono::minutes(2);

// Makes the child the leader of a process group of its own, which the
// runner ends, with whatever the program started in it, once the run is
// over or its deadline has passed; and ends it when the runner itself is
// gone. False when that cannot be had. Async-signal-safe.
bool join_own_group(pid_t runner, bool terminal) {
  if (terminal ? setsid() < 0 : setpgid(0, 0) != 0) return false;
#if defined(__linux__)
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != runner) return false;
#else
  (void)runner;
#endif
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
  const rlimit cpu{static_cast<rlim_t>(seconds), static_cast<rlim_t>(seconds)};
  return setrlimit(RLIMIT_CPU, &cpu) == 0;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
// Standard input is `in_fd`, or the null device when it is -1.
// Every descriptor of the parent's that it has is closed on exec; the copies
// made here as standard streams are not.
[[noreturn]] void exec_child(const std::filesystem::path& folder, const run_options& options,
                             char* const* argv, char* const* envp, const gid_t* groups, int in_fd,
                             int out_fd, int err_fd, int terminal_fd, pid_t runner) {
  // Into the folder first: a user it is made for may have no right to
  // search it.
  if (chdir(folder.c_str()) != 0) _exit(126);
  if (!take_mask_and_user(options, groups)) _exit(126);
  // After the change of user, which would clear the signal on the runner's end.
  if (!join_own_group(runner, terminal_fd >= 0)) _exit(126);
  const int input_fd = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input_fd < 0 || dup2(input_fd, STDIN_FILENO) < 0) _exit(126);
  if (terminal_fd >= 0) {
    if (dup2(terminal_fd, STDOUT_FILENO) < 0) _exit(126);
  } else if (!options.output_device.empty()) {
    const int device_fd = open(options.output_device.c_str(), O_WRONLY | O_CLOEXEC);
    if (device_fd < 0 || dup2(device_fd, STDOUT_FILENO) < 0) _exit(126);
  } else if (dup2(out_fd, STDOUT_FILENO) < 0) {
    _exit(126);
  }
  if (dup2(err_fd, STDERR_FILENO) < 0) _exit(126);
  for (const int fd : options.closed_descriptors) close(fd);
  // The program starts with the signals it handles at their defaults and
  // unblocked, however the tests themselves were started (a shell starts a
  // background job with SIGINT and SIGQUIT ignored, nohup ignores SIGHUP).
  for (const int signal_number : platform::interrupting_signals) signal(signal_number, SIG_DFL);
  for (const int signal_number : {SIGPIPE, SIGXFSZ}) signal(signal_number, SIG_DFL);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal_number : options.blocked_signals) sigaddset(&blocked, signal_number);
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  for (const int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
  if (options.file_size_limit > 0) {
    // A Windows program knows no SIGXFSZ and cannot ignore it; under wine the
    // signal would end wine itself. Windows refuses such a write instead.
    if (windows_program()) signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                       static_cast<rlim_t>(options.file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execvpe(argv[0], argv, envp);
  _exit(127);
}

// Reads what `fd` has into `sink`, up to `limit` bytes in all. Returns false
// once the stream is done: closed, failed, or read up to its limit. A
// pseudo-terminal reports EIO once its other side has closed.
bool read_some(int fd, std::string& sink, std::size_t limit) {
  char buffer[65536];
  const std::size_t wanted = std::min(sizeof buffer, limit - sink.size());
  const ssize_t got = read(fd, buffer, wanted);
  if (got > 0) sink.append(buffer, static_cast<std::size_t>(got));
  if (sink.size() >= limit) return false;
  return got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
}

// Reads both streams until each is done (or, for a terminal, until the
// child has gone and nothing more is there), standard output up to
// `out_limit` bytes; a reader that has had enough closes its end, as `head`
// does. Returns false when the deadline passed first.
bool collect(descriptor& out, const descriptor& err, std::size_t out_limit,
             std::chrono::steady_clock::time_point deadline, run_result& result) {
  constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* const sinks[2] = {&result.out, &result.err};
  const std::size_t limits[2] = {out_limit, unlimited};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      if (!read_some(fds[i].fd, *sinks[i], limits[i])) fds[i].fd = -1;
    }
    if (fds[0].fd < 0) out.reset();
  }
  return true;
}

void wait_for_exit(pid_t child, run_result& result) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return;
  result.exited = WIFEXITED(status);
  result.exit_status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Waits until `child` has exited or `deadline` has passed, then ends what
// is left of its process group (the child itself, if it still runs, and
// whatever it started) and collects its status. The exited child is looked
// at without being collected, so that its group's number cannot pass to
// another process meanwhile. A child still running at the deadline has
// timed out.
void end_child(pid_t child, std::chrono::steady_clock::time_point deadline, run_result& result) {
  auto pause = std::chrono::microseconds(100);
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
        errno != EINTR) {
      break;
    }
    if (info.si_pid == child) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
  kill(-child, SIGKILL);
  wait_for_exit(child, result);
}

}  // namespace

void set_program_command(std::vector<std::string> command) {
  program_command() = std::move(command);
}

const std::vector<std::string>& program_words() {
  return program_command();
}

void set_windows_program(bool windows) {
  windows_build() = windows;
}

bool windows_program() {
  return windows_build();
}

std::vector<std::string> windows_tool_command(const std::string& tool,
                                              const std::vector<std::string>& arguments) {
  std::vector<std::string> command = program_command();
  command.back() = (std::filesystem::path(command.back()).parent_path() / tool).string();
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string why_no_terminal() {
  descriptor main;
  descriptor side;
  if (make_terminal(main, side)) return {};
  const int error = errno;
  return std::string("no pseudo-terminal can be had here (") + std::strerror(error) +
         "): the system has no /dev/ptmx, or no devpts mounted on /dev/pts";
}

run_result run_program(const std::filesystem::path& folder, const run_options& options) {
  std::vector<std::string> program = program_command();
  // Another user may not reach the program where it was built (in a home
  // folder of mode 0700, say): it runs a copy, in a folder anyone can reach.
  const scratch_folder program_copy(options.uid >= 0);
  if (!program_copy.path.empty() && !program.empty()) {
    const std::filesystem::path copy =
        std::filesystem::path(program_copy.path) / std::filesystem::path(program.back()).filename();
    std::error_code error;
    if (std::filesystem::copy_file(program.back(), copy, error)) program.back() = copy.string();
  }
  std::vector<std::string> command = options.run_under;
  command.insert(command.end(), program.begin(), program.end());
  return run_command(std::move(command), folder, options);
}

namespace {

// A child started by start_child: its process id, and this side of its
// output streams (of the terminal, when it has one as standard output).
struct started_child {
  pid_t pid = -1;
  descriptor out;  // standard output, or the terminal's main side
  descriptor err;
};

// Starts `command` as run_command describes, with standard input from
// `input` when it is valid (else the null device). `input` is this side's
// copy of the read end, which is closed here once the child has its own.
started_child start_child(std::vector<std::string> command, const std::filesystem::path& folder,
                          const run_options& options, const scratch_folder& coverage_data,
                          descriptor& input) {
  command.insert(command.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A coverage build run as another user may not write its data beside
  // itself, and libgcov would say so on the error stream: it writes it
  // under a scratch folder of its own instead, removed after the run.
  std::string coverage_prefix = "GCOV_PREFIX=" + coverage_data.path;
  std::vector<char*> envp;
  for (char** variable = environ; *variable != nullptr; ++variable) envp.push_back(*variable);
  if (options.uid >= 0) envp.push_back(coverage_prefix.data());
  envp.push_back(nullptr);
  const std::vector<gid_t> groups(options.groups.begin(), options.groups.end());

  started_child child;
  descriptor out_write;
  descriptor err_write;
  descriptor terminal_side;
  if (!make_pipe(child.out, out_write) || !make_pipe(child.err, err_write)) return child;
  if (options.terminal && !make_terminal(child.out, terminal_side)) return child;
  if (options.nonblocking_output) {
    // The flag belongs to the pipe, which the program's standard output shares.
    fcntl(out_write.get(), F_SETFL, fcntl(out_write.get(), F_GETFL) | O_NONBLOCK);
  }

  const pid_t runner = getpid();
  child.pid = fork();
  if (child.pid == 0) {
    exec_child(folder, options, argv.data(), envp.data(), groups.data(), input.get(),
               out_write.get(), err_write.get(), terminal_side.get(), runner);
  }
  // Here too, so that the group stands before anything ends it; the child
  // may have done it already, or be running the program.
  if (child.pid > 0 && !options.terminal) (void)setpgid(child.pid, child.pid);
  input.reset();
  return child;
}

}  // namespace

run_result run_command(std::vector<std::string> command, const std::filesystem::path& folder,
                       const run_options& options) {
  const scratch_folder coverage_data(options.uid >= 0);
  descriptor no_input;
  run_result result;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  started_child child = start_child(std::move(command), folder, options, coverage_data, no_input);
  if (child.pid < 0) return result;
  if (options.before_reading) options.before_reading(child.pid);
  if (!collect(child.out, child.err, options.read_at_most, deadline, result)) {
    result.timed_out = true;
  }
  end_child(child.pid, result.timed_out ? std::chrono::steady_clock::now() : deadline, result);
  return result;
}

struct background_command::child : started_child {
  descriptor input;  // the write end of the command's standard input
};

background_command::background_command(std::vector<std::string> command,
                                       const std::filesystem::path& folder)
    : child_(std::make_unique<child>()) {
  descriptor input_read;
  if (!make_pipe(input_read, child_->input)) return;
  static_cast<started_child&>(*child_) =
      start_child(std::move(command), folder, {}, scratch_folder(false), input_read);
}

background_command::~background_command() {
  if (child_->pid <= 0) return;
  run_result ignored;
  end_child(child_->pid, std::chrono::steady_clock::now(), ignored);
}

bool background_command::wait_for_output(const std::string& text) {
  if (child_->pid <= 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (out_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{child_->out.get(), POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    if (ready.revents != 0 && !read_some(child_->out.get(), out_, std::string::npos)) {
      return out_.find(text) != std::string::npos;
    }
  }
  return true;
}

int background_command::pid() const {
  return child_->pid;
}

run_result background_command::finish() {
  run_result result;
  if (child_->pid <= 0) return result;
  child_->input.reset();
  result.out = std::move(out_);
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  if (!collect(child_->out, child_->err, std::numeric_limits<std::size_t>::max(), deadline,
               result)) {
    result.timed_out = true;
  }
  end_child(child_->pid, result.timed_out ? std::chrono::steady_clock::now() : deadline, result);
  child_->pid = -1;
  return result;
}

}  // namespace v3::testing
