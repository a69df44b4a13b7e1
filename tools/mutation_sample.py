#!/usr/bin/python3
"""A mutation sample of the product code: does the suite catch small faults?

Copies the source tree into a scratch folder (never touching the tree it was
given), builds it there with the default preset (or the one given), then
applies text mutants one at a time to the product code (records/, upgrade/,
platform/ less the other system's sources, main.cpp; not the tests),
rebuilds, and runs ctest: with the windows or windows32 preset, the Windows
build and its tests under wine. A mutant that
makes a test fail, or the suite run out of time, is caught; one with which
the whole suite passes survived; one that does not compile is left out of
the score. The mutants are drawn from every line the operators below fit,
with a fixed seed, and printed with the score, each survivor with its line
before and after, so that each can be judged: a fault a user could see
needs a test; a change that makes no difference (a buffer size, a speed
measure) does not.

usage: mutation_sample.py SOURCE_TREE [--count N] [--seed S] [--jobs J]
                          [--timeout SECONDS] [--preset PRESET]
                          [--mutant 'FILE:LINE:OLD=>NEW']... [--known]
                          [--check-known]
  --mutant  applies the given replacements instead of a drawn sample (OLD is
            replaced by NEW on line LINE of FILE; an empty NEW deletes it)
  --known   applies the faults of KNOWN (below) instead, those in the
            preset's product code: faults the suite once let through, each
            with the test that now catches it
  --check-known  only reads the sources: exits 1, naming them, when a row
            of KNOWN has a line text not found exactly once in its file
            (CI's lint step runs it, so that a stale row shows at once)
--count is 40 and --seed 24 by default; a sample costs as many runs of the
suite, one after the other. The runs themselves are not run by CI: the native suite takes a while, and a
sample of 40 mutants many times that. Each command runs with harness.py's
runner: a process group of its own, ended whole at its deadline, at its end
and when this script is ended.

What the Windows claim's tests cannot show, and why it stays open: wine has
one logon session and one machine, and shares no locks between two wine
servers. So that the mutex lies in the global namespace, which the runs of
other sessions (another user's, a service's) share, and that an access
denied, an abandoned mutex and a LockFileEx conflict mean what they mean,
rest on Microsoft's documentation ("CreateMutexA", "Kernel object
namespaces", "LockFileEx", "WaitForSingleObject") and are checked only as
the decision of platform/claim_decision.h (ClaimDecision.*); whether a run
on another machine meets the old file's lock over a share (the server's
byte-range locks) is shown by no test here.

Nor can wine show the console a double-click opens: its runs have none, so
the Windows sample's faults in how the console's window and handles are
told (console_window_windows.cpp, is_terminal in process_windows.cpp) stay
open, resting on Microsoft's documentation of GetConsoleWindow,
IsWindowVisible, GetConsoleProcessList and GetConsoleMode; the decision
made from what they give is tested (upgrade/console_window_test.cpp). A
removed file that a holder keeps open (delete pending), which refuses its
name with "access denied" (held_by_another_program), is a state of
Windows' that wine's files, removed at once, never take.
"""

import argparse
import math
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests"))
import harness  # noqa: E402  (the tests' folder is put on the path first)

PRODUCT = ("records", "upgrade", "platform", "main.cpp")
# The sources of platform/ of the system a preset's build is not for.
OTHER_SYSTEM = {"windows": "posix", "windows32": "posix"}

