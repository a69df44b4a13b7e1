#!/usr/bin/env bash
# Checks the model of the team pass (model/team_pass.pml) with SPIN: every
# configuration must hold every invariant, SPIN's invalid end states (I6)
# included, and must reach the success line (a model in which every run
# abandons holds every invariant and is worth nothing); every sensitivity
# switch (which takes one guard away) must make the check fail with the
# invariant it is there for. Each check is bounded: SPIN's search depth (-m)
# and its memory (MEMLIM, in MB, for each of the checks that run at once,
# one per core). Prints one line per check (states, depth, time) and fails
# unless all is as expected.
#
# usage: model/check.sh [WORK_FOLDER]
set -euo pipefail
model="$(cd "$(dirname "$0")" && pwd)/team_pass.pml"
work="${1:-$(mktemp -d)}"
mkdir -p "$work"
depth=100000
memory_mb=2048
cores=$(nproc)
# The success line: the statement that model/team_pass.pml puts first there.
success_line=$(grep -n 'assert((held & CONVERTS(t)) != 0);' "$model" | cut -d: -f1)
if [ -z "$success_line" ]; then
  echo "FAIL: the success line is not found in $model"
  exit 1
fi
names=()

# run_check NAME EXPECTED PATTERN DEFINE...: writes the check's line to
# NAME/result. EXPECTED is "holds", "fails" (the check must fail, and print
# PATTERN: the invariant's assertion or an invalid end state) or
# "unreached" (the check must hold, but never reach the success line).
# -DREVERSE is for SPIN's search (pan.c): it tries the processes in reverse
# order, the monitor first, so that a fault is seen as I1 when it breaks I1
# at once and an assertion of the pass a few steps later.
run_check() {
  local name="$1" expected="$2" pattern="$3"
  shift 3
  local dir="$work/$name"
  local result="$dir/result"
  local started=$SECONDS
  local search=()
  if [[ " $* " == *" -DREVERSE "* ]]; then search=(-DREVERSE); fi
  (cd "$dir" && spin -a "$@" "$model" >spin.txt 2>&1 &&
    gcc -O1 -w -DSAFETY -DMEMLIM=$memory_mb "${search[@]}" -o pan pan.c 2>gcc.txt &&
    { ./pan -m$depth >pan.txt 2>&1 || true; }) || {
    { echo "FAIL: $name: the model did not build ($dir)"
      cat "$dir/spin.txt" "$dir/gcc.txt" 2>/dev/null | head -20; } >"$result"
    return
  }
  local out="$dir/pan.txt"
  local states depth_reached errors reached=yes
  states=$(awk '/states, stored/ {print $1; exit}' "$out")
  depth_reached=$(sed -n 's/.*depth reached \([0-9]*\).*/\1/p' "$out" | head -1)
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$out" | head -1)
  if grep -q "team_pass.pml:$success_line," "$out"; then reached=no; fi
  local what="$states states, depth $depth_reached, $((SECONDS - started)) s"
  if grep -q "error: max search depth too small\|pan: out of memory" "$out"; then
    echo "FAIL: $name: the search did not finish within its bounds ($what)"
  elif [ "$expected" = holds ] && [ "$errors" = 0 ] && [ "$reached" = yes ]; then
    echo "holds: $name ($what)"
  elif [ "$expected" = holds ] && [ "$errors" = 0 ]; then
    echo "FAIL: $name: no run reaches the success line ($what)"
  elif [ "$expected" = holds ]; then
    echo "FAIL: $name: $(grep -m1 '^pan:' "$out") ($what)"
  elif [ "$expected" = unreached ] && [ "$errors" = 0 ] && [ "$reached" = no ]; then
    echo "fails, as it must: $name: no run reaches the success line ($what)"
  elif [ "$expected" = unreached ]; then
    echo "FAIL: $name: the switch did not keep every run from the success line ($what)"
  elif [ "${errors:-0}" != 0 ] && grep -q -- "$pattern" "$out"; then
    echo "fails, as it must: $name: $(grep -m1 '^pan:[0-9]' "$out") ($what)"
  else
    echo "FAIL: $name: the switch did not make the check fail with '$pattern' ($what)"
  fi >"$result"
}

# check NAME EXPECTED PATTERN DEFINE...: runs the check in the background,
# at most one per core at once; the lines are printed in this order at the
# end.
check() {
  local dir="$work/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  names+=("$1")
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  run_check "$@" &
}

