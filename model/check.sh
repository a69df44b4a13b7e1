#!/usr/bin/env bash
# Checks the model of the team pass (model/team_pass.pml) with SPIN: every
# configuration must hold every invariant, and every sensitivity switch
# (which takes one guard away) must make the check fail with the invariant
# it is there for. Each check is bounded: SPIN's search depth (-m) and its
# memory (MEMLIM, in MB). Prints one line per check (states, depth, time)
# and fails unless all is as expected.
#
# usage: model/check.sh [WORK_FOLDER]
set -euo pipefail
model="$(cd "$(dirname "$0")" && pwd)/team_pass.pml"
work="${1:-$(mktemp -d)}"
mkdir -p "$work"
depth=100000
memory_mb=2048
failed=0

# check NAME EXPECTED PATTERN DEFINE...: EXPECTED is "holds" or "fails"; a
# check that must fail must also print PATTERN (the invariant's assertion,
# the never claim's end or an invalid end state).
check() {
  local name="$1" expected="$2" pattern="$3"
  shift 3
  local dir="$work/$name"
  rm -rf "$dir" && mkdir -p "$dir"
  local started=$SECONDS
  (cd "$dir" && spin -a "$@" "$model" >spin.txt 2>&1 &&
    gcc -O1 -w -DSAFETY -DMEMLIM=$memory_mb -o pan pan.c 2>gcc.txt &&
    { ./pan -m$depth >pan.txt 2>&1 || true; }) || {
    echo "FAIL: $name: the model did not build ($dir)"
    cat "$dir/spin.txt" "$dir/gcc.txt" 2>/dev/null | head -20
    failed=1
    return
  }
  local out="$dir/pan.txt"
  local states depth_reached errors
  states=$(awk '/states, stored/ {print $1; exit}' "$out")
  depth_reached=$(sed -n 's/.*depth reached \([0-9]*\).*/\1/p' "$out" | head -1)
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$out" | head -1)
  local what="$states states, depth $depth_reached, $((SECONDS - started)) s"
  if grep -q "error: max search depth too small\|pan: out of memory" "$out"; then
    echo "FAIL: $name: the search did not finish within its bounds ($what)"
    failed=1
  elif [ "$expected" = holds ]; then
    if [ "$errors" = 0 ]; then
      echo "holds: $name ($what)"
    else
      echo "FAIL: $name: $(grep -m1 '^pan:' "$out") ($what)"
      failed=1
    fi
  elif [ "${errors:-0}" != 0 ] && grep -q -- "$pattern" "$out"; then
    echo "fails, as it must: $name: $(grep -m1 '^pan:[0-9]' "$out") ($what)"
  else
    echo "FAIL: $name: the switch did not make the check fail with '$pattern' ($what)"
    failed=1
  fi
}

# The model as the code stands: each move (by the open file, the program's
# plain road, and the three moves by name where that cannot be had), each
# form of the application, in both orders of the end of the pass
# (model/call_order.py says which one the program has). Where locks are
# refused, or two runs cannot see each other's (a Linux and a Windows run on
# one share), two runs meet with neither claim nor mark; the move by the open
# file keeps them apart, so that is checked with two runs, and each move by
# name with one.
for order in "" SYNC_BEFORE_WRITER_CHECK; do
  defines=()
  if [ -n "$order" ]; then defines=(-D"$order"); fi
  for move in BY_OWN BY_RENAME BY_LINK BY_FAT; do
    for app in REWRITE SAVE KEEP_OPEN; do
      check "$move-$app${order:+-$order}" holds "" -DMOVE=$move -DAPP=$app "${defines[@]}"
    done
    runs=1
    if [ "$move" = BY_OWN ]; then runs=2; fi
    check "$move-locks-refused${order:+-$order}" holds "" -DMOVE=$move -DAPP=REWRITE \
      -DLOCKS_REFUSED -DRUNS=$runs "${defines[@]}"
  done
  check "BY_OWN-locks-refused-SAVE${order:+-$order}" holds "" -DAPP=SAVE -DLOCKS_REFUSED \
    "${defines[@]}"
  check "no-deadlock${order:+-$order}" holds "" -DASSERTIONS_ONLY -DAPP=KEEP_OPEN "${defines[@]}"
done

# Each guard taken away: the check must fail, with its invariant.
claim_end="claim violated\|end state in claim"
check "I1-NO_SYNC" fails "$claim_end" -DNO_SYNC -DAPP=SAVE
check "I1-NO_CHANGE_CHECK" fails "$claim_end" -DNO_CHANGE_CHECK -DAPP=REWRITE
check "I1-MOVE_BY_NAME" fails "$claim_end\|durable\[2\]==t" -DMOVE=BY_RENAME -DLOCKS_REFUSED \
  -DAPP=REWRITE
check "I2-NO_EXCL" fails "ino\[t\].old" -DNO_EXCL -DAPP=SAVE -DRUNS=1
check "I3-NO_REPLACE_GUARDS" fails "name\[2\]==0" -DNO_REPLACE_GUARDS -DMOVE=BY_RENAME -DAPP=SAVE
check "I4-NO_MARK" fails "maker" -DNO_MARK -DAPP=SAVE
check "I5-IGNORE_SYNC_FAILURE" fails "durable\[2\]==t" -DIGNORE_SYNC_FAILURE -DASSERTIONS_ONLY -DAPP=SAVE
check "I6-NO_WAIT_BOUND" fails "invalid end state" -DNO_WAIT_BOUND -DASSERTIONS_ONLY -DAPP=KEEP_OPEN
check "I7-NO_FOUND_TIDY" fails "said\[0\]" -DNO_FOUND_TIDY -DAPP=SAVE

if [ "$failed" != 0 ]; then
  echo "the model's checks FAILED (their folders are in $work)"
  exit 1
fi
echo "the model holds every invariant, and every switch breaks its own"
