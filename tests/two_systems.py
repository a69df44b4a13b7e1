#!/usr/bin/python3
"""A Linux run and a Windows run (under wine) meet in one folder.

Their claims never see each other (a flock on the folder, a named mutex),
as on a share that a Linux machine and a Windows PC use at once. What keeps
them apart is the mark on a run's temporary file: a lock of one byte, the
same on both systems, which wine, like a file server that maps one kind of
lock onto the other, shows across.

For each order, the first run is started with its output unread, so that it
waits on its output while it writes the team file's temporary file; the
second run then runs to its end; then the first is read to its end. The
second must leave the first's temporary file (the line that another run is
converting TEAM.DAT) and convert the players; the first must convert the
teams and find the players converted. Both V3 files must be exact, the old
files intact, and nothing else left in the folder.

usage: two_systems.py PROGRAM MAKE_SAMPLE_FOLDER -- WINDOWS_COMMAND...
WINDOWS_COMMAND runs the Windows build (cmake/wine-run PREFIX PROGRAM.exe).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)

TEAM_RECORDS = 32767  # enough output that the first run waits on it mid-file
PLAYER_RECORDS = 100
TEAM, PLAYER = harness.PASSES


def lines_of(output):
    """The lines of `output`, progress left out."""
    return [line for line in harness.output_lines(output.replace(b"\r\n", b"\n"))
            if line and not line[0].isdigit()]


def said(output, conversion):
    """The lines of `output` about `conversion`: its failures, the claimed
    and the found line."""
    lines = lines_of(output)
    return [line for line in lines if line in conversion.lines.values()]


def meeting(sample, work, first, second, label):
    """The problems of one meeting: `first` and `second` are commands."""
    folder = sample.fresh_folder(os.path.join(work, label))
    started = harness.start(first, folder, subprocess.DEVNULL, subprocess.PIPE,
                            subprocess.PIPE, cpu_seconds=None)
    temp = os.path.join(folder, TEAM.temp)
    deadline = time.monotonic() + harness.RUN_TIMEOUT
    while not (os.path.exists(temp) and os.path.getsize(temp) > 0):
        if time.monotonic() > deadline or started.poll() is not None:
            harness.finish(started, time.monotonic())
            return [f"{label}: the first run never wrote {TEAM.temp}"]
        time.sleep(0.01)
    later = harness.run(second, folder)
    out = started.stdout.read()
    harness.finish(started, deadline)
    problems = []
    if said(later.out, TEAM) != [TEAM.claimed] or said(later.out, PLAYER):
        problems.append(f"{label}: the second run said {lines_of(later.out)}")
    if said(out, TEAM) or said(out, PLAYER) != [PLAYER.found]:
        problems.append(f"{label}: the first run said {lines_of(out)}")
    problems += [f"{label}: {p}" for p in sample.damage(folder)]
    problems += [f"{label}: {name} is missing" for name in harness.missing_v3_files(folder)]
    if harness.names_in(folder) != harness.CONVERTED_FOLDER:
        problems.append(f"{label}: the folder holds {harness.names_in(folder)}")
    return problems


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        sys.exit(__doc__)
    linux = [os.path.realpath(sys.argv[1])]
    # Paths as given, from the current folder; the runs start in others.
    windows = [os.path.abspath(word) if os.path.exists(word) else word for word in sys.argv[4:]]
    work = harness.work_folder("two_systems")
    harness.WORK.append(work)
    try:
        sample = harness.Sample(linux[0], sys.argv[2], work, TEAM_RECORDS, PLAYER_RECORDS)
        problems = meeting(sample, work, linux, windows, "Linux first, then Windows")
        problems += meeting(sample, work, windows, linux, "Windows first, then Linux")
    finally:
        harness.shutil.rmtree(work, ignore_errors=True)
    for problem in problems:
        print("FAILED: " + problem)
    if not problems:
        print("a Linux run and a Windows run, in each order, each left the other's file and "
              "moved only its own: both V3 files exact")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
