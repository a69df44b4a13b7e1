// make_seed_corpus FOLDER
// Writes the seed corpus of the fuzz targets into FOLDER/time_text and
// FOLDER/conversion_pass: the time texts and old files that the tests found
// worth a case, for the fuzzer to start from. The committed corpus in
// fuzz/corpus is this program's output; run it again after changing a seed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/player_records.h"
#include "records/team_records.h"
#include "tools/sample_data.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct text_seed {
  const char* name;
  std::string_view text;
};

// Digits, signs, blanks, colons, a carriage return, wrapping numbers, NULs.
constexpr text_seed text_seeds[] = {
    {"typical", "5:07"},
    {"blanks-and-tabs", " \t3:\t05"},
    {"signs", "-1:+30"},
    {"no-colon", "12"},
    {"no-major", ":45"},
    {"two-colons", "1:2:3"},
    {"carriage-return", "\r5:07"},
    {"wraps-16-bits", "546:08"},
    {"wraps-32-bits", "4294967301:0"},
    {"long-digit-run", "99999999999:99999999999"},
    {"six-characters-running-on", "100:005:07"},
    {"nul-inside", std::string_view("5:07\0:9", 7)},
    {"letters", "abc"},
};

// A player file of three records whose data records hold awkward time texts.
bytes awkward_player_file() {
  bytes file = v3::sample_player_file(3);
  auto put = [&](std::size_t at, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) file[at + i] = static_cast<std::uint8_t>(text[i]);
  };
  constexpr std::size_t second = v3::player_record_size;
  constexpr std::size_t third = 2 * v3::player_record_size;
  put(second + 206, "100:00");  // no NUL: runs on into the next text
  put(second + 218, std::string_view("-1:30\0", 6));
  put(second + 224, std::string_view("546:08\0", 7));
  put(third + 206, std::string_view("9999\0", 5));
  put(third + 218, std::string_view("\r5:07\0", 6));
  for (std::size_t i = third + 224; i < file.size(); ++i) file[i] = '7';  // no NUL at all
  return file;
}

struct file_seed {
  const char* name;
  bool team;
  bytes contents;
};

std::vector<file_seed> file_seeds() {
  using v3::cut;
  using v3::sample_player_file;
  using v3::sample_team_file;
  using v3::with_count;
  constexpr std::size_t team = v3::team_old_record_size;
  constexpr std::size_t player = v3::player_record_size;
  return {
      {"team-three-records", true, sample_team_file(3)},
      {"team-header-only", true, sample_team_file(1)},
      {"team-count-below-two", true, with_count(sample_team_file(2), -1)},
      {"team-bytes-after-the-last-record", true,
       cut(with_count(sample_team_file(3), 2), 2 * team + 7)},
      {"team-missing-a-record", true, cut(sample_team_file(4), 2 * team + 100)},
      {"team-missing-its-header", true, cut(sample_team_file(2), team - 1)},
      {"team-empty", true, {}},
      {"player-four-records", false, sample_player_file(4)},
      {"player-awkward-time-texts", false, awkward_player_file()},
      {"player-count-zero", false, with_count(sample_player_file(2), 0)},
      {"player-missing-a-record", false, cut(sample_player_file(5), 3 * player + 303)},
      {"player-missing-its-header", false, cut(sample_player_file(1), 2)},
  };
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seed_corpus FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder / "time_text", error);
  std::filesystem::create_directories(folder / "conversion_pass", error);
  bool written = true;
  for (const text_seed& seed : text_seeds) {
    written = v3::write_whole_file(folder / "time_text" / seed.name,
                                   bytes(seed.text.begin(), seed.text.end())) &&
              written;
  }
  for (const file_seed& seed : file_seeds()) {
    // The first byte chooses the pass: even for the team file, odd for the player file.
    bytes input{static_cast<std::uint8_t>(seed.team ? 0 : 1)};
    input.insert(input.end(), seed.contents.begin(), seed.contents.end());
    written = v3::write_whole_file(folder / "conversion_pass" / seed.name, input) && written;
  }
  if (!written) {
    std::fprintf(stderr, "make_seed_corpus: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
