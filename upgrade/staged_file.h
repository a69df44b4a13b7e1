// A file that appears under its final name only when it is complete: it is
// written under a temporary name in the same folder and moved into place,
// never over an existing file, once it has been flushed and synced. The move
// is made by the open file itself where the system allows it, so that the
// final name gets this very file or nothing, whatever another program or
// run does to the temporary name meanwhile (platform::move_and_close says
// where it is made by name instead). While it is written the file is marked
// as a live run's (platform::mark_live), and no run removes a marked file as
// a leftover. An interrupting signal removes it. The rules marked POSIX hold
// there only: on Windows a new file takes the folder's inherited
// permissions, and is never moved by link.
//
// The states of a staged file, and the calls that move it on:
//
//   none:      no file; the interrupt cleanup names nothing.
//              begin_staged_file -> open; on failure it stays none (a
//              leftover that may not be removed stays as it was, and so
//              does a live run's file)
//   open:      created under the temporary name, marked, open for writing;
//              an interrupting signal removes it; only its owner can open
//              it (POSIX). The caller writes it.
//              seal_with_owner_mode_and_acl -> sealed, or unsealed when the
//              flush or the sync fails; abandon_staged_file -> abandoned
//   unsealed:  not known to be on disk, still open: it is never committed.
//              abandon_staged_file -> abandoned
//   sealed:    given the old file's owner, mode and ACL (POSIX, best
//              effort), flushed and synced, still open. commit_staged_file ->
//              committed, or abandoned when it does not commit;
//              abandon_staged_file -> abandoned
//   committed: closed, complete under the final name; the cleanup names
//              nothing.
//   abandoned: closed and removed, unless the temporary name was taken over
//              (what stands there then is not this file, and stays); the
//              cleanup names nothing.
//
// And one step for a file already committed, by this run or an earlier one:
// where a move by link was cut short, the temporary name is still a second
// name of the final file. remove_second_name removes that name; the caller
// tidies whenever it finds the final file.
//
// The caller holds the claim on the folder (platform::claim_folder) where
// it can be had; none of the promises here rests on it.
#pragma once

#include <cstdio>

#include "platform/names.h"

namespace v3 {

enum class begin_result {
  begun,           // the file is open, under the temporary name
  cannot_create,   // the name is not free, or the file cannot be created there
  live_elsewhere,  // another live run is writing its file under the name
};

// What begin_staged_file made: the file, and whether it holds its mark
// (false where the file system refuses locks).
struct staged_file {
  std::FILE* file = nullptr;
  bool marked = false;
};

// Removes a leftover temporary file of an interrupted run where it is one
// that may be removed (remove_leftover, below), then creates `temp_name`
// exclusively, readable and writable by its owner alone (POSIX), marks it as
// this run's, and opens it for writing in binary mode, unbuffered: the
// caller hands it large blocks, which a stream buffer would only copy.
begin_result begin_staged_file(const char* temp_name, const platform::file_status& old,
                               staged_file& staged);

// Gives the written `file` the owner, group, mode and ACL of the file open
// as `like_file`, whose status is `like` (best effort, see
// platform::copy_owner_mode_and_acl), then flushes and syncs it, so that
// they are as durable as the data. Returns false when the flush or the sync
// failed; the caller then abandons it.
bool seal_with_owner_mode_and_acl(std::FILE* file, std::FILE* like_file,
                                  const platform::file_status& like);

enum class commit_result {
  committed,     // the file stands complete under its final name
  target_taken,  // something appeared under the final name, which is left alone
  taken_over,    // the temporary name no longer names this file: removed or replaced
  failed,        // the move failed
};

// Moves the sealed `file` to `final_name` if nothing is there
// (platform::move_and_close), closes it, and syncs the folder (best effort).
// Unless the file was committed, the temporary file has been removed, except
// when the name had been taken over: what stands under it then is not this
// file, and is left alone.
commit_result commit_staged_file(std::FILE* file, const char* temp_name, const char* final_name);

// Makes room for a new file under `temp_name` when a leftover of an
// interrupted run stands there: `freed` when nothing stands there any more,
// `live` when a live run's marked file does (it stays). A leftover is removed (a link itself, never
// what it leads to) only when it belongs to the user running the program or to `old`'s owner, and
// is not the file of `old` itself under a second name: another user's file,
// and the old file, are never removed. With no `old` (nullptr: no old file
// stands under its name), only the runner's own leftover is removed. On
// Windows, which has no owners here, only the second rule applies. A name
// that cannot be examined is not made room at. On Windows a leftover that
// another program holds is waited for.
platform::removal remove_leftover(const char* temp_name, const platform::file_status* old);

// Removes `temp_name` when it is a regular file that is only another name
// of the file under `final_name`: what a commit's move by link leaves when
// it is cut short between the link and the removal of the temporary name.
// Anything else under `temp_name` is left alone, a live run's file among
// them; so is everything on Windows, where the move is never by link. Called when the final file is
// found, so that a run that finds the work done also leaves the folder tidy.
void remove_second_name(const char* temp_name, const char* final_name);

// Closes `file` and removes `temp_name` if it still names `file`: nothing of
// it is left, and nothing that another run put under that name is touched.
void abandon_staged_file(std::FILE* file, const char* temp_name);

}  // namespace v3
