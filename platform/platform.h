// The small platform layer: what the program needs of the operating system
// beyond the standard library. Each function says what it promises; none of
// them prints anything.
//
// On Windows, the calls that open an old file, remove a file or move one
// wait a few seconds for a file that another program (a virus scanner, the
// search indexer, a sync client) holds open for a moment, and give up as
// they would at once when the hold lasts longer (held_file_wait.h). On
// every system the opening of an old file waits as long for a program that
// has it open for writing (on Linux also for one that holds a lease on it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace v3::platform {

// Makes the process safe however it was started, before any file is opened:
// - each of the standard descriptors 0, 1 and 2 that is closed is opened on
//   the null device, so a data file can never take a console's number;
// - a broken pipe and a file size limit make writes fail instead of ending
//   the process (SIGPIPE and SIGXFSZ are ignored);
// - an interrupting signal (interrupting_signals.h; on Windows Ctrl-C,
//   Ctrl-Break and closing the console) first removes the file named by
//   set_interrupt_cleanup, then ends the program as that signal would.
//   A signal that was ignored when the program started stays ignored.
// - on Linux, the signal by which the system breaks a lease (SIGIO) is
//   caught and unblocked, whatever it was at start: its handler gives up the
//   lease of the old file at once (open_old_file) when the system sent it, or
//   when the lease is being broken; a SIGIO that another process sent gives
//   up nothing. The signals that stop a process from its terminal (SIGTSTP,
//   SIGTTIN, SIGTTOU) are caught too, unless they were ignored at start:
//   their handler gives up the lease, then stops the process as the signal
//   would, so that a stopped run never holds a writer back; the pass goes on
//   when the process is continued and finds its lease gone. Until all this
//   has been done, and where any of it fails, no lease is taken.
void prepare_process();

// Names the file that an interrupting signal removes (nullptr for none). The
// name must stay valid until it is replaced; the program's own names are
// string literals.
void set_interrupt_cleanup(const char* path);

// The descriptor of standard output, where all the program's output goes.
inline constexpr int standard_output = 1;

// True when descriptor `fd` is connected to a terminal (a console window).
bool is_terminal(int fd);

// Writes all `size` bytes of `data` to descriptor `fd`: a partial write is
// finished, and an output that cannot take more just now (a non-blocking
// pipe) is waited for. Returns false when the output refused the bytes (a
// closed pipe, a full device); what was not written is then lost.
bool write_whole(int fd, const char* data, std::size_t size);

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

// What a pass keeps of its old file from the moment it opened it.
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
};

enum class open_result {
  opened,   // the stream is open, and no other program had the file open for writing
  in_use,   // another program had it open for writing, and kept it so through the wait
  refused,  // it cannot be opened, or is not a file or a folder
};

// Opens the file `path` for reading in binary mode, and fills `status` from
// the descriptor actually opened (the target, when `path` is a link), as it
// stands once the file is kept from writers as below. Never waits for
// another process but as said here: a FIFO, a device or anything else that
// is neither a file nor a folder is refused, as is a name that cannot be
// opened. A folder opens, and its first read fails (on Windows it is
// refused).
//
// A file that another program has open for writing is waited for
// (held_file_wait.h), and is `in_use` when the wait ends first; so is, on
// Linux, a file whose open is refused for now because another program holds
// a lease on it (a file server's), which that program gives up when asked.
// Once opened
// the file is kept from writers until close_old_file, as far as the system
// allows:
// - Linux: a read lease on the descriptor. The system refuses it while any
//   descriptor or shared mapping of the file is open for writing, which is
//   what is waited for. Another program's open for writing, or a cut, breaks
//   it; the lease is then given up at once, so that program's open is held
//   back for no more than a moment, and writers_since_open says so. The
//   lease lasts until end_lease, or until close_old_file. Where no
//   lease can be had (the runner neither owns the file nor may lease others'
//   files, the file system or the kernel has no leases, they are turned
//   off, prepare_process has not caught their signal), the file opens
//   without one: only the comparison of examine_open_file with `status`
//   then tells a change.
// - Other POSIX systems: no lease; as above where none can be had.
// - Windows: the file is shared for reading alone, so that while it is open
//   here no program can open it for writing, remove it, move it away or
//   move another file over it (a save that tries fails at once in the
//   program that saves, and the file stays as it is, under its name).
//   Another program that has it open refusing readers, or open for its
//   removal or a move alone, is waited for too, and is `refused` when the
//   wait ends first.
open_result open_old_file(const char* path, std::FILE*& stream, file_status& status);

enum class writer_check {
  none_seen,    // no other program opened the file for writing or cut it, as far as can be told
  writer_came,  // one did: what was read from the file may mix two of its contents
  unknown,      // the system cannot tell
};

