#!/usr/bin/env bash
# run_bench.sh PROGRAM MAKE_SAMPLE DISK_FOLDER [RECORD_BENCH]
#
# Prints, as Markdown tables, how v3upgrade (PROGRAM) compares with cat
# copying the same two old files to new names, on sample folders made by
# MAKE_SAMPLE of 2, 1,000 and 32,767 records per file:
#   - CPU time (user + system) and wall time of each, and their ratio, with
#     standard output to a file, in a folder in tmpfs (/dev/shm, where a sync
#     costs next to nothing) and in a folder under DISK_FOLDER; and, for
#     reference, the CPU time of dd copying them with read and write calls
#     (cat lets the kernel copy the files itself, with copy_file_range);
#   - syncing to disk: wall time of v3upgrade (which syncs its files) against
#     cat followed by `sync` of the two copies, under DISK_FOLDER;
#   - peak resident memory (GNU time) for 2, 1,000, 4,000 and 32,767 records;
#   - heap allocations per run (valgrind) for 2 and 32,767 records;
#   - instructions (callgrind) for the largest folder, per record converted;
#   - peak resident memory and heap allocations in a folder of 200,000 other
#     names beside a plain one (folder_names.sh);
#   - what each speed measure saves, the program built with and without it
#     and timed side by side on the largest folder, on disk (measures.sh);
#   - then the per-record program RECORD_BENCH (Google Benchmark), if given.
# The report starts with the date, the commit, the machine, the CPU model and
# the cores the script may use (run it under taskset to pin it to quiet ones).
# Needs hyperfine, valgrind, /usr/bin/time, cmake and python3; it installs
# nothing. The outputs are removed before every timed run. Paths in the
# report are relative to the source tree (bench/shown_path.sh).
# Its report is doc/performance.md, written over the old one; once
# `cmake --workflow --preset bench` has built build-bench/:
#   taskset -c 6,7 bench/run_bench.sh build-bench/v3upgrade \
#     build-bench/make_sample_folder build-bench/bench/folders \
#     build-bench/bench/v3upgrade_record_bench > doc/performance.md
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/shown_path.sh"

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: run_bench.sh PROGRAM MAKE_SAMPLE DISK_FOLDER [RECORD_BENCH]" >&2
  exit 2
fi
program=$(realpath "$1")
make_sample=$(realpath "$2")
mkdir -p "$3"
disk_root=$(realpath "$3")
record_bench=${4:+$(realpath "$4")}

missing=()
command -v hyperfine >/dev/null || missing+=("hyperfine")
command -v valgrind >/dev/null || missing+=("valgrind")
[ -x /usr/bin/time ] || missing+=("time (for /usr/bin/time)")
command -v cmake >/dev/null || missing+=("cmake")
command -v python3 >/dev/null || missing+=("python3")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "run_bench.sh: these Debian packages are missing: ${missing[*]}" >&2
  exit 1
fi

sizes=(2 1000 32767)
outputs="rm -f TEAMV3.DAT PLAYERV3.DAT TEAMV3.TMP PLAYERV3.TMP v3upgrade.out TEAM.CPY PLAYER.CPY"
copy="cat TEAM.DAT > TEAM.CPY && cat PLAYER.DAT > PLAYER.CPY"
dd_copy="dd if=TEAM.DAT of=TEAM.CPY bs=512K status=none && dd if=PLAYER.DAT of=PLAYER.CPY bs=512K status=none"
run_program="$(printf '%q' "$program") > v3upgrade.out"
log="$disk_root/bench.log"
: >"$log"

places=()
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  tmpfs_root=$(mktemp -d /dev/shm/v3upgrade-bench.XXXXXX)
  trap 'rm -rf "$tmpfs_root"' EXIT
  places+=(tmpfs)
else
  echo "run_bench.sh: /dev/shm is not a writable tmpfs; timing on disk only" >&2
fi
places+=(disk)

root_of() { if [ "$1" = tmpfs ]; then echo "$tmpfs_root"; else echo "$disk_root"; fi; }
fs_type() { df --output=fstype "$1" | tail -n 1; }
note() { echo "run_bench.sh: $*" >&2; }
load_average() { cut -d ' ' -f 1-3 /proc/loadavg; }
load_before=$(load_average)
# What the figures belong to, for the report's first line: taken at the start,
# as the measurements are.
measured_at=$(date -u '+%Y-%m-%d %H:%M UTC')
commit=$(git -C "$(dirname "${BASH_SOURCE[0]}")" rev-parse --short HEAD 2>/dev/null || echo unknown)
if ! git -C "$(dirname "${BASH_SOURCE[0]}")" diff --quiet HEAD 2>/dev/null; then
  commit+=" (with uncommitted changes)"
