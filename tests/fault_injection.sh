#!/usr/bin/env bash
# Fault injection on the real program. v3upgrade is run once on a sample
# folder under strace, and every I/O system call it makes on that folder and
# on standard output, from the first time it touches a data file, is listed.
# Then, for each listed call, one run makes exactly that call fail with a
# fitting error and one run kills the program as the call is entered (before
# the kernel carries it out), so every point between two calls is a kill point.
#
# After every such run: TEAM.DAT and PLAYER.DAT are byte-identical, and each
# V3 file is either absent or exactly the file of a clean run. After a failure
# (not a kill) also: the exit status is 0, nothing but those files is left,
# and a V3 file is absent exactly when the output gives one failure message
# of its pass. After every run, a plain run in the same folder finishes the
# conversion exactly and leaves no other file.
#
# Two outcomes are right by design and pass these checks: a failed existence
# check (the open or lstat of a V3 file) makes the program take the V3 file
# as absent and convert, which loses nothing; and a failed sync of the folder
# is ignored, as some systems cannot sync a folder, so the V3 file stands and
# no failure is reported.
#
# usage: fault_injection.sh PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]
# The summary (calls broken, kill points) is printed and, when a file is
# named, also written there.
set -euo pipefail

readonly team_records=30
readonly player_records=40

# Every failure message of each pass, as whole output lines.
readonly team_failures="Can't open team\\.dat|Can't create teamv3\\.dat|Can't read TEAM\\.DAT|Can't write TEAMV3\\.DAT|TEAM\\.DAT is missing (its header record|record [0-9]+ of [0-9]+) - not converted\\."
readonly player_failures="Can't open PLAYER\\.DAT|Can't create PLAYERV3\\.dat|Can't read PLAYER\\.DAT|Can't write PLAYERV3\\.DAT|PLAYER\\.DAT is missing (its header record|record [0-9]+ of [0-9]+) - not converted\\."
readonly team_found="TEAMV3.DAT found - conversion already done."
readonly player_found="PLAYERV3.DAT found - conversion already done."

# Reads an `strace -f -y` log. For each system call line it works out the
# call's object: the file it names or whose descriptor it uses, as a name in
# the data folder ("." for the folder itself), "stdout" for the output file,
# or "-" for anything else (the loader's files, memory, instrumentation).
#   mode=list: prints "K NAME OBJECT ERRNO" for each call on an object made
#     from the first call on a data file on, K counting calls of NAME from the
#     start; the other calls there go to `others` as "NAME COUNT".
#   mode=pick: prints "OBJECT INJECTED LAST" for call K of NAME (INJECTED is
#     1 when strace marks it injected, LAST is 1 when no call of NAME follows
#     it), then the number of injected calls in the log; "none" when there is
#     no call K.
read -r -d '' calls_awk <<'AWK' || true
function object_of(args,    p, e, path) {
  if (substr(args, 1, 9) == "AT_FDCWD<") {
    p = index(args, ">, \"")
    if (p == 0) return "-"
    args = substr(args, p + 3)
  }
  if (substr(args, 1, 1) == "\"") {
    e = index(substr(args, 2), "\"")
    path = substr(args, 2, e - 1)
    return substr(path, 1, 1) == "/" ? "-" : path
  }
  if (args ~ /^[0-9]+</) {
    p = index(args, "<")
    e = index(args, ">")
    path = substr(args, p + 1, e - p - 1)
    if (path == folder) return "."
    if (path == out) return "stdout"
    if (substr(path, 1, length(folder) + 1) == folder "/") return substr(path, length(folder) + 2)
    return "-"
  }
  return "-"
}
# The error a call of this kind meets in real life.
function errno_for(name, line) {
  if (name ~ /^(read|pread64|readv|preadv)$/) return "EIO"
  if (name ~ /^(write|pwrite64|writev|pwritev|fallocate|ftruncate)$/) return "ENOSPC"
  if (name ~ /^(open|openat|creat)$/) return line ~ /O_CREAT/ ? "ENOSPC" : "EACCES"
  if (name ~ /^(unlink|unlinkat|rename|renameat|renameat2|newfstatat|stat|lstat|statx|access|faccessat|faccessat2|mkdir|rmdir)$/) return "EACCES"
  if (name == "fcntl") return "EBADF"
  if (name == "ioctl") return "ENOTTY"
  if (name == "lseek") return "EINVAL"
  return "EIO"
}
/^([0-9]+ +)?[a-z0-9_]+\(/ {
  line = $0
  sub(/^[0-9]+ +/, "", line)
  p = index(line, "(")
  name = substr(line, 1, p - 1)
  object = object_of(substr(line, p + 1))
  k = ++count[name]
  if (mode == "list") {
    if (!started && object ~ /^(TEAM|PLAYER)(V3)?\.(DAT|TMP)$/) started = 1
    if (!started) next
    if (object != "-") print k, name, object, errno_for(name, line)
    else other[name]++
  } else if (mode == "pick") {
    if (line ~ /\(INJECTED\)/) injected++
    if (name == want_name && k == want_k) picked = object " " (line ~ /\(INJECTED\)/ ? 1 : 0)
  }
}
END {
  if (mode == "list") {
    for (name in other) print name, other[name] > others
  } else if (mode == "pick") {
    if (picked == "") { print "none"; exit }
    print picked, (count[want_name] == want_k ? 1 : 0), injected + 0
  }
}
AWK

# Prints the output file `file` as lines, progress lines split at their
# carriage returns.
output_lines() {
  tr '\r' '\n' <"$1"
}

# Prints the names of everything in folder $1, hidden ones too, sorted.
names_in() {
  local path
  for path in "$1"/* "$1"/.*; do
    case ${path##*/} in
      . | ..) ;;
      *) if [ -e "$path" ] || [ -L "$path" ]; then echo "${path##*/}"; fi ;;
    esac
  done | sort
}

