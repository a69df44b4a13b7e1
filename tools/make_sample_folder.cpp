// make_sample_folder FOLDER TEAM_RECORDS [PLAYER_RECORDS]
// Writes a sample "TEAM.DAT" and "PLAYER.DAT" into FOLDER (made if missing),
// each of the given number of records, header included. Any V3 files and
// leftovers in FOLDER are removed, so the folder is ready for a fresh run.
//
// make_sample_folder --records-per-block
// Prints how many records the team pass and the player pass move per block,
// "TEAM PLAYER", so that a harness can size its files by the program's blocks.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "tools/sample_data.h"
#include "upgrade/pass_tables.h"
#include "upgrade/record_file.h"

namespace {

bool parse_records(std::string_view text, int& records) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), records);
  return error == std::errc() && end == text.data() + text.size() && records >= 1 &&
         records <= 32767;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--records-per-block") {
    constexpr std::size_t team =
        v3::records_per_block(v3::team_pass.old_record_size, v3::team_pass.v3_record_size);
    constexpr std::size_t player =
        v3::records_per_block(v3::player_pass.old_record_size, v3::player_pass.v3_record_size);
    std::printf("%lu %lu\n", static_cast<unsigned long>(team), static_cast<unsigned long>(player));
    return 0;
  }
  int team_records = 0;
  int player_records = 0;
  if (argc < 3 || argc > 4 || !parse_records(argv[2], team_records) ||
      !parse_records(argc == 4 ? argv[3] : argv[2], player_records)) {
    std::fprintf(stderr,
                 "usage: make_sample_folder FOLDER TEAM_RECORDS [PLAYER_RECORDS]\n"
                 "       (record counts from 1 to 32767, header included)\n"
                 "       make_sample_folder --records-per-block\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (const char* name : {"TEAMV3.DAT", "PLAYERV3.DAT", "TEAMV3.TMP", "PLAYERV3.TMP"}) {
    std::filesystem::remove(folder / name, error);
  }
  if (!v3::write_whole_file(folder / "TEAM.DAT", v3::sample_team_file(team_records)) ||
      !v3::write_whole_file(folder / "PLAYER.DAT", v3::sample_player_file(player_records))) {
    std::fprintf(stderr, "make_sample_folder: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
