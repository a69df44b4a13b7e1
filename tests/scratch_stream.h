// A scratch file for unit tests that read back what a stream was given.
#pragma once

#include <cstdio>
#include <string>

namespace v3::testing {

// A new, empty file opened for reading and writing in binary mode, under a
// name of its own in the system's temporary folder; it is gone once closed.
// Returns nullptr when it cannot be made. Unlike std::tmpfile, which on
// Windows makes its files in the root of the drive under names that several
// test processes running at once can all pick, it never shares a name.
std::FILE* scratch_stream();

// Everything written into `stream` since it was made; the stream is left
// positioned at its end, so that writing can go on.
std::string written_so_far(std::FILE* stream);

// The C library's descriptor of `stream`.
int descriptor_of(std::FILE* stream);

}  // namespace v3::testing
