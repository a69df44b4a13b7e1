// Sample "TEAM.DAT" and "PLAYER.DAT" contents, made by this project for its
// demo, tests and benchmarks: plausible ASCII names and numbers, and time
// texts such as "5:07". The same arguments always give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace v3 {

// A whole old team file of `records` records (header included), its record
// count set to `records`. `records` is from 1 to 32767.
std::vector<std::uint8_t> sample_team_file(int records);

// A whole old player file of `records` records (header included), its record
// count set to `records`. `records` is from 1 to 32767.
std::vector<std::uint8_t> sample_player_file(int records);

// `file` with `count` in its header's count word (its first two bytes).
std::vector<std::uint8_t> with_count(std::vector<std::uint8_t> file, int count);

// The first `length` bytes of `file`; `length` is at most the file's size.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t length);

// Writes `contents` as the whole of the file `path`, replacing it. Returns
// false when any of it could not be written.
bool write_whole_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& contents);

}  // namespace v3
