// A test tool of the Windows build: holds a file open for a while, as a
// virus scanner, the search indexer, or a sync or backup client holds a file
// that has just been written: open, and not shared for deletion, so that
// while it is held nobody can move the file or remove it. Or, with ACCESS
// read-write, as the application that owns the file holds it open to write;
// with ACCESS delete, as a program holds it that is about to move or remove
// it, neither reading it nor writing it.
//
//   v3upgrade_holder NAME SHARING FROM HOLD [ACCESS]
//     NAME     the file, in the current folder; waited for until it appears
//     SHARING  what others may do with the file while it is held:
//                read-write         read and write it (a scanner's way)
//                read-write-delete  that, and remove it; a removed file's
//                                   name stays until the hold ends
//                write              write it, but not open it for reading
//                none               nothing: an exclusive open, tried once,
//                                   which fails at once while any other
//                                   handle has the file open
//     FROM     when the hold's time starts:
//                opened  once the file is open
//                closed  once no other program has it open for writing any
//                        more: a program that wrote the file is done with it
//                        and now wants to move it
//                after:OTHER  once the file OTHER has appeared
//     HOLD     how long the file is held, in milliseconds; or "input": until
//              standard input ends
//     ACCESS   read (the default: a scanner's way), read-write or delete
//
// Prints "held" once the file is open, "closed" once its writer let it go
// (FROM closed) and "released" once it has been closed. Exit status 0; 1 when the name did not
// appear, or the file did not open or was not let go by its writer, within a minute; 2 for wrong
// arguments.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr ULONGLONG wait_limit_ms = 60 * 1000;

void say(const char* line) {
  std::fputs(line, stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

int fail(const char* why, const char* name) {
  std::fprintf(stderr, "v3upgrade_holder: %s: %s (error %lu)\n", name, why, GetLastError());
  return 1;
}

// fail, once `held` has been let go.
int fail_holding(HANDLE held, const char* why, const char* name) {
  const DWORD error = GetLastError();
  CloseHandle(held);
  SetLastError(error);
  return fail(why, name);
}

// Tries `attempt` every millisecond until it holds, for at most a minute.
template <typename Attempt>
bool within_a_minute(Attempt attempt) {
  const ULONGLONG start = GetTickCount64();
  while (!attempt()) {
    if (GetTickCount64() - start > wait_limit_ms) return false;
    Sleep(1);
  }
  return true;
}

// True when no other handle has `name` open for writing: an open for writing
// that lets everyone do everything is then refused by nobody's sharing. It
// is closed at once, so it holds nothing back.
bool nobody_writes(const char* name) {
  const HANDLE probe =
      CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  CloseHandle(probe);
  return true;
}

void wait_for_end_of_input() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fputs(
        "usage: v3upgrade_holder NAME read-write|read-write-delete|write|none "
        "opened|closed|after:OTHER MILLISECONDS|input [read|read-write|delete]\n",
        stderr);
    return 2;
  }
  const char* name = argv[1];
  const std::string sharing = argv[2];
  const std::string from = argv[3];
  const std::string hold = argv[4];
  const std::string access = argc == 6 ? argv[5] : "read";
  DWORD share = 0;
  const bool exclusive = sharing == "none";
  if (sharing == "read-write") {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  } else if (sharing == "read-write-delete") {
    share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  } else if (sharing == "write") {
    share = FILE_SHARE_WRITE;
  }
  const bool until_input_ends = hold == "input";
  char* end = nullptr;
  const unsigned long hold_ms = until_input_ends ? 0 : std::strtoul(hold.c_str(), &end, 10);
  const std::string after_prefix = "after:";
  const bool after_other = from.rfind(after_prefix, 0) == 0 && from.size() > after_prefix.size();
  const std::string other = after_other ? from.substr(after_prefix.size()) : std::string();
  const DWORD wanted = access == "read"         ? GENERIC_READ
                       : access == "read-write" ? GENERIC_READ | GENERIC_WRITE
                       : access == "delete"     ? DELETE
                                                : 0;
  if ((share == 0 && !exclusive) || wanted == 0 ||
      (from != "opened" && from != "closed" && !after_other) ||
      (!until_input_ends && (hold.empty() || *end != '\0'))) {
    std::fputs("v3upgrade_holder: wrong arguments\n", stderr);
    return 2;
  }

  // Opened for reading only, as a scanner opens it (unless ACCESS says
  // otherwise). A file still being written by a program that shares it for
  // reading alone cannot be opened for reading with anything less than
  // sharing writes too.
  HANDLE held = INVALID_HANDLE_VALUE;
  const auto open_it = [&] {
    held = CreateFileA(name, wanted, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return held != INVALID_HANDLE_VALUE;
  };
  if (exclusive ? !open_it() : !within_a_minute(open_it)) {
    return fail("did not appear or did not open", name);
  }
  say("held");
  if (from == "closed") {
    if (!within_a_minute([&] { return nobody_writes(name); })) {
      return fail_holding(held, "its writer did not let it go", name);
    }
    say("closed");
  } else if (after_other) {
    if (!within_a_minute(
            [&] { return GetFileAttributesA(other.c_str()) != INVALID_FILE_ATTRIBUTES; })) {
      return fail_holding(held, "the other file did not appear", other.c_str());
    }
  }
  if (until_input_ends) {
    wait_for_end_of_input();
  } else {
    Sleep(hold_ms);
  }
  CloseHandle(held);
  say("released");
  return 0;
}
