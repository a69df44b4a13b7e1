// Names in the current folder and the files under them: what stands under
// a name, whether it still names a file the program has open, and removing
// and moving names. On Windows the calls that remove or move a file wait a
// few seconds for a file that another program (a virus scanner, the search
// indexer, a sync client) holds open for a moment, and give up as they would
// at once when the hold lasts longer (held_file_wait.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

namespace v3::platform {

enum class name_status {
  absent,   // nothing is under the name
  present,  // something of any kind is: a link counts even when it leads nowhere
  unknown,  // the name cannot be examined (a folder that cannot be searched)
};

// What stands under `path`. Only "no such file" (or a part of the path that
// is not a folder) counts as absent. A name that cannot be examined is
// neither absent nor present: nothing is known to be there, and nothing may
// be put there either.
name_status examine_name(const char* path);

// One state of a file, as far as the system shows it: the same file (device
// and inode; on Windows volume and file index), its size, and when its data
// and its status last changed (on Windows the last write time alone; the
// change time is 0). Two states differ when the file was replaced, written,
// grown or cut between them, where the file system's clock can tell.
struct file_version {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // in the system's unit: nanoseconds (Windows: 100 ns)
  std::int64_t changed = 0;
  bool operator==(const file_version&) const = default;
};

// A file's status: what a pass keeps of its old file from the moment it
// opened it, and what a look at a name finds there.
struct file_status {
  file_version version;
  // The bytes that may be read: the size of a file at open, so that what it
  // gains later, or what a file that says it is empty yields anyway (/proc),
  // is never read; no bound for a folder, whose first read fails.
  std::uint64_t read_limit = 0;
  // Owner, group and mode (POSIX; 0 on Windows, which has none of them).
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint32_t mode = 0;
  // A regular file: no folder, link, device or pipe.
  bool regular = false;
};

// The user this process runs as, in the terms of file_status::owner (0 on
// Windows, where every file's owner is 0 too).
std::uint32_t process_owner();

enum class removal {
  freed,  // nothing stands under the name any more: nothing stood there, or it was removed
  kept,   // what stands there stays: `may_remove` said no, or it cannot be examined or removed
  live,   // a live run's new file stands there (marked_live), and stays
};

// Removes what stands under `path` (a link itself, never what it leads to)
// when `may_remove`, given its status (as examine_file gives it, the link
// examined), says so; but never a live run's new file (marked_live), which
// is tested while the removal is made, so that no run that starts meanwhile
// can mark it first. A name that cannot be examined, or whose status cannot
// be had, is kept. On Windows a file that another program holds is waited
// for, and examined and judged again on every try; a removal that a holder
// sharing deletion lets through counts only once the name is gone.
removal remove_name_if(const char* path, const std::function<bool(const file_status&)>& may_remove);

// True when `path` names a regular file that a live run of the program is
// writing: one that it marked (new_file.h: mark_live) and still has open. A
// file whose mark cannot be tested (another user's private file, a file
// system that refuses locks) is not known to be live: false.
bool marked_live(const char* path);

// How a name that is a link is taken: as the link itself (a name the
// program made, which nobody should have made a link), or as the file it
// leads to (an old file, which a user may reach through a link).
enum class link_use { examined, followed };

// Fills `status` from the file `path` leads to (with `examined`, from a link
// itself), without opening it: for a file that is not to be read. Absent and
// unknown as examine_name says.
name_status examine_file(const char* path, file_status& status,
                         link_use links = link_use::followed);

// True when `path` no longer names the file open as `stream`: nothing is
// there, or another file was put there under that name since (by another
// program, such as one that saved a file by moving a new one over it, or by
// a run that could not see the claim, where locks are refused). A name that
// cannot be examined is not known to be taken over, and false is returned.
// With `followed`, a link that leads nowhere counts as nothing there.
bool name_taken_over(const char* path, std::FILE* stream, link_use links = link_use::examined);

// Removes the file `path` (a link itself, not what it leads to). Never
// removes a folder. Returns true when the file was removed. On Windows a
// file that another program holds is waited for.
bool remove_file(const char* path);

enum class rename_result {
  renamed,       // the file now stands under the name `to`
  target_taken,  // something already stood under `to`, and stays
  taken_over,    // the file is no longer under `from`: another file is there, or nothing
  failed,        // nothing was moved
};

// Moves the file open as `stream`, created under the name `from`, to the
// name `to` only if nothing is there, and closes the stream: what is not
// moved is removed, but only while `from` still names it (a close that
// fails loses nothing: the caller synced the file). An existing file under `to` is never
// replaced. On Linux the move is made by the open file itself, a link of
// its descriptor through /proc: `to` gets this very file or nothing,
// whatever another program or run did to the name `from` meanwhile, and
// `from` is then removed while it still names this file. Elsewhere (no
// /proc, a file system without links such as FAT, Windows) the name `from`
// is looked at first, taken_over when it no longer names this file, and
// then moved by name: only the instant between the look and the move is
// open, and only to another program, as no run removes a live run's marked
// file. On Windows a file that another program holds is waited for, unless
// something stands under `to`.
rename_result move_and_close(std::FILE* stream, const char* from, const char* to);

// True where move_and_close may move a file by a link and the removal of
// the old name (POSIX): a move cut short between the two leaves the file
// under both names. False on Windows, where it never does.
bool moves_by_link();

// Makes renames in the current folder durable, where the system allows it.
// Best effort: a failure is ignored, as some systems cannot sync a folder.
void sync_current_folder();

}  // namespace v3::platform