# Faults that the whole suite once passed with, kept so that each can be
# tried again: (file, the text of the line, unique in the file, that text
# replaced by, what the fault does and which test catches it). The line is
# found by its text, so the list holds as the code around it moves.
KNOWN = (
    ("platform/old_file_posix.cpp",
     "sigprocmask(SIG_UNBLOCK, &lease_break, nullptr) == 0 &&", "true &&",
     "SIGIO left blocked at start: a writer is held back for the lease-break time "
     "(InUse.WriterDuringTheRead...)"),
    ("platform/old_file_posix.cpp", "if (!lease_breaks_caught) return true;", "",
     "a lease taken though SIGIO cannot be caught: a writer's open ends the run "
     "(fault injection: rt_sigaction SIGIO EINVAL)"),
    ("platform/new_file_posix.cpp", "return error == ENODATA || error == EOPNOTSUPP;",
     "return error == ENODATA;",
     "no ACLs on the file system read as an ACL failure: V3 files lose the group's bits "
     "(fault injection: fgetxattr EOPNOTSUPP)"),
    ("platform/new_file_posix.cpp",
     "return fremovexattr(fd, access_acl_attribute) == 0 || no_acl(errno);",
     "return fremovexattr(fd, access_acl_attribute) == 0;",
     "an ACL removal that has nothing to remove read as failed (fault injection: "
     "fremovexattr EOPNOTSUPP)"),
    ("platform/new_file_posix.cpp",
     "const bool group_bits_kept = group_kept && old_acl == 0 && no_acl_left;",
     "const bool group_bits_kept = group_kept && old_acl == 0;",
     "group bits over an inherited ACL that stays: its named users get in (fault injection: "
     "the default-ACL road, fremovexattr EIO)"),
    ("upgrade/upgrade_pass.cpp", "  remove_second_name(pass.temp_name, pass.v3_name);\n  if (",
     "  if (old_name.found != name_found::ambiguous) "
     "remove_second_name(pass.temp_name, pass.v3_name);\n  if (",
     "found with the old name ambiguous leaves a second name of the V3 file "
     "(Leftovers.RunThatFindsItsV3FileRemovesItsLeftover)"),
    ("upgrade/upgrade_pass.cpp",
     "(void)remove_leftover(pass.temp_name, &input.at_open);", "",
     "found after the claim leaves a leftover (fault injection: a V3 file appearing beside "
     "a leftover)"),
    ("upgrade/upgrade_pass.cpp", "    remove_second_name(pass.temp_name, pass.v3_name);\n", "\n",
     "found after the claim leaves a second name of the V3 file (fault injection: a V3 file "
     "appearing beside another user's second name)"),
    ("platform/held_file_wait.h", "held_file_longest_pause{250};",
     "held_file_longest_pause{2500};",
     "pauses of up to 2.5 s: a run goes on long after a hold ends (HeldFileWait.*)"),
    ("platform/old_file_posix.cpp", "    (void)close(fd);\n    return open_result::in_use;",
     "    return open_result::in_use;",
     "the in-use road keeps the old file open (fault injection: the in-use road's closes)"),
    ("platform/old_file_windows.cpp", "    CloseHandle(probe);\n    return true;", "    return true;",
     "the in-use road keeps a handle of the old file (InUse.OldFileFoundInUseIsLetGo..., "
     "under wine)"),
    ("records/player_records.cpp", "const std::uint32_t two = second <= 9 ? 1u : 0u;",
     "const std::uint32_t two = second <= 10 ? 1u : 0u;",
     "a colon read as the major part's second digit: \"1::45\" gives 1245, not 60 "
     "(TimeTextValue.EveryShortTextGivesTheValueOfItsParts)"),
    ("platform/old_file_posix.cpp", "  (void)sigaction(signal_number, &caught, nullptr);\n", "",
     "the stop handler not caught again once continued: a stop in the player pass keeps its "
     "lease, and a writer waits out the break time (InUse.RunStoppedInEachPassHoldsNoLease...)"),
    ("platform/old_file_posix.cpp",
     "if (info->si_code == SI_KERNEL || fcntl(fd, F_GETLEASE) != F_RDLCK) {",
     "if (info->si_code == SI_KERNEL) {",
     "a break merged into a pending SIGIO that a process sent is not answered: the writer waits "
     "out the break time (InUse.LeaseBrokenWhileASentSigioIsPendingIsGivenUp)"),
    ("platform/old_file_posix.cpp",
     "  (void)sigaction(signal_number, &caught, nullptr);\n  errno = saved_errno;",
     "  (void)sigaction(signal_number, &caught, nullptr);\n  (void)saved_errno;",
     "the stop handler loses errno: a stop just after an open refused with EAGAIN gives "
     "\"Can't open\" (LeaseHandlers.KeepErrno)"),
    ("platform/old_file_posix.cpp",
     "    (void)fcntl(fd, F_SETLEASE, F_UNLCK);\n  }\n  errno = saved_errno;",
     "    (void)fcntl(fd, F_SETLEASE, F_UNLCK);\n  }\n  (void)saved_errno;",
     "the lease-break handler loses errno, likewise (LeaseHandlers.KeepErrno)"),
    ("platform/old_file_posix.cpp",
     "  if (fcntl(fd, F_SETLEASE, F_UNLCK) == 0) leased_descriptor = -1;",
     "  leased_descriptor = -1;\n  (void)fcntl(fd, F_SETLEASE, F_UNLCK);",
     "the lease forgotten before it is given up: after a refused end, a stop during the sync "
     "keeps it (InUse.LeaseLeftByARefusedEndIsGivenUpForAStop)"),
    ("platform/old_file_posix.cpp",
     "sigprocmask(SIG_UNBLOCK, &lease_break, nullptr) == 0 && catch_stops();",
     "sigprocmask(SIG_UNBLOCK, &lease_break, nullptr) == 0 && (catch_stops() || true);",
     "leases taken though the stop signals cannot be caught: a stopped run keeps its lease "
     "(fault injection: rt_sigaction SIGTSTP EINVAL)"),
    ("platform/new_file_posix.cpp", "return lock_live_mark(fileno(stream), F_WRLCK);",
     "return fileno(stream) < 0;",
     "no live mark: a second run takes a live run's temporary file for a leftover "
     "(Environment.RunsThatSeeNoClaimMoveOnlyTheirOwnFiles, StagedFile.LeftoverGoes..., "
     "tests/two_systems.py)"),
    ("upgrade/staged_file.cpp", "  if (platform::name_taken_over(temp_name, file)) {\n"
     "    (void)std::fclose(file);", "  if (false) {\n    (void)std::fclose(file);",
     "no look after the mark: a run whose file another run took in that instant goes on "
     "writing a file that no name leads to (fault injection: the look after the mark)"),
    ("platform/claim_windows.cpp", "  (void)ReleaseMutex(claim_mutex);\n", "",
     "the claim's mutex not released at the end of a pass: it stays owned until the run ends, "
     "then is abandoned (Claim.ClaimIsReleasedAtTheEndOfEachPass, under wine)"),
    ("platform/claim_decision.h",
     "waited == windows_code::wait_object_0 || waited == windows_code::wait_abandoned",
     "waited == windows_code::wait_object_0",
     "a crashed run's abandoned mutex taken for refused: owned yet closed, abandoned again "
     "(ClaimDecision.EachAnswerOfTheCallsMeansWhatItSays; Claim.ClaimIsReleasedAtTheEndOfEachPass)"),
    ("platform/claim_decision.h",
     "return error == windows_code::error_access_denied ? mutex_answer::busy : mutex_answer::none;",
     "return mutex_answer::none;",
     "access denied to the mutex read as no mutex: another user's live run unseen by the mutex "
     "(ClaimDecision.EachAnswerOfTheCallsMeansWhatItSays; its marked file still stops the pass)"),
    ("platform/claim_decision.h", '"Global\\\\v3upgrade-', '"Local\\\\v3upgrade-',
     "the mutex in the session's namespace: runs of other logon sessions unseen "
     "(ClaimDecision.MutexNameIsTheFoldersOwnAndGlobal; wine has one session)"),
    ("platform/claim_decision.h", "  return error == windows_code::error_lock_violation ||",
     "  return false &&",
     "a LockFileEx conflict ignored: runs on two machines both claim "
     "(ClaimDecision.EachAnswerOfTheCallsMeansWhatItSays; wine has one machine)"),
    ("platform/claim_windows.cpp", "  if (old_file != nullptr) lock = lock_old_file(old_file);\n",
     "", "no lock on the old file: runs on other machines do not see the claim "
     "(Claim.PassHoldsTheLockThatRunsOnOtherMachinesSee, under wine)"),
    ("platform/claim_decision.h", "static_cast<unsigned long long>(index));", "0ull);",
     "the folder's index left out of the mutex name: a run in another folder makes the claim "
     "busy, and the pass goes on without the old file's lock "
     "(ClaimDecision.MutexNameIsTheFoldersOwnAndGlobal; Claim.PassHoldsTheLock...)"),
    ("platform/claim_decision.h", "  if (index == 0) return std::nullopt;\n", "",
     "a folder index of 0 named: every such folder of the volume shares one mutex "
     "(ClaimDecision.MutexNameIsTheFoldersOwnAndGlobal; wine gives no index of 0)"),
    ("platform/claim_windows.cpp",
     "  if (mutex == mutex_answer::busy) return claim_result::busy;",
     "  if (mutex != mutex_answer::owned) "
     "return mutex == mutex_answer::busy ? claim_result::busy : claim_result::unclaimed;",
     "no mutex (its name taken by an event) ends the claim before the old file's lock "
     "(Claim.PassHoldsTheLockThatRunsOnOtherMachinesSee, under wine)"),
    ("platform/claim_decision.h",
     "if (mutex == mutex_answer::owned || lock == lock_answer::locked)",
     "if (mutex == mutex_answer::owned)",
     "the old file's lock alone not taken as a claim "
     "(ClaimDecision.NoMutexStillClaimsByTheLockAndEitherBusyIsBusy)"),
)
# Replacements tried on each line of product code: (pattern, replacement).
OPERATORS = (
    (r"&&", "||"), (r"\|\|", "&&"),
    (r"==", "!="), (r"!=", "=="),
    (r" < ", " <= "), (r" <= ", " < "), (r" > ", " >= "), (r" >= ", " > "),
    (r"\btrue\b", "false"), (r"\bfalse\b", "true"),
    (r"\+ 1\b", "- 1"), (r"- 1\b", "+ 1"), (r"\+\+", "--"),
    (r"\(!", "("),
    (r"\b([2-9]|[1-9][0-9]+)\b", None),  # a constant, one more
)
# A statement that is a call alone, which a mutant deletes.
CALL_STATEMENT = re.compile(r"^\s*(?:\(void\)\s*)?[A-Za-z_][\w:.>-]*\s*\(.*\);\s*$")


