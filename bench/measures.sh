#!/usr/bin/env bash
# measures.sh MAKE_SAMPLE ROOT [ROUNDS]
#
# Prints, as Markdown, what each speed measure of the program saves: each
# patch in bench/measures/ takes one measure out, putting the plainest
# correct code in its place. The tree's sources as they stand (its tracked
# files) are built as they are and once with each patch applied, in release
# builds alike, and cpu_rounds.py times the builds in turns, ROUNDS rounds
# (by default 100), on a folder of 32,767 records per file made by MAKE_SAMPLE
# under ROOT (on disk, where the program is run); callgrind then counts each
# build's instructions on the same folder. A measure stays only where it
# saves at least 2% of the run's CPU time and the middle half of its
# differences leaves out zero (its gain shows); one that falls short goes,
# with its patch, its tests and its benchmark cases. A new measure comes with
# its patch; a patch that no longer applies after a change is made again
# from the new code. Needs cmake, a C++ compiler,
# python3 and valgrind; it installs nothing. Builds and folder, in a folder
# made under ROOT, are removed at the end.
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: measures.sh MAKE_SAMPLE ROOT [ROUNDS]" >&2
  exit 2
fi
make_sample=$(realpath "$1")
mkdir -p "$2"
work=$(mktemp -d "$(realpath "$2")/measures.XXXXXX")
trap 'rm -rf "$work"' EXIT
rounds=${3:-100}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(git -C "$here" rev-parse --show-toplevel)
note() { echo "measures.sh: $*" >&2; }

# Builds the sources in $1 into $1/build; prints the program's path.
build() {
  cmake -S "$1" -B "$1/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DV3UPGRADE_TESTS=OFF \
    -DV3UPGRADE_BENCH=OFF >"$1.log" 2>&1
  cmake --build "$1/build" --target v3upgrade >>"$1.log" 2>&1
  echo "$1/build/v3upgrade"
}

mkdir "$work/with"
(cd "$top" && git ls-files -z | tar --null -T - -cf -) | tar -xf - -C "$work/with"
note "building the program as it is"
builds=("with=$(build "$work/with")")
patches=("$here"/measures/*.patch)
[ -e "${patches[0]}" ] || patches=()
for patch in "${patches[@]}"; do
  name=$(basename "$patch" .patch)
  cp -r "$work/with" "$work/$name"
  rm -rf "$work/$name/build"
  # With the search for a repository stopped at $work, git applies the patch
  # to the copy as a plain patch, even where $work lies inside a clone.
  GIT_CEILING_DIRECTORIES="$work" git -C "$work/$name" apply "$patch"
  note "building the program $name"
  builds+=("$name=$(build "$work/$name")")
done

folder="$work/records-32767"
"$make_sample" "$folder" 32767 >/dev/null
note "timing ${#builds[@]} builds in turns, $rounds rounds"
table=$(python3 "$here/cpu_rounds.py" "$folder" "$rounds" "${builds[@]}")
instructions=()
for build_entry in "${builds[@]}"; do
  (cd "$folder" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "${build_entry#*=}" \
    >v3upgrade.out 2>callgrind.txt && rm -f TEAMV3.DAT PLAYERV3.DAT v3upgrade.out)
  instructions+=("| ${build_entry%%=*} | $(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' \
    "$folder/callgrind.txt") |")
done

echo "Speed measures, side by side (bench/measures.sh): the program as it is (\"with\") and,"
echo "for each patch in bench/measures/, built again without that measure; CPU time = user +"
echo "system of the program alone, $rounds rounds of one run of each, on 32,767 records per file"
echo "on $(df --output=fstype "$folder" | tail -n 1):"
echo
for patch in "${patches[@]}"; do
  echo "- $(basename "$patch" .patch): $(sed -n '1,/^diff --git/p' "$patch" | sed '$d' | tr '\n' ' ' |
    sed 's/ *$//')"
done
[ "${#patches[@]}" -gt 0 ] || echo "- no patches: the program has no speed measure to compare"
echo
echo "$table"
echo
echo "| build | instructions (callgrind), one run |"
echo "|---|---:|"
printf '%s\n' "${instructions[@]}"
