// A file that appears under its final name only when it is complete: it is
// written under a temporary name in the same folder and moved into place,
// never over an existing file, once it has been flushed, synced and closed.
// While it is being written, an interrupting signal removes it.
//
// Calling sequence: begin_staged_file, then the writes, then either
// commit_staged_file or abandon_staged_file. The caller holds the claim on
// the file being converted throughout where the system grants it, so the
// temporary name is its own; where it does not, the commit and the abandon
// still touch the name only while it names this file.
#pragma once

#include <cstdio>

namespace v3 {

// Removes a leftover temporary file of an interrupted run, then creates
// `temp_name` exclusively and opens it for writing in binary mode,
// unbuffered: the caller hands it large blocks, which a stream buffer would
// only copy. Returns nullptr when it cannot be created.
std::FILE* begin_staged_file(const char* temp_name);

enum class commit_result {
  committed,     // the file stands complete under its final name
  target_taken,  // something appeared under the final name, which is left alone
  taken_over,    // another file stands under the temporary name: another run's
  failed,        // flushing, syncing, closing or renaming failed
};

// Flushes, syncs and closes `file`, then moves `temp_name` to `final_name`
// if nothing is there and the temporary name still names `file`, and syncs
// the folder (best effort). Unless the file was committed, the temporary
// file has been removed, except when the name had been taken over: what
// stands under it then is another run's, and is left alone.
commit_result commit_staged_file(std::FILE* file, const char* temp_name, const char* final_name);

// Removes `temp_name` where it is left over from a commit cut short after
// the file already stood under `final_name`. Called when the final file is
// found, so that a run that finds the work done also leaves the folder tidy.
void tidy_committed_file(const char* temp_name, const char* final_name);

// Closes `file` and removes `temp_name` if it still names `file`: nothing of
// it is left, and nothing that another run put under that name is touched.
void abandon_staged_file(std::FILE* file, const char* temp_name);

}  // namespace v3