# The model as the code stands: each move (by the open file, the program's
# plain road, and the three moves by name where that cannot be had), each
# form of the application, in both orders of the end of the pass
# (model/call_order.py says which one the program has). Where locks are
# refused, or two runs cannot see each other's (a Linux and a Windows run on
# one share), two runs meet with neither claim nor mark; the move by the open
# file keeps them apart, so that is checked with two runs, and each move by
# name with one. NO_CLAIM (the claim always refused, the marks kept) holds
# with two runs and every move: no invariant rests on the claim.
# LEASE_REFUSED (no lease can be had; one run, which opens TEAM.DAT before
# the application starts) and COARSE_TIMES (a write may leave the old file's
# stamp as it was) each take one of the two looks for a writer away; each
# holds with the other.
for order in "" SYNC_BEFORE_WRITER_CHECK; do
  defines=()
  if [ -n "$order" ]; then defines=(-D"$order"); fi
  suffix="${order:+-$order}"
  for move in BY_OWN BY_RENAME BY_LINK BY_FAT; do
    for app in REWRITE SAVE KEEP_OPEN; do
      check "$move-$app$suffix" holds "" -DMOVE=$move -DAPP=$app "${defines[@]}"
    done
    runs=1
    if [ "$move" = BY_OWN ]; then runs=2; fi
    check "$move-locks-refused$suffix" holds "" -DMOVE=$move -DAPP=REWRITE \
      -DLOCKS_REFUSED -DRUNS=$runs "${defines[@]}"
  done
  check "BY_OWN-locks-refused-SAVE$suffix" holds "" -DAPP=SAVE -DLOCKS_REFUSED "${defines[@]}"
  for move in BY_OWN BY_RENAME BY_LINK BY_FAT; do
    check "$move-NO_CLAIM-SAVE$suffix" holds "" -DNO_CLAIM -DMOVE=$move -DAPP=SAVE "${defines[@]}"
  done
  check "BY_OWN-NO_CLAIM-REWRITE$suffix" holds "" -DNO_CLAIM -DAPP=REWRITE "${defines[@]}"
  for app in REWRITE SAVE; do
    check "BY_OWN-LEASE_REFUSED-$app$suffix" holds "" -DLEASE_REFUSED -DRUNS=1 -DAPP=$app \
      "${defines[@]}"
  done
  check "BY_OWN-COARSE_TIMES-REWRITE$suffix" holds "" -DCOARSE_TIMES -DAPP=REWRITE \
    "${defines[@]}"
done

# Each guard taken away: the check must fail, with its invariant.
i1="cand&"
check "I1-NO_SYNC" fails "$i1" -DNO_SYNC -DAPP=SAVE -DREVERSE
check "I1-MOVE_BY_NAME" fails "$i1\|durable\[2\]==t" -DMOVE=BY_RENAME -DLOCKS_REFUSED \
  -DAPP=REWRITE
check "I2-NO_EXCL" fails "ino\[t\].old" -DNO_EXCL -DAPP=SAVE -DRUNS=1
check "I3-NO_MOVE_LOOK" fails "name\[2\]==0" -DNO_MOVE_LOOK -DMOVE=BY_FAT -DAPP=SAVE
check "I4-NO_MARK" fails "maker" -DNO_MARK -DAPP=SAVE
check "I5-IGNORE_SYNC_FAILURE" fails "durable\[2\]==t" -DIGNORE_SYNC_FAILURE -DWITHOUT_MONITOR \
  -DAPP=SAVE
check "I6-NO_WAIT_BOUND" fails "invalid end state" -DNO_WAIT_BOUND -DAPP=KEEP_OPEN
check "I7-NO_FOUND_TIDY" fails "said\[0\]" -DNO_FOUND_TIDY -DAPP=SAVE
check "I8-NO_LEASE" fails "held&" -DNO_LEASE -DCOARSE_TIMES -DWITHOUT_MONITOR -DAPP=REWRITE
check "I8-NO_CHANGE_LOOK" fails "held&" -DNO_CHANGE_LOOK -DLEASE_REFUSED -DRUNS=1 \
  -DWITHOUT_MONITOR -DAPP=REWRITE
check "done-SYNC_ALWAYS_FAILS" unreached "" -DSYNC_ALWAYS_FAILS -DAPP=SAVE

wait
failed=0
for name in "${names[@]}"; do
  cat "$work/$name/result"
  if grep -q '^FAIL' "$work/$name/result"; then failed=1; fi
done
if [ "$failed" != 0 ]; then
  echo "the model's checks FAILED (their folders are in $work)"
  exit 1
fi
echo "the model holds every invariant and reaches its success line, and every switch breaks its own"
