// A test tool of the Windows build: starts the v3upgrade.exe that stands
// beside it, in the current folder, the way a GUI program, a service or a
// scheduler can start it on Windows: with no standard handles at all.
//
//   v3upgrade_launcher MODE
//     null-handles     STARTF_USESTDHANDLES, every standard handle null
//     invalid-handles  STARTF_USESTDHANDLES, every standard handle
//                      INVALID_HANDLE_VALUE
//     detached         DETACHED_PROCESS (no console) and null standard handles
//
// It waits for the program at most a minute: a program that waits for a
// key, or for anything else, is ended then. Exit status: the program's; 2
// when it could not be started; 3 when it was still running.
//
// Under wine on a loaded machine, starting a process has been seen to fail
// with ERROR_INTERNAL_ERROR: the new process ended inside wine's start-up,
// before wine reported it started and so before any of the program ran
// (cmake/wine-run says why wine can end there). A start that failed is
// therefore tried again, a few times; nothing that the program does is
// retried.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD wait_limit_ms = 60 * 1000;
constexpr int start_attempts = 5;

struct mode {
  const char* name;
  HANDLE standard_handle;
  DWORD creation_flags;
};

const mode modes[] = {
    {"null-handles", nullptr, 0},
    {"invalid-handles", INVALID_HANDLE_VALUE, 0},
    {"detached", nullptr, DETACHED_PROCESS},
};

// The full name of v3upgrade.exe in this program's own folder.
std::string program_beside_this_one() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string name(path, length);
  const std::size_t slash = name.find_last_of("\\/");
  return name.substr(0, slash + 1) + "v3upgrade.exe";
}

}  // namespace

int main(int argc, char** argv) {
  const mode* chosen = nullptr;
  for (const mode& m : modes) {
    if (argc == 2 && std::strcmp(argv[1], m.name) == 0) chosen = &m;
  }
  if (chosen == nullptr) {
    std::fprintf(stderr, "usage: v3upgrade_launcher null-handles|invalid-handles|detached\n");
    return 2;
  }
  const std::string program = program_beside_this_one();
  std::string command_line = "\"" + program + "\"";

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = chosen->standard_handle;
  startup.hStdOutput = chosen->standard_handle;
  startup.hStdError = chosen->standard_handle;
  PROCESS_INFORMATION process{};
  bool started = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < start_attempts && !started; ++attempt) {
    if (attempt > 0) Sleep(200);
    started = CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                             chosen->creation_flags, nullptr, nullptr, &startup, &process) != 0;
    if (!started) error = GetLastError();
  }
  if (!started) {
    std::fprintf(stderr, "v3upgrade_launcher: cannot start %s (error %lu)\n", program.c_str(),
                 static_cast<unsigned long>(error));
    return 2;
  }
  (void)CloseHandle(process.hThread);
  int status = 3;
  if (WaitForSingleObject(process.hProcess, wait_limit_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    status =
        GetExitCodeProcess(process.hProcess, &exit_code) != 0 ? static_cast<int>(exit_code) : 2;
  } else {
    std::fprintf(stderr, "v3upgrade_launcher: the program was still running after %lu s\n",
                 static_cast<unsigned long>(wait_limit_ms / 1000));
    (void)TerminateProcess(process.hProcess, 3);
  }
  (void)CloseHandle(process.hProcess);
  return status;
}
