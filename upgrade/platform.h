// The small platform layer: what the program needs of the operating system
// beyond the standard library. Each function says what it promises; none of
// them prints anything.
#pragma once

#include <cstdio>

namespace v3::platform {

// True when `stream` is connected to a terminal (a console window).
bool is_terminal(std::FILE* stream);

// True when something, of any kind, exists under `path`. A link counts even
// when it leads nowhere.
bool path_exists(const char* path);

// Creates `path` as a new, empty file and opens it for writing in binary
// mode. Fails (returns nullptr) when anything already exists under that name,
// so it never follows a link and never opens a file that it did not create.
std::FILE* create_new_file(const char* path);

// Removes the file `path` (a link itself, not what it leads to). Never
// removes a folder. Returns true when the file was removed.
bool remove_file(const char* path);

// Makes the bytes already handed to the operating system for `stream` durable
// on disk. The caller flushes the stream first. Returns false on failure.
bool sync_file(std::FILE* stream);

// Renames the file `from` to `to`, replacing a file of that name. Returns
// false on failure, in which case `from` is left as it was.
bool rename_file(const char* from, const char* to);

// Makes renames in the current folder durable, where the system allows it.
// Best effort: a failure is ignored, as some systems cannot sync a folder.
void sync_current_folder();

}  // namespace v3::platform