def product_files(tree, preset="default"):
    files = []
    other = OTHER_SYSTEM.get(preset, "windows")
    for top in PRODUCT:
        path = os.path.join(tree, top)
        names = [top] if os.path.isfile(path) else [
            os.path.join(top, name) for name in sorted(os.listdir(path))]
        for name in names:
            if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                continue
            if name.startswith("platform") and other in name:
                continue  # the build's own system's code alone
            files.append(name)
    return files


def code_lines(text):
    """The numbers (from 1) of the lines that hold code, not comments,
    includes or coverage markers."""
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        if stripped and not stripped.startswith(("//", "#", "static_assert")):
            yield number, line


def candidates(tree, preset):
    """Every mutant the operators give: (file, line, old, new)."""
    found = []
    for name in product_files(tree, preset):
        with open(os.path.join(tree, name), encoding="utf-8") as source:
            text = source.read()
        for number, line in code_lines(text):
            code = line.split("//")[0]
            for pattern, replacement in OPERATORS:
                for match in re.finditer(pattern, code):
                    old = match.group(0)
                    new = str(int(old) + 1) if replacement is None else replacement
                    found.append((name, number, match.start(), old, new))
            if CALL_STATEMENT.match(code):
                found.append((name, number, 0, code, ""))
    return found


def apply(tree, mutant):
    """Applies `mutant` to the copy; returns the file's text before. Its
    OLD begins on its line and may go on over the lines after it."""
    name, number, at, old, new = mutant
    path = os.path.join(tree, name)
    with open(path, encoding="utf-8") as source:
        text = source.read()
    lines = text.split("\n")
    line = lines[number - 1]
    if at is None:
        at = line.find(old.split("\n")[0])
    start = sum(len(before) + 1 for before in lines[:number - 1]) + at
    if at < 0 or text[start:start + len(old)] != old:
        raise ValueError(f"{name}:{number} does not hold {old!r}")
    with open(path, "w", encoding="utf-8") as source:
        source.write(text[:start] + new + text[start + len(old):])
    return text


