// The new file: created under a name nothing stands under, given the old
// file's owner and permissions, and made durable.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/names.h"

namespace v3::platform {

// Creates `path` as a new, empty file, readable and writable by its owner
// alone, and opens it for writing in binary mode. Fails (returns nullptr)
// when anything already exists under that name, so it never follows a link
// and never opens a file that it did not create. On Windows the file has the
// folder's inherited permissions. On Linux it may inherit an ACL from the
// folder's default ACL, but the mode it is created with empties that ACL's
// mask (its group entry where it has no mask) and its other entry, so that
// the ACL lets nobody but the owner in.
std::FILE* create_new_file(const char* path);

// Marks the new file open as `stream` (create_new_file) as one that a live
// run is writing, until the stream is closed or the process ends, however
// it ends: a lock on one byte far beyond the file's data, so that nobody's
// reads or writes meet it, which every run tests before it removes a file
// (names.h: marked_live, remove_name_if). It is the same byte on Linux and
// on Windows, so that a file server that maps the locks of the one onto the
// other shows each system's runs to the other's. Returns false where the
// file system refuses the lock: the file is then unmarked.
bool mark_live(std::FILE* stream);

// The byte that mark_live locks.
inline constexpr std::uint64_t live_mark_offset = 0x7FFF'FFFE'0000'0000;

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
void copy_owner_mode_and_acl(std::FILE* stream, std::FILE* like_file, const file_status& like);

// Makes the bytes already handed to the operating system for `stream` durable
// on disk. The caller flushes the stream first. Returns false on failure.
bool sync_file(std::FILE* stream);

}  // namespace v3::platform
