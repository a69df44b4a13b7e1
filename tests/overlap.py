#!/usr/bin/python3
"""Overlapping runs in one folder lose nothing and never leave a partial V3 file.

Each round starts 2 to 4 runs of the program a few milliseconds apart in one
folder that holds the old files alone; in some rounds one of the runs is
killed (SIGKILL) at a random moment while the runs go on. After each round:
  - the old files are unchanged, and each V3 file is absent or exact;
  - no temporary file is left after a round in which no run was killed;
  - a run that was not killed exits with status 0, prints nothing on the
    error stream and reports no failure: each of its passes converts, finds
    the V3 file, or finds the old file being converted by another run;
  - a plain run then finishes the conversion exactly.

The rounds are drawn from a fixed seed, printed with the results; set
V3UPGRADE_OVERLAP_SEED to draw others, or to replay a failure with the seed
it printed (the timing of the runs varies, so a replay may need a few tries).

usage: overlap.py PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]
"""

import os
import random
import signal
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)

RECORDS = 20000  # per file: 22 team blocks and 12 player blocks, so runs overlap for a while
ROUNDS = 60
KILL_SHARE = 0.5  # of the rounds, those in which one run is killed
LARGEST_GAP = 0.008  # seconds between two starts, at most
# The kill comes at most this share of a plain run's time after the last
# start: overlapping runs share the work (one converts the teams while another
# converts the players), so a round ends well before a whole run would.
KILL_WINDOW = 0.6
DEFAULT_SEED = 20261223


@dataclass
class Plan:
    """What one round does: when each run starts, and when one of the runs
    still going is killed (seconds from the round's start); `pick`, from 0 up
    to 1, chooses which of them."""

    starts: list
    kill_at: float = None
    pick: float = None

    def describe(self):
        text = "runs started at " + ", ".join(f"{1000 * s:.1f}" for s in self.starts) + " ms"
        if self.kill_at is not None:
            text += f", a kill at {1000 * self.kill_at:.1f} ms"
        return text


def draw_plan(rng, run_time):
    """A round: 2 to 4 runs, each started up to LARGEST_GAP after the one
    before; in KILL_SHARE of the rounds a run still going is killed at a
    moment drawn from the round's start to KILL_WINDOW of a plain run's time
    after the last start. Runs that find a file claimed skip its pass, so the
    kill is aimed at a run still going rather than at one drawn in advance."""
    starts = [0.0]
    for _ in range(rng.randint(2, 4) - 1):
        starts.append(starts[-1] + rng.uniform(0, LARGEST_GAP))
    plan = Plan(starts)
    if rng.random() < KILL_SHARE:
        plan.kill_at = rng.uniform(0, starts[-1] + KILL_WINDOW * run_time)
        plan.pick = rng.random()
    return plan


@dataclass
class Outcome:
    killed: bool  # the kill came while the run was going
    result: harness.Result


def play(program, folder, logs, plan):
    """Starts the runs and sends the kill as the plan says; returns the
    outcome of each run."""
    events = sorted([(start, "start", i) for i, start in enumerate(plan.starts)]
                    + ([(plan.kill_at, "kill", None)] if plan.kill_at is not None else []))
    processes = [None] * len(plan.starts)
    files = []
    began = time.monotonic()
    for moment, event, i in events:
        delay = began + moment - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        if event == "start":
            out = open(os.path.join(logs, f"out{i}"), "wb")
            err = open(os.path.join(logs, f"err{i}"), "wb")
            files += [out, err]
            processes[i] = harness.start([program], folder, subprocess.DEVNULL, out, err)
        else:
            going = [p for p in processes if p is not None and harness.still_running(p)]
            if going:
                going[int(plan.pick * len(going))].send_signal(signal.SIGKILL)
    outcomes = []
    deadline = time.monotonic() + harness.RUN_TIMEOUT
    for i, process in enumerate(processes):
        if harness.finish(process, deadline):
            harness.fail(f"a run took longer than {harness.RUN_TIMEOUT} s ({plan.describe()})")
        status = process.returncode
        outcomes.append(Outcome(status == -signal.SIGKILL, harness.Result(
            status, harness.read(os.path.join(logs, f"out{i}")),
            harness.read(os.path.join(logs, f"err{i}")))))
    for file in files:
        file.close()
    return outcomes