def run(command, cwd, timeout=None):
    """Runs `command` with harness.py's runner, in a process group of its
    own, ended with all it started when `timeout` seconds pass (None is
    returned then) or this script is ended. Its output goes to `cwd`/../log.
    Its processor time is not bounded: a build or a suite takes much."""
    deadline = math.inf if timeout is None else time.monotonic() + timeout
    with open(os.path.join(cwd, "..", "log"), "wb") as log:
        process = harness.start(command, cwd, subprocess.DEVNULL, log, subprocess.STDOUT,
                                cpu_seconds=None)
        timed_out = harness.finish(process, deadline)
    return None if timed_out else process.returncode


def known_text(tree, name):
    """The text of the file `name` of a KNOWN row, or None when the tree has
    no such file."""
    path = os.path.join(tree, name)
    if not os.path.isfile(path):
        return None
    with open(path, encoding="utf-8") as source:
        return source.read()


def stale_known_rows(tree):
    """Each row of KNOWN whose line text is not found exactly once in its
    file of `tree`, as a line that names it."""
    stale = []
    for name, old, _, what in KNOWN:
        text = known_text(tree, name)
        if text is None:
            stale.append(f"{name} is not in {tree} ({what})")
        elif text.count(old) != 1:
            stale.append(f"{name} holds {old!r} {text.count(old)} times, not once ({what})")
    return stale


