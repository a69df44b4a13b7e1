// The claim: a lock that tells the runs of the program in a folder that one
// of them is at work there.
#pragma once

#include <cstdio>

namespace v3::platform {

enum class claim_result {
  claimed,    // this run alone uses the pass's names in the folder until end_claim
  busy,       // the lock is held: by another run, or by another program
  unclaimed,  // the file system refuses locks: the run goes on unclaimed
};

// Claims the current folder for one pass of this process, without waiting.
// Busy says only that the lock is held: another program may hold it too (a
// wrapper's flock on the folder), so the caller believes it only where a run
// shows itself; no promise of the pass's rests on it. It stands on the
// folder, not on the old file, because a program that saves by moving a
// new file over the old name gives that name another file while a pass
// reads the first, and a second run would then claim the new one. The
// claim ends with end_claim, or with the process however it ends; nothing
// is left on disk that a person would have to remove. One claim at a time.
// - POSIX: an exclusive flock on a descriptor of the folder opened for
//   reading. A folder that cannot be opened, or a file system that refuses
//   the lock (NFS takes flock as a byte-range lock, which needs a file open
//   for writing), gives unclaimed.
// - Windows: a named mutex of the folder's volume and index, for the runs
//   on this machine, and, when `old_file` is given (the old file as
//   open_old_file opened it), a lock on it beyond any data, which runs on
//   other machines that share the folder see too. Where there is no mutex
//   (a folder index of 0 or one that cannot be read, the name taken by
//   another kind of object) the lock is taken all the same and claims
//   alone (claim_decision.h).
claim_result claim_folder(std::FILE* old_file);

// Ends the claim taken by claim_folder, if any.
void end_claim();

}  // namespace v3::platform