fi
cpu_model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
cpu_model=${cpu_model:-unknown CPU}

# A fresh sample folder of $2 records per file, in place $1; prints its path.
sample_folder() {
  local folder
  folder="$(root_of "$1")/records-$2"
  "$make_sample" "$folder" "$2" >/dev/null
  (cd "$folder" && eval "$outputs")
  echo "$folder"
}

# Milliseconds from seconds, and a ratio, for the tables.
ms() { awk -v s="$1" 'BEGIN { printf "%.1f", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
# Field $2 (mean, user, system) of the command named $3 in hyperfine's CSV $1.
csv_field() {
  awk -F, -v field="$2" -v name="$3" '
    NR == 1 { for (i = 1; i <= NF; ++i) column[$i] = i; next }
    $1 == name { print $column[field] }' "$1"
}
cpu_of() { awk -v u="$(csv_field "$1" user "$2")" -v s="$(csv_field "$1" system "$2")" \
  'BEGIN { print u + s }'; }

# --- Timing against cat ------------------------------------------------------
cpu_rows=()
sync_rows=()
for place in "${places[@]}"; do
  for size in "${sizes[@]}"; do
    folder=$(sample_folder "$place" "$size")
    csv="$folder/hyperfine.csv"
    note "timing $size records per file on $place ($(fs_type "$folder"))"
    commands=(-n v3upgrade "$run_program" -n cat "$copy" -n dd "$dd_copy")
    [ "$place" = disk ] && commands+=(-n cat+sync "$copy && sync TEAM.CPY PLAYER.CPY")
    (cd "$folder" && hyperfine --style basic --warmup 3 --min-runs 20 --prepare "$outputs" \
      --export-csv "$csv" "${commands[@]}") >>"$log" 2>&1
    (cd "$folder" && eval "$outputs")
    v3_cpu=$(cpu_of "$csv" v3upgrade)
    cat_cpu=$(cpu_of "$csv" cat)
    dd_cpu=$(cpu_of "$csv" dd)
    v3_wall=$(csv_field "$csv" mean v3upgrade)
    cat_wall=$(csv_field "$csv" mean cat)
    cpu_rows+=("| $size | $(fs_type "$folder") | $(ms "$v3_cpu") | $(ms "$cat_cpu") |\
 **$(ratio "$v3_cpu" "$cat_cpu")** | $(ms "$v3_wall") | $(ms "$cat_wall") |\
 $(ratio "$v3_wall" "$cat_wall") | $(ms "$dd_cpu") | $(ratio "$v3_cpu" "$dd_cpu") |")
    if [ "$place" = disk ]; then
      sync_wall=$(csv_field "$csv" mean cat+sync)
      sync_cpu=$(cpu_of "$csv" cat+sync)
      sync_rows+=("| $size | $(ms "$v3_wall") | $(ms "$sync_wall") |\
 **$(ratio "$v3_wall" "$sync_wall")** | $(ms "$v3_cpu") | $(ms "$sync_cpu") |\
 $(ratio "$v3_cpu" "$sync_cpu") |")
    fi
  done
done

# --- Memory, heap allocations and instructions --------------------------------
# Measured in the first place (tmpfs when there is one): the figures do not
# depend on where the files are.
place=${places[0]}
rss_sizes=(2 1000 4000 32767)
rss_runs=21
declare -A rss_folder rss_peaks
for size in "${rss_sizes[@]}"; do rss_folder[$size]=$(sample_folder "$place" "$size"); done
note "peak memory for ${rss_sizes[*]} records per file, $rss_runs runs of each"
# The peak of one run varies by some pages from run to run whatever the size
# (the kernel counts resident pages only roughly), so the sizes take turns and
# the median of their runs is compared.
for _ in $(seq "$rss_runs"); do
  for size in "${rss_sizes[@]}"; do
    folder=${rss_folder[$size]}
    (cd "$folder" && eval "$outputs" && /usr/bin/time -v "$program" >v3upgrade.out 2>time.txt)
    rss_peaks[$size]+="$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' \
      "$folder/time.txt") "
  done
done
rss_rows=()
declare -A rss_median
for size in "${rss_sizes[@]}"; do
  (cd "${rss_folder[$size]}" && eval "$outputs")
  read -r -a sorted <<<"$(tr ' ' '\n' <<<"${rss_peaks[$size]}" | sort -n | tr '\n' ' ')"
  rss_median[$size]=${sorted[$((rss_runs / 2))]}
  rss_rows+=("| $size | ${rss_median[$size]} | ${sorted[0]} | ${sorted[$((rss_runs - 1))]} |")
done

declare -A allocations instructions
for size in 2 32767; do
  folder=$(sample_folder "$place" "$size")
  note "heap allocations and instructions for $size records per file (valgrind)"
  (cd "$folder" && valgrind "$program" >v3upgrade.out 2>memcheck.txt && eval "$outputs")
  allocations[$size]=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' \
    "$folder/memcheck.txt" | tr -d ,)
  (cd "$folder" && valgrind --tool=callgrind --callgrind-out-file=callgrind.out "$program" \
    >v3upgrade.out 2>callgrind.txt && eval "$outputs")
  instructions[$size]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$folder/callgrind.txt")
done
records_of_largest=$((2 * 32767))

# --- The report -------------------------------------------------------------
echo "# Performance"
echo
echo "Measured $measured_at, commit $commit, $(uname -m), $cpu_model, $(nproc) of $(nproc --all)" \
  "cores (Linux $(uname -r); load average $load_before at the start and $(load_average) at the end)."
echo "Made by bench/run_bench.sh, program $(shown_path "$program"); run it again for figures of another change"
echo "or machine rather than editing them."
echo
echo "Timing against cat copying the same two files (mean of hyperfine's runs, standard output to a"
echo "file; CPU = user + system; ratio = v3upgrade / cat; the folder is in tmpfs, /dev/shm, or on"
echo "disk, under $(shown_path "$disk_root")). cat has the kernel copy the files (copy_file_range); dd bs=512K copies"
echo "them with read and write calls, as v3upgrade must:"
echo
echo "| records per file | folder | v3upgrade CPU ms | cat CPU ms | CPU ratio | v3upgrade wall ms | cat wall ms | wall ratio | dd CPU ms | CPU ratio to dd |"
echo "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${cpu_rows[@]}"
echo
echo "Syncing to disk (v3upgrade syncs each V3 file and the folder; cat is followed by"
echo "\`sync TEAM.CPY PLAYER.CPY\`; the same runs on disk as above):"
echo
echo "| records per file | v3upgrade wall ms | cat + sync wall ms | wall ratio | v3upgrade CPU ms | cat + sync CPU ms | CPU ratio |"
echo "|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${sync_rows[@]}"
echo
echo "Memory and work per run:"
echo
echo "| records per file | peak resident memory KiB, median of $rss_runs runs | least | most |"
echo "|---:|---:|---:|---:|"
printf '%s\n' "${rss_rows[@]}"
echo
echo "Peak resident memory (medians), 32,767 records minus 4,000 records:" \
  "$((rss_median[32767] - rss_median[4000])) KiB."
echo "Heap allocations per run: ${allocations[2]} for 2 records, ${allocations[32767]} for 32,767 records."
echo "Instructions (callgrind): ${instructions[2]} for 2 records, ${instructions[32767]} for 32,767 records:"
awk -v all="${instructions[32767]}" -v few="${instructions[2]}" -v n="$records_of_largest" 'BEGIN {
  printf "%.0f per record (total / %d, the records of both files), %.0f per record beyond the\n" \
         "fixed cost of a run.\n", all / n, n, (all - few) / (n - 4) }'
echo
echo "hyperfine's own output is in $(shown_path "$log")."

echo
bash "$(dirname "${BASH_SOURCE[0]}")/folder_names.sh" "$program" "$make_sample" "$(root_of "$place")"

echo
bash "$(dirname "${BASH_SOURCE[0]}")/measures.sh" "$make_sample" "$disk_root"

if [ -n "$record_bench" ]; then
  echo
  echo "Per-record work (Google Benchmark; one iteration is one record or one progress update):"
  echo
  # Google Benchmark names the program as it was started (argv[0]).
  (exec -a "$(shown_path "$record_bench")" "$record_bench" --benchmark_color=false 2>&1)
fi