def known_mutant(tree, name, old, new):
    """The KNOWN fault `old` => `new` in `name` as a mutant of apply: at the
    start of the line where `old` begins (it may span lines)."""
    text = known_text(tree, name)
    if text.count(old) != 1:
        raise ValueError(f"{name} holds {old!r} {text.count(old)} times, not once")
    at = text.index(old)
    number = text.count("\n", 0, at) + 1
    return (name, number, at - (text.rfind("\n", 0, at) + 1), old, new)


def judge(copy, build, jobs, timeout):
    """Builds the copy and runs the suite: "not compiled", "caught",
    "timed out" or "survived"."""
    if run(["cmake", "--build", build, "-j", str(jobs)], copy) != 0:
        return "not compiled"
    status = run(["ctest", "--test-dir", build, "-j", str(jobs), "--stop-on-failure",
                  "--timeout", str(timeout)], copy, timeout * 4)
    if status is None:
        return "timed out"
    return "survived" if status == 0 else "caught"


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("tree")
    parser.add_argument("--count", type=int, default=40)
    parser.add_argument("--seed", type=int, default=24)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=int, default=300)
    parser.add_argument("--preset", default="default")
    parser.add_argument("--mutant", action="append", default=[])
    parser.add_argument("--known", action="store_true")
    parser.add_argument("--check-known", action="store_true")
    args = parser.parse_args()
    if args.check_known:
        stale = stale_known_rows(args.tree)
        for row in stale:
            print(f"stale row of KNOWN: {row}", file=sys.stderr)
        if stale:
            return 1
        print(f"each of the {len(KNOWN)} rows of KNOWN is found once in its file")
        return 0
    build = "build" if args.preset == "default" else f"build-{args.preset}"
    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, harness.end_running)

    work = harness.work_folder("mutation")
    harness.WORK.append(work)  # removed by harness.end_running too
    # The tests that run the program as another user need to reach it.
    os.chmod(work, 0o755)
    copy = os.path.join(work, "tree")
    shutil.copytree(args.tree, copy, symlinks=True, ignore=shutil.ignore_patterns(
        "build", "build-*", ".git"))
    try:
        if run(["cmake", "--preset", args.preset], copy) != 0 or judge(
                copy, build, args.jobs, args.timeout) != "survived":
            print("the unchanged copy does not build, or its suite fails:", file=sys.stderr)
            with open(os.path.join(work, "log"), encoding="utf-8", errors="replace") as log:
                print(log.read()[-3000:], file=sys.stderr)
            return 1
        if args.known:
            files = product_files(copy, args.preset)
            mutants = [known_mutant(copy, name, old, new) for name, old, new, _ in KNOWN
                       if name in files]
        elif args.mutant:
            mutants = []
            for text in args.mutant:
                place, new = text.split("=>", 1)
                name, number, old = place.split(":", 2)
                mutants.append((name, int(number), None, old, new))
        else:
            found = candidates(copy, args.preset)
            mutants = sorted(random.Random(args.seed).sample(found, min(args.count, len(found))))
            print(f"{len(found)} mutants in {len(product_files(copy, args.preset))} files; "
                  f"a sample of {len(mutants)}, seed {args.seed}", flush=True)
        tally = {}
        survivors = []
        for mutant in mutants:
            began = time.monotonic()
            before = apply(copy, mutant)
            try:
                verdict = judge(copy, build, args.jobs, args.timeout)
            finally:
                with open(os.path.join(copy, mutant[0]), "w", encoding="utf-8") as source:
                    source.write(before)
            tally[verdict] = tally.get(verdict, 0) + 1
            name, number, _, old, new = mutant
            text = f"{verdict:12} {name}:{number}: {old.strip()!r} -> {new!r}"
            print(f"{text} ({time.monotonic() - began:.0f} s)", flush=True)
            if verdict == "survived":
                survivors.append(text)
        scored = sum(count for verdict, count in tally.items() if verdict != "not compiled")
        caught = tally.get("caught", 0) + tally.get("timed out", 0)
        print(f"score: {caught} of {scored} caught ({tally})")
        print("\n".join(["survivors:"] + survivors) if survivors else "no survivors")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