def run_problems(number, outcome):
    """What is wrong with what one run that was not killed did or said."""
    result = outcome.result
    problems = [f"run {number}: {problem}" for problem in harness.exit_problems(result)]
    for conversion in harness.PASSES:
        failures = harness.failure_lines(result.out, conversion)
        if failures:
            problems.append(f"run {number}: reported {failures[0]!r}")
    return problems


def round_problems(sample, folder, outcomes):
    """What is wrong in the folder after a round, and with the runs' outputs."""
    problems = sample.damage(folder)
    # The next run removes a temporary file that a killed run left.
    problems += harness.leftover_problems(folder, any(outcome.killed for outcome in outcomes))
    for number, outcome in enumerate(outcomes, 1):
        if not outcome.killed:
            problems += run_problems(number, outcome)
    return problems


def clear(sample, folder):
    """Leaves the old files alone in `folder` for the next round. They are
    written anew only when changed, which the round has reported."""
    for name in harness.names_in(folder):
        if name not in harness.OLD_FILES:
            os.remove(os.path.join(folder, name))
    if any(problem.endswith("changed") for problem in sample.damage(folder)):
        sample.restore(folder)


def time_one_run(sample, folder):
    """The median wall time of a plain run on the whole folder, in seconds."""
    times = []
    for _ in range(3):
        clear(sample, folder)
        began = time.monotonic()
        harness.run([sample.program], folder)
        times.append(time.monotonic() - began)
    return statistics.median(times)


class Tally:
    """What the rounds did, for the summary."""

    def __init__(self):
        self.runs = self.kills = self.kills_after_the_end = self.rounds_with_v3_absent = 0
        self.passes = {"converted": 0, "found the V3 file": 0,
                       "found the old file being converted by another run": 0}

    def count(self, plan, outcomes, folder):
        self.runs += len(outcomes)
        self.kills += sum(outcome.killed for outcome in outcomes)
        self.kills_after_the_end += plan.kill_at is not None and not any(
            outcome.killed for outcome in outcomes)
        self.rounds_with_v3_absent += not all(harness.present(folder, n) for n in harness.V3_FILES)
        for outcome in outcomes:
            for conversion in harness.PASSES if not outcome.killed else ():
                if harness.count_lines(outcome.result.out, conversion.found):
                    self.passes["found the V3 file"] += 1
                elif harness.count_lines(outcome.result.out, conversion.claimed):
                    self.passes["found the old file being converted by another run"] += 1
                else:
                    self.passes["converted"] += 1


def main(sample, work):
    """Plays the rounds, each followed by a plain run, and sums up."""
    seed = int(os.environ.get("V3UPGRADE_OVERLAP_SEED", DEFAULT_SEED))
    folder = sample.fresh_folder(os.path.join(work, "data"))
    logs = os.path.join(work, "logs")
    os.makedirs(logs)
    run_time = time_one_run(sample, folder)

    tally = Tally()
    failures = []
    for number in range(1, ROUNDS + 1):
        plan = draw_plan(random.Random(f"{seed}/{number}"), run_time)
        clear(sample, folder)
        outcomes = play(sample.program, folder, logs, plan)
        tally.count(plan, outcomes, folder)
        problems = round_problems(sample, folder, outcomes)
        problems += sample.plain_run_problems(folder)
        if problems:
            failures.append(f"round {number} ({plan.describe()}): " + "; ".join(problems))

    lines = [f"overlap: v3upgrade on {sample.describe()}, seed {seed} "
             f"(V3UPGRADE_OVERLAP_SEED={seed} replays it)",
             f"{ROUNDS} rounds of 2 to 4 runs started up to {1000 * LARGEST_GAP:.0f} ms apart, "
             f"{tally.runs} runs; a plain run takes {1000 * run_time:.0f} ms",
             f"kills: {tally.kills} runs killed while running ({tally.kills_after_the_end} more "
             f"kills came after every run had ended); {tally.rounds_with_v3_absent} rounds left a "
             f"V3 file absent",
             "passes of the runs not killed: "
             + ", ".join(f"{count} {what}" for what, count in tally.passes.items())]
    if failures:
        lines.append(f"FAILED: {len(failures)} of {ROUNDS} rounds")
        lines += ["  " + failure for failure in failures]
    else:
        lines.append("after every round the old files were intact, each V3 file absent or "
                     "exact, no run reported a failure, no temporary file was left unless a "
                     "run was killed, and a plain run finished the conversion")
    return lines, not failures

if __name__ == "__main__":
    sys.exit(harness.run_test(main, RECORDS, RECORDS))