// Whether another program opened the file open as `stream` (by
// open_old_file) for writing, or cut it, since it was opened: on Linux,
// whether its lease was broken. A file opened without a lease, and every
// file on Windows, gives none_seen: the comparison of examine_open_file
// tells the rest.
writer_check writers_since_open(std::FILE* stream);

// Gives up the lease of the old file open as `stream` (open_old_file), for a
// pass that has read all it reads of the file and asked writers_since_open:
// from then on another program's open of the file for writing is not held
// back at all, and writers_since_open tells nothing more. Nothing where no
// lease is held. Where the system refuses, the lease lasts until close, still
// given up at once when broken.
void end_lease(std::FILE* stream);

// Closes the old file opened by open_old_file: its lease ends.
void close_old_file(std::FILE* stream);

// Fills `status` anew from the file open as `stream`. Returns false when the
// system cannot tell.
bool examine_open_file(std::FILE* stream, file_status& status);

enum class claim_result {
  claimed,    // this run alone uses the pass's names in the folder until end_claim
  busy,       // another run holds the claim
  unclaimed,  // the file system refuses locks: the run goes on unclaimed
};

// Claims the current folder for one pass of this process, without waiting:
// while the claim lasts no other run of the program removes, moves or
// writes anything under the temporary and V3 names there. It stands on the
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
//   other machines that share the folder see too.
claim_result claim_folder(std::FILE* old_file);

// Ends the claim taken by claim_folder, if any.
void end_claim();

// Makes room for a new file under `path` when a leftover of an interrupted
// run stands there, and returns true when nothing does any more. A leftover
// is removed (a link itself, never what it leads to) only when it belongs to
// the user running the program or to `old`'s owner, and is not the file of
// `old` itself under a second name: another user's file, and the old file,
// are never removed. With no `old` (nullptr: no old file stands under its
// name), only the runner's own leftover is removed. On Windows, which has no
// owners here, only the second rule applies. A name that cannot be examined
// is not made room at. On Windows a leftover that another program holds is
// waited for.
bool free_leftover_name(const char* path, const file_status* old);

// Fills `status` from the file `path` leads to, without opening it: for a
// file that is not to be read. Absent and unknown as examine_name says.
name_status examine_file(const char* path, file_status& status);

// Creates `path` as a new, empty file, readable and writable by its owner
// alone, and opens it for writing in binary mode. Fails (returns nullptr)
// when anything already exists under that name, so it never follows a link
// and never opens a file that it did not create. On Windows the file has the
// folder's inherited permissions. On Linux it may inherit an ACL from the
// folder's default ACL, but the mode it is created with empties that ACL's
// mask (its group entry where it has no mask) and its other entry, so that
// the ACL lets nobody but the owner in.
std::FILE* create_new_file(const char* path);

// Gives the file open as `stream` the owner and group of `like`, the status
// of the file open as `like_file`, where the process may (as root both;
// otherwise the group, when the process belongs to it), then its
// permissions, so that access never widens to another user or group:
// - on Linux, where `like_file` has an access ACL and the group was given,
//   exactly that ACL, read from `like_file` now (a change to it since `like`
//   was taken changes the file's change time, which the caller checks
//   afterwards); the ACL also sets the permission bits, which then equal
//   `like_file`'s;
// - otherwise no ACL (one the new file inherited from its folder's default
//   ACL is removed) and the permission bits of `like` (0777 only, never
//   set-id or sticky), less the group's bits when the group could not be
//   given, when `like_file`'s ACL could not be read or given, or when an
//   inherited ACL could not be removed.
// Best effort: a step the system refuses (a file system without owners,
// modes or ACLs) leaves the file as it was, private at worst. Nothing on
// Windows, where a new file has the folder's inherited permissions.
void take_owner_and_mode(std::FILE* stream, std::FILE* like_file, const file_status& like);

// How a name that is a link is taken: as the link itself (a name the
// program made, which nobody should have made a link), or as the file it
// leads to (an old file, which a user may reach through a link).
enum class link_use { examined, followed };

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

// Makes the bytes already handed to the operating system for `stream` durable
// on disk. The caller flushes the stream first. Returns false on failure.
bool sync_file(std::FILE* stream);

enum class rename_result {
  renamed,       // `from` now stands under the name `to`
  target_taken,  // something already stood under `to`; `from` is as it was
  failed,        // nothing was renamed
};

// Moves the file `from` to the name `to` only if nothing is there: an
// existing file under `to` is never replaced. On Windows a `from` that
// another program holds is waited for, unless something stands under `to`.
rename_result rename_new(const char* from, const char* to);

// Removes the name `second` when it is only another name of the file
// `first`: what a move by link (see rename_new) leaves when it is cut short
// between the link and the removal of the old name. Anything else under `second` is left
// alone.
void remove_second_name(const char* second, const char* first);

// Makes renames in the current folder durable, where the system allows it.
// Best effort: a failure is ignored, as some systems cannot sync a folder.
void sync_current_folder();

}  // namespace v3::platform
