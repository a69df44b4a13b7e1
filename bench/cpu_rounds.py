#!/usr/bin/env python3
"""cpu_rounds.py FOLDER ROUNDS LABEL=PROGRAM...

Times several builds of v3upgrade side by side on the sample folder FOLDER:
ROUNDS rounds, each running every program once, in an order that turns by
one from round to round, after one round that is not counted. Each run
starts with the folder's outputs removed; its CPU time is the user and system
time of the program alone (wait4), so the cost of starting it from here is
not counted. Every run must succeed and leave the same V3 files and the same
output as the first program's, byte for byte.

Prints a Markdown table: for each program its median CPU time, and for each
after the first what it costs beyond the first, as the median of the
differences within a round (each round's runs are close in time, so a
change of load affects both), in milliseconds and as a share of the first's
median, with the middle half of the differences.
"""

import os
import statistics
import sys

OUTPUTS = ["TEAMV3.DAT", "PLAYERV3.DAT", "TEAMV3.TMP", "PLAYERV3.TMP", "v3upgrade.out"]
RESULTS = ["TEAMV3.DAT", "PLAYERV3.DAT", "v3upgrade.out"]


def remove_outputs(folder):
    for name in OUTPUTS:
        try:
            os.unlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def run_once(program, folder):
    """Runs `program` in `folder`; returns its CPU seconds and its results."""
    remove_outputs(folder)
    out = os.open(os.path.join(folder, "v3upgrade.out"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC,
                  0o644)
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(folder)
            os.dup2(out, 1)
            os.execv(program, [program])
        finally:
            os._exit(127)
    os.close(out)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"cpu_rounds.py: {program} ended with status {status}")
    results = []
    for name in RESULTS:
        with open(os.path.join(folder, name), "rb") as f:
            results.append(f.read())
    return usage.ru_utime + usage.ru_stime, results


def quartiles(values):
    q = statistics.quantiles(values, n=4, method="inclusive")
    return q[0], q[2]


def main():
    if len(sys.argv) < 4 or any("=" not in a for a in sys.argv[3:]):
        sys.exit("usage: cpu_rounds.py FOLDER ROUNDS LABEL=PROGRAM...")
    folder, rounds = sys.argv[1], int(sys.argv[2])
    builds = [tuple(a.split("=", 1)) for a in sys.argv[3:]]
    expected = None
    times = {label: [] for label, _ in builds}
    for round_number in range(rounds + 1):
        turn = round_number % len(builds)
        for label, program in builds[turn:] + builds[:turn]:
            seconds, results = run_once(program, folder)
            if expected is None:
                expected = results
            elif results != expected:
                sys.exit(f"cpu_rounds.py: {label} did not give the first program's files and output")
            if round_number > 0:
                times[label].append(seconds)
    remove_outputs(folder)

    first_label = builds[0][0]
    first = times[first_label]
    base = statistics.median(first)
    print("| build | median CPU ms | beyond the first, ms (median of each round's difference)"
          " | share of the first's CPU | middle half of the differences, ms |")
    print("|---|---:|---:|---:|---:|")
    for label, _ in builds:
        median = statistics.median(times[label]) * 1000
        if label == first_label:
            print(f"| {label} | {median:.2f} | | | |")
            continue
        differences = [(b - a) * 1000 for a, b in zip(first, times[label])]
        low, high = quartiles(differences)
        difference = statistics.median(differences)
        print(f"| {label} | {median:.2f} | {difference:+.2f} | **{difference / (base * 1000):+.1%}**"
              f" | {low:+.2f} to {high:+.2f} |")


if __name__ == "__main__":
    main()
