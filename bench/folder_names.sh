#!/usr/bin/env bash
# folder_names.sh PROGRAM MAKE_SAMPLE ROOT [NAMES]
#
# Prints, as a Markdown table, the peak resident memory (GNU time, median of
# the runs) and the heap allocations (valgrind) of one run of v3upgrade
# (PROGRAM) on a sample folder of 2 records per file made by MAKE_SAMPLE, as
# it is and with NAMES (by default 200,000) other empty files beside the old
# files, in folders made under ROOT and removed at the end. A pass reads the
# folder's names to find its files in any letter case; the figures show
# whether what it keeps grows with the folder. Needs valgrind and
# /usr/bin/time; it installs nothing. Paths in the report are relative to
# the source tree (shown_path.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/shown_path.sh"

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: folder_names.sh PROGRAM MAKE_SAMPLE ROOT [NAMES]" >&2
  exit 2
fi
program=$(realpath "$1")
make_sample=$(realpath "$2")
mkdir -p "$3"
work=$(mktemp -d "$(realpath "$3")/folder-names.XXXXXX")
trap 'rm -rf "$work"' EXIT
names=${4:-200000}

missing=()
command -v valgrind >/dev/null || missing+=("valgrind")
[ -x /usr/bin/time ] || missing+=("time (for /usr/bin/time)")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "folder_names.sh: these Debian packages are missing: ${missing[*]}" >&2
  exit 1
fi

outputs="rm -f TEAMV3.DAT PLAYERV3.DAT TEAMV3.TMP PLAYERV3.TMP v3upgrade.out time.txt memcheck.txt"
small="$work/small"
large="$work/large"
"$make_sample" "$small" 2 >/dev/null
"$make_sample" "$large" 2 >/dev/null
echo "folder_names.sh: making $names names in $large" >&2
# Names longer than a short string (16 bytes and more), as most are, so that
# a copy of each would cost an allocation; none matches a name the passes
# look for.
(cd "$large" && seq -f 'unrelated-name-%07g.dat' "$names" | xargs touch)

runs=11
declare -A peaks
for _ in $(seq "$runs"); do
  for folder in "$small" "$large"; do
    (cd "$folder" && eval "$outputs" && /usr/bin/time -v "$program" >v3upgrade.out 2>time.txt)
    peaks[$folder]+="$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' \
      "$folder/time.txt") "
  done
done

rows=()
for folder in "$small" "$large"; do
  read -r -a sorted <<<"$(tr ' ' '\n' <<<"${peaks[$folder]}" | sort -n | tr '\n' ' ')"
  (cd "$folder" && eval "$outputs" && valgrind "$program" >v3upgrade.out 2>memcheck.txt)
  allocations=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' "$folder/memcheck.txt" \
    | tr -d ,)
  other=0
  [ "$folder" = "$large" ] && other=$names
  rows+=("| $other | ${sorted[$((runs / 2))]} | ${sorted[0]} | ${sorted[$((runs - 1))]} | $allocations |")
done

echo "Folder size (2 records per file; the other names are empty files beside the old files and"
echo "the run's output; the folders are under $(shown_path "$3"), $(df --output=fstype "$work" | tail -n 1)):"
echo
echo "| other names in the folder | peak resident memory KiB, median of $runs runs | least | most | heap allocations (valgrind) |"
echo "|---:|---:|---:|---:|---:|"
printf '%s\n' "${rows[@]}"
