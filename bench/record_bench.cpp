// The per-record work of a conversion, in nanoseconds per record: one
// benchmark iteration is one record (or one progress update). The records
// are those of the sample folders, cycled so that the branches see varied
// texts; the worst case is a player record whose four time texts all run,
// without NUL or colon, to the record's last byte.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "records/player_records.h"
#include "tools/sample_data.h"
#include "upgrade/console.h"
#include "upgrade/progress_line.h"

namespace v3 {
namespace {

constexpr int sample_records = 1000;

// Into a record of its own, as the program upgrades each record of its block.
void player_data_upgrade(benchmark::State& state, const std::vector<std::uint8_t>& file) {
  std::uint8_t v3_record[player_record_size] = {};
  int record = 1;
  for (auto _ : state) {
    upgrade_player_data(file.data() + static_cast<std::size_t>(record) * player_record_size,
                        v3_record);
    benchmark::DoNotOptimize(v3_record);
    if (++record == sample_records) record = 1;
  }
}

void player_data_upgrade_typical(benchmark::State& state) {
  player_data_upgrade(state, sample_player_file(sample_records));
}
BENCHMARK(player_data_upgrade_typical);

void player_data_upgrade_worst_case(benchmark::State& state) {
  std::vector<std::uint8_t> file = sample_player_file(sample_records);
  const std::size_t first_text = player_time_fields[0].text_offset;
  for (int record = 1; record < sample_records; ++record) {
    std::uint8_t* bytes = file.data() + static_cast<std::size_t>(record) * player_record_size;
    std::memset(bytes + first_text, '9', player_record_size - first_text);
  }
  player_data_upgrade(state, file);
}
BENCHMARK(player_data_upgrade_worst_case);

// The progress line of every record of the largest file, in order, into a
// stream that is not a terminal, through a console buffer as the program's.
void progress_line(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  {
    static char buffer[std::size_t{1} << 16];
    console out(fileno(sink), false, buffer, sizeof buffer);
    int record = 2;
    for (auto _ : state) {
      out.progress(record, 32767);
      if (++record > 32767) record = 2;
    }
  }
  (void)std::fclose(sink);
}
BENCHMARK(progress_line);

// Formatting one progress line from scratch, as for the first record of a pass.
void progress_line_formatting(benchmark::State& state) {
  char line[progress_line_capacity];
  int record = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_progress(line, record, 32767));
    benchmark::DoNotOptimize(line);
    if (++record > 32767) record = 2;
  }
}
BENCHMARK(progress_line_formatting);

}  // namespace
}  // namespace v3

BENCHMARK_MAIN();
