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

// Removes what stands under `path` (a link itself, never what it leads to)
// when `may_remove`, given its status (as examine_file gives it, the link
// examined), says so. Returns true when nothing stands under the name any
// more: nothing stood there, or it was removed. A name that cannot be
// examined, or whose status cannot be had, is left. On Windows a file that
// another program holds is waited for, and examined and judged again on
// every try; a removal that a holder sharing deletion lets through counts
// only once the name is gone.
bool remove_name_if(const char* path, const std::function<bool(const file_status&)>& may_remove);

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
  renamed,       // `from` now stands under the name `to`
  target_taken,  // something already stood under `to`; `from` is as it was
  failed,        // nothing was renamed
};

// Moves the file `from` to the name `to` only if nothing is there: an
// existing file under `to` is never replaced. On Windows a `from` that
// another program holds is waited for, unless something stands under `to`.
rename_result rename_new(const char* from, const char* to);

// True where rename_new may move a file by a link and the removal of the
// old name (POSIX, on a file system without the no-replace rename): a move
// cut short between the two leaves the file under both names. False on
// Windows, where rename_new never does.
bool rename_new_moves_by_link();

// Makes renames in the current folder durable, where the system allows it.
// Best effort: a failure is ignored, as some systems cannot sync a folder.
void sync_current_folder();

}  // namespace v3::platform
