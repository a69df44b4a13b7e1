// A file that appears under its final name only when it is complete: it is
// written under a temporary name in the same folder and renamed into place
// once it has been flushed, synced and closed.
#pragma once

#include <cstdio>

namespace v3 {

// Removes a leftover temporary file of an interrupted run, then creates
// `temp_name` exclusively and opens it for writing in binary mode,
// unbuffered: the caller hands it large blocks, which a stream buffer would
// only copy. Returns nullptr when it cannot be created.
std::FILE* begin_staged_file(const char* temp_name);

// Flushes, syncs and closes `file`, then renames `temp_name` to `final_name`
// and syncs the folder (best effort). Returns true when the file stands
// complete under `final_name`; otherwise the temporary file has been removed
// and false is returned.
bool commit_staged_file(std::FILE* file, const char* temp_name, const char* final_name);

// Closes `file` and removes `temp_name`: nothing of it is left.
void abandon_staged_file(std::FILE* file, const char* temp_name);

}  // namespace v3