count_lines() {  # count_lines FILE REGEX: output lines that are wholly REGEX
  output_lines "$1" | grep -cxE "$2" || true
}

# Runs the program in DIR/data with output to DIR/out; the status is in `status`.
run_plain() {
  status=0
  (cd "$1/data" && "$program" >"$1/out" 2>"$1/err" </dev/null) || status=$?
}

# One fault run, then its clean run; prints "FAIL ..." lines and returns 1 on
# any problem.
#   job INDEX MODE NAME K OBJECT ERRNO   (MODE is fail or kill)
job() {
  local index=$1 mode=$2 name=$3 k=$4 object=$5 errno=$6
  local dir="$work/run$index" inject what problems=()
  mkdir -p "$dir/data"
  cp -p "$work/fixture/TEAM.DAT" "$work/fixture/PLAYER.DAT" "$dir/data/"
  if [ "$mode" = fail ]; then
    inject="$name:error=$errno:when=$k"
    what="$name #$k on $object failing with $errno"
  else
    inject="$name:signal=SIGKILL:when=$k"
    what="kill at $name #$k on $object"
  fi

  # K counts every call of NAME from the program's start, the loader's too;
  # the runs are deterministic, so no -P narrowing is needed, and the log is
  # checked below to show that the call hit is the listed one.
  status=0
  (cd "$dir/data" &&
    "${strace[@]}" -f -y -o "$dir/log" -e trace="$name" -e inject="$inject" "$program" \
      >"$dir/out" 2>"$dir/err" </dev/null) 2>>"$dir/err" || status=$?

  # The call hit is the listed one: same kind, same object.
  local picked
  picked=$(awk -v mode=pick -v folder="$dir/data" -v out="$dir/out" -v want_name="$name" \
    -v want_k="$k" "$calls_awk" "$dir/log")
  if [ "$mode" = fail ]; then
    [ "$picked" = "$object 1 0 1" ] || [ "$picked" = "$object 1 1 1" ] ||
      problems+=("strace did not fail the listed call alone (saw: $picked)")
  else
    [ "$picked" = "$object 0 1 0" ] && grep -q '^[0-9]* *+++ killed by SIGKILL +++' "$dir/log" ||
      problems+=("strace did not kill the program at the listed call (saw: $picked)")
  fi

  local old v3
  for old in TEAM.DAT PLAYER.DAT; do
    cmp -s "$work/fixture/$old" "$dir/data/$old" || problems+=("$old changed")
  done
  local -A present=()
  for v3 in TEAMV3.DAT PLAYERV3.DAT; do
    if [ -e "$dir/data/$v3" ] || [ -L "$dir/data/$v3" ]; then
      present[$v3]=1
      cmp -s "$work/reference/data/$v3" "$dir/data/$v3" ||
        problems+=("$v3 is there but is not the complete conversion")
    fi
  done

  local name_left allowed="TEAM.DAT PLAYER.DAT TEAMV3.DAT PLAYERV3.DAT"
  # A kill may leave a temporary file: the next run removes it.
  [ "$mode" = kill ] && allowed+=" TEAMV3.TMP PLAYERV3.TMP"
  for name_left in $(names_in "$dir/data"); do
    case " $allowed " in *" $name_left "*) ;; *) problems+=("left behind: $name_left") ;; esac
  done

  if [ "$mode" = fail ]; then
    [ "$status" -eq 0 ] || problems+=("exit status $status")
    [ ! -s "$dir/err" ] || problems+=("printed on the error stream: $(head -c 300 "$dir/err")")
    if [ "$object" = stdout ]; then
      # Standard output is the program's only channel, so a failed write to
      # it cannot be reported; what must hold is that it changes nothing
      # else: the conversion goes on, and both V3 files are complete.
      [ -n "${present[TEAMV3.DAT]:-}" ] && [ -n "${present[PLAYERV3.DAT]:-}" ] ||
        problems+=("a failed write to standard output stopped the conversion")
    else
      local pass failures file n
      for pass in team player; do
        if [ $pass = team ]; then
          failures=$team_failures file=TEAMV3.DAT
        else
          failures=$player_failures file=PLAYERV3.DAT
        fi
        n=$(count_lines "$dir/out" "$failures")
        if [ -n "${present[$file]:-}" ]; then
          [ "$n" -eq 0 ] || problems+=("$file was made but the output reports a failure")
        else
          [ "$n" -eq 1 ] || problems+=("$file is absent but the output gives $n failure messages")
        fi
      done
    fi
  fi

  # The clean run after it finishes the job exactly.
  local fault_out
  fault_out=$(output_lines "$dir/out" | head -c 2000) || true
  run_plain "$dir"
  [ "$status" -eq 0 ] || problems+=("clean run: exit status $status")
  [ ! -s "$dir/err" ] || problems+=("clean run: printed on the error stream: $(head -c 300 "$dir/err")")
  for old in TEAM.DAT PLAYER.DAT; do
    cmp -s "$work/fixture/$old" "$dir/data/$old" || problems+=("clean run: $old changed")
  done
  for v3 in TEAMV3.DAT PLAYERV3.DAT; do
    cmp -s "$work/reference/data/$v3" "$dir/data/$v3" ||
      problems+=("clean run: $v3 is not the complete conversion")
  done
  local left
  left=$(names_in "$dir/data" | tr '\n' ' ')
  [ "$left" = "PLAYER.DAT PLAYERV3.DAT TEAM.DAT TEAMV3.DAT " ] ||
    problems+=("clean run: the folder holds $left")
  [ "$(count_lines "$dir/out" "$team_failures|$player_failures")" -eq 0 ] ||
    problems+=("clean run: the output reports a failure")
  [ "$(count_lines "$dir/out" "${team_found//./\\.}")" -eq "${present[TEAMV3.DAT]:-0}" ] ||
    problems+=("clean run: TEAMV3.DAT found message does not match the folder")
  [ "$(count_lines "$dir/out" "${player_found//./\\.}")" -eq "${present[PLAYERV3.DAT]:-0}" ] ||
    problems+=("clean run: PLAYERV3.DAT found message does not match the folder")

  if [ "${#problems[@]}" -gt 0 ]; then
    local problem
    for problem in "${problems[@]}"; do echo "FAIL: $what: $problem"; done
    echo "  output of the fault run:"
    printf '%s\n' "$fault_out" | sed 's/^/    /'
    echo "  strace log:"
    sed 's/^/    /' "$dir/log"
    return 1
  fi
  echo "ok"
  rm -rf "$dir"
}

program=${V3_FAULTS_PROGRAM:-}
work=${V3_FAULTS_WORK:-}
# The address layout is fixed for every traced run: a sanitizer runtime reads
# its own memory map, in a number of reads that depends on the layout, and
# call K must be the same call in every run.
strace=(strace)
if setarch "$(uname -m)" -R true 2>/dev/null; then strace=(setarch "$(uname -m)" -R strace); fi
if [ "${1:-}" = --job ]; then
  shift
  job "$@"
  exit
fi

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: fault_injection.sh PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]" >&2
  exit 2
fi
program=$(realpath "$1")
make_sample=$2
summary_file=${3:-}
if ! command -v strace >/dev/null; then
  echo "fault injection needs strace (on Debian: apt-get install strace)" >&2
  exit 1
fi
if ! strace -f -o /dev/null true; then
  echo "strace cannot trace here (is ptrace allowed?)" >&2
  exit 1
fi
# LeakSanitizer cannot run under a tracer; a sanitizer build still checks
# everything else.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d "${TMPDIR:-/tmp}/v3upgrade-faults.XXXXXX")
trap 'rm -rf "$work"' EXIT
export V3_FAULTS_PROGRAM=$program V3_FAULTS_WORK=$work

"$make_sample" "$work/fixture" "$team_records" "$player_records"

# The clean run every fault run is judged against.
mkdir -p "$work/reference/data"
cp -p "$work/fixture/TEAM.DAT" "$work/fixture/PLAYER.DAT" "$work/reference/data/"
run_plain "$work/reference"
if [ "$status" -ne 0 ] || [ "$(names_in "$work/reference/data" | wc -l)" -ne 4 ] ||
  [ "$(count_lines "$work/reference/out" "$team_failures|$player_failures")" -ne 0 ]; then
  echo "the clean run failed:" >&2
  cat "$work/reference/out" >&2
  exit 1
fi

# The listing run, under strace: it must come out the same as the clean run.
mkdir -p "$work/trace/data"
cp -p "$work/fixture/TEAM.DAT" "$work/fixture/PLAYER.DAT" "$work/trace/data/"
(cd "$work/trace/data" && "${strace[@]}" -f -y -o "$work/trace/log" "$program" >"$work/trace/out" </dev/null)
for v3 in TEAMV3.DAT PLAYERV3.DAT; do
  cmp -s "$work/reference/data/$v3" "$work/trace/data/$v3" || {
    echo "the run under strace did not convert $v3" >&2
    exit 1
  }
done
awk -v mode=list -v folder="$work/trace/data" -v out="$work/trace/out" \
  -v others="$work/others" "$calls_awk" "$work/trace/log" >"$work/calls"
: >>"$work/others"
calls=$(wc -l <"$work/calls")
if [ "$calls" -eq 0 ]; then
  echo "no I/O calls seen under strace" >&2
  exit 1
fi

# Two runs per call, as many at a time as there are processors.
awk '{ print "f" NR, "fail", $2, $1, $3, $4; print "k" NR, "kill", $2, $1, $3, "-" }' \
  "$work/calls" >"$work/jobs"
status=0
xargs -P "$(nproc)" -L 1 bash "$0" --job <"$work/jobs" >"$work/results" || status=$?
failed_runs=$(grep -c '^FAIL' "$work/results" || true)
passed_runs=$(grep -cx 'ok' "$work/results" || true)
passed=false
[ "$status" -eq 0 ] && [ "$failed_runs" -eq 0 ] && [ "$passed_runs" -eq $((2 * calls)) ] && passed=true

{
  echo "fault injection: v3upgrade on TEAM.DAT ($team_records records) and PLAYER.DAT ($player_records records)"
  echo "I/O calls from the first call on a data file: $calls, of $(awk '{ print $2 }' "$work/calls" | sort -u | wc -l) system calls ($(awk '{ print $2 }' "$work/calls" | sort -u | tr '\n' ' ' | sed 's/ $//'))"
  awk '{ printf "  %3d  %-11s %-13s (%s #%d)  fails with %s\n", NR, $2, $3, $2, $1, $4 }' "$work/calls"
  if [ -s "$work/others" ]; then
    echo "other calls there, on no file of the folder nor standard output, not broken: $(sort "$work/others" | awk '{ printf "%s%s x%d", sep, $1, $2; sep = ", " }')"
  fi
  if $passed; then
    echo "broke $calls calls and killed at $calls points ($((2 * calls)) runs, each followed by a clean run): the old files stayed intact, each V3 file was absent or complete, every failure was reported, and each clean run finished the conversion"
  else
    echo "FAILED: $passed_runs of $((2 * calls)) runs passed, $failed_runs found a problem"
    grep -vx ok "$work/results" || true
  fi
  echo "time: ${SECONDS}s with $(nproc) runs at a time"
} | tee ${summary_file:+"$summary_file"}
$passed
