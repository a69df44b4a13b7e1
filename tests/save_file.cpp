// A test tool of the Windows build: saves a new version of a file the ways
// that Windows applications do, putting a file already written beside it
// in its place, and says how each step went. An application that checks its
// calls stops at the first that fails, leaving what it had not done yet.
//
//   v3upgrade_saver WAY NAME NEW BACKUP
//     WAY     how the file NAME is replaced by the file NEW (all in the
//             current folder):
//               remove-rename  the C library's way, as rename() never
//                              replaces: remove(NAME), rename(NEW, NAME)
//               delete-move    the same in Windows calls: DeleteFile(NAME),
//                              MoveFile(NEW, NAME)
//               replace-move   MoveFileEx(NEW, NAME) replacing what is
//                              there, in one step
//               move-aside     MoveFileEx(NAME, BACKUP), then
//                              MoveFileEx(NEW, NAME): the old version is kept
//               replace        ReplaceFile(NAME, NEW, BACKUP): the same in
//                              one call
//     BACKUP  where move-aside and replace keep the old version
//
// Prints one line per step made, "STEP: done" or "STEP: error N" (the
// Windows error), then "saved" or "not saved". Exit status 0 whether or not
// the save went through; 2 for wrong arguments.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

struct file_names {
  const char* name;
  const char* replacement;
  const char* backup;
};

// One call of a save; false when it failed, with the Windows error left as
// the last error (the C library's calls leave it too).
struct save_step {
  const char* what;
  bool (*make)(const file_names&);
};

struct save_way {
  const char* way;
  save_step steps[2];
};

const save_way ways[] = {
    {"remove-rename",
     {{"remove", [](const file_names& f) { return std::remove(f.name) == 0; }},
      {"rename", [](const file_names& f) { return std::rename(f.replacement, f.name) == 0; }}}},
    {"delete-move",
     {{"DeleteFile", [](const file_names& f) { return DeleteFileA(f.name) != 0; }},
      {"MoveFile", [](const file_names& f) { return MoveFileA(f.replacement, f.name) != 0; }}}},
    {"replace-move",
     {{"MoveFileEx replacing",
       [](const file_names& f) {
         return MoveFileExA(f.replacement, f.name, MOVEFILE_REPLACE_EXISTING) != 0;
       }},
      {nullptr, nullptr}}},
    {"move-aside",
     {{"MoveFileEx aside",
       [](const file_names& f) { return MoveFileExA(f.name, f.backup, 0) != 0; }},
      {"MoveFileEx in",
       [](const file_names& f) { return MoveFileExA(f.replacement, f.name, 0) != 0; }}}},
    {"replace",
     {{"ReplaceFile",
       [](const file_names& f) {
         return ReplaceFileA(f.name, f.replacement, f.backup, 0, nullptr, nullptr) != 0;
       }},
      {nullptr, nullptr}}},
};

}  // namespace

int main(int argc, char** argv) {
  const save_way* chosen = nullptr;
  for (const save_way& w : ways) {
    if (argc == 5 && std::strcmp(argv[1], w.way) == 0) chosen = &w;
  }
  if (chosen == nullptr) {
    std::fputs(
        "usage: v3upgrade_saver remove-rename|delete-move|replace-move|move-aside|replace NAME NEW "
        "BACKUP\n",
        stderr);
    return 2;
  }
  const file_names names{argv[2], argv[3], argv[4]};
  bool saved = true;
  for (const save_step& step : chosen->steps) {
    if (step.what == nullptr) break;
    SetLastError(ERROR_SUCCESS);
    if (step.make(names)) {
      std::printf("%s: done\n", step.what);
    } else {
      std::printf("%s: error %lu\n", step.what, GetLastError());
      saved = false;
      break;
    }
  }
  std::puts(saved ? "saved" : "not saved");
  return 0;
}
