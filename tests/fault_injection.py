#!/usr/bin/python3
"""Fault injection on the real program.

v3upgrade is run once on a sample folder under strace, and every system call
it makes on that folder, on its standard streams and on the signals it sets
up is listed. Then, for each listed call, one run per error of the call makes
exactly that call fail, and one run kills the program as the call is entered
(before the kernel carries it out), so every point between two calls is a
kill point. An error that sends the program down another road (a no-replace
rename the file system does not support, an output that cannot take more for
now) gets a listing of its own: the calls of that road are failed and killed
in the same way, with the first error injected as well.

After every such run: TEAM.DAT and PLAYER.DAT are byte-identical, and each V3
file is either absent or exactly the file of a clean run. After a failure
(not a kill) also: the exit status is 0, nothing is printed on the error
stream, nothing but those files is left, and a V3 file is absent exactly when
the output gives one line of its pass that says why. After every run, a
plain run in the same folder finishes the conversion exactly and leaves no
other file.

Outcomes that are right by design and pass these checks: a failed existence
check of a V3 name is reported as the old file that cannot be opened (a name
that cannot be examined is never taken as found); a lock the file system
refuses leaves the pass to go on unclaimed; a refused owner or mode step
leaves the V3 file private, never more open than its old file (the folder
check says so); a failed sync of the folder is ignored, as some systems
cannot sync a folder; and a failed call on the standard streams or the
signal setup cannot be reported, so what must hold is that the conversion
goes on, both V3 files complete.

usage: fault_injection.py PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]
The summary (calls broken, kill points) is printed and, when a file is named,
also written there.
"""

import os
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)
import strace_log  # noqa: E402

# The error each kind of call is failed with: first the one it meets in
# real life; then, for some, errors that take the program down other roads.
ERRORS = {
    "read": ["EIO"], "pread64": ["EIO"], "readv": ["EIO"],
    "write": ["ENOSPC"], "pwrite64": ["ENOSPC"], "writev": ["ENOSPC"],
    "fsync": ["EIO"], "fdatasync": ["EIO"], "close": ["EIO"],
    "flock": ["EAGAIN",  # another run holds the claim (EWOULDBLOCK)
              "ENOLCK"],  # the file system refuses locks: the pass goes on unclaimed
    "renameat2": ["EACCES",
                  "EINVAL",  # RENAME_NOREPLACE not supported here: link and unlink instead
                  "EEXIST"],  # a V3 file appeared meanwhile
    "link": ["EACCES", "EEXIST"], "linkat": ["EACCES", "EEXIST"],
    "fcntl": ["EBADF"],
    "fchown": ["EPERM"], "fchmod": ["EPERM"],  # a file system that refuses owners or modes
    "ioctl": ["ENOTTY"],
    "lseek": ["EINVAL"],
    "poll": ["ENOMEM"], "ppoll": ["ENOMEM"],
    "rt_sigaction": ["EINVAL"],
}
STDOUT_WRITE_ERRORS = ("ENOSPC",  # a full disk under the output file
                       "EAGAIN")  # a non-blocking output that is full for now
PATH_CALLS_FAIL_WITH = "EACCES"  # opens, existence checks, removals, renames
CREATE_FAILS_WITH = "ENOSPC"
STAT_CALLS = ("newfstatat", "fstat", "stat", "lstat", "statx")
# A look at a temporary file that finds it gone, as if another program had
# removed it: the pass then leaves the name alone (the file stays, and the
# plain run after it removes it as a leftover of its own).
TEMP_FILE_GONE = "ENOENT"

# Errors that send the program down another road, whose calls are then
# listed too: a write to standard output that cannot go on now (EAGAIN: the
# program waits until the output can take more), a no-replace rename the
# file system does not support, and a lock it refuses (the pass goes on
# unclaimed, and a temporary file that is gone is then another run's doing).
OTHER_ROADS = {("write", "EAGAIN"), ("renameat2", "EINVAL"), ("flock", "ENOLCK")}
# Errors after which the output must still be complete.
TRANSIENT = {"EAGAIN"}


@dataclass(frozen=True)
class ListedCall:
    name: str
    index: int  # call `index` of `name`, counting from the program's start
    object: str
    errors: tuple

    def __str__(self):
        return f"{self.name} #{self.index} on {self.object}"


@dataclass
class Road:
    """The calls listed in one run: the plain road, or the road that an
    injected error (`cause`) sends the program down."""

    calls: list
    cause: tuple = None  # (ListedCall, error) or None for the plain road
    others: dict = field(default_factory=dict)  # calls on no listed object: name -> count


def errors_for(call, obj):
    """The errors a listed call is failed with, as the table above says."""
    if call.name == "write" and obj == "stdout":
        return STDOUT_WRITE_ERRORS
    if call.name in ERRORS:
        return tuple(ERRORS[call.name])
    if call.name in ("open", "openat", "creat"):
        return (CREATE_FAILS_WITH if "O_CREAT" in call.line else PATH_CALLS_FAIL_WITH,)
    if call.name in STAT_CALLS and '""' in call.args:  # fstat of an open file
        return ("EIO",)
    if call.name in STAT_CALLS and obj in harness.TEMP_FILES:
        return (PATH_CALLS_FAIL_WITH, TEMP_FILE_GONE)
    return (PATH_CALLS_FAIL_WITH,)


def list_calls(traced, folder):
    """The calls of a traced run on a listed object, from the first such call
    on, and a count of the calls among them on none."""
    road = Road([])
    for call in traced.calls():
        obj = harness.object_of(call, folder, traced.streams)
        if obj is None:
            if road.calls:
                road.others[call.name] = road.others.get(call.name, 0) + 1
            continue
        road.calls.append(ListedCall(call.name, call.index, obj, errors_for(call, obj)))
    return road


class Runs:
    """Runs the program under strace in folders of its own, each from the
    sample folder."""

    def __init__(self, sample, work):
        self.sample = sample
        self.work = work

    def traced(self, label, trace, injections):
        """One traced run; returns its folder of its own, the folder of the
        data and the harness.TracedRun."""
        run_dir = os.path.join(self.work, label)
        folder = self.sample.fresh_folder(os.path.join(run_dir, "data"))
        return run_dir, folder, harness.traced_run(self.sample.program, run_dir, folder, trace,
                                                   injections)


def injection(call, what):
    """The strace injection of `what` ("error=E", "signal=S") into the listed `call`."""
    return f"{call.name}:{what}:when={call.index}"


def list_road(runs, label, cause=None):
    """Lists the calls of the plain road, or of the road that the error
    `cause` = (ListedCall, error) sends the program down: the calls after the
    failed one, up to the next call of the same kind (strace injects one error
    per kind of call) or the first call on a file of another pass (of any
    pass, after a failed call on no file of a pass)."""
    injections = [injection(cause[0], f"error={cause[1]}")] if cause else []
    _, folder, traced = runs.traced(label, [], injections)
    road = list_calls(traced, folder)
    if cause is None:
        problems = runs.sample.damage(folder) + [f"{name} is missing"
                                                 for name in harness.missing_v3_files(folder)]
        if problems or traced.result.status != 0:
            harness.fail(f"the run under strace did not convert both files: {problems}")
        return road
    failed = cause[0]
    start = next((i for i, c in enumerate(road.calls)
                  if (c.name, c.index) == (failed.name, failed.index)), None)
    if start is None:
        harness.fail(f"{failed} is not made again when it fails with {cause[1]}")
    own_pass = harness.pass_of(failed.object)
    calls = []
    for call in road.calls[start + 1:]:
        other_pass = harness.pass_of(call.object)
        if call.name == failed.name or other_pass and other_pass != own_pass:
            break
        calls.append(call)
    return Road(calls, cause)


@dataclass(frozen=True)
class Job:
    mode: str  # "fail" or "kill"
    call: ListedCall
    error: str  # the error of a failure; None for a kill
    cause: tuple  # (ListedCall, error) of the road, or None

    def describe(self):
        what = f"{self.call} failing with {self.error}" if self.mode == "fail" \
            else f"kill at {self.call}"
        if self.cause:
            what += f" (after {self.cause[0]} failed with {self.cause[1]})"
        return what


def strace_hit_problems(job, traced, folder):
    """What shows that strace did not fail or kill exactly the listed call."""
    calls = traced.calls()

    def picked(name, index):
        return next((c for c in calls if c.name == name and c.index == index), None)

    call = picked(job.call.name, job.call.index)
    if call is None or harness.object_of(call, folder, traced.streams) != job.call.object:
        seen = call.line if call else "no such call"
        return [f"strace did not reach the listed call (saw: {seen})"]
    injected = [c for c in calls if c.injected]
    wanted = [call] if job.mode == "fail" else []
    if job.cause:
        wanted.insert(0, picked(job.cause[0].name, job.cause[0].index))
    if [(c.name, c.index) for c in injected] != [(c.name, c.index) for c in wanted if c]:
        return [f"strace injected {[c.line for c in injected]}"]
    if job.mode == "kill" and not (call.result == "?"
                                   and strace_log.killed_by_sigkill(traced.log)):
        return [f"strace did not kill the program at the listed call (saw: {call.line})"]
    return []


def explanations(output, conversion, job):
    """The lines of the output that say why `conversion`'s V3 file is absent.
    The found message counts only where the fault makes it look as if
    something were under the V3 name (EEXIST); a V3 name that cannot be
    examined is reported as a failure, never as found."""
    lines = harness.failure_lines(output, conversion)
    lines += [conversion.claimed] * harness.count_lines(output, conversion.claimed)
    if job.error == "EEXIST":
        lines += [conversion.found] * harness.count_lines(output, conversion.found)
    return lines


def injections_of(job):
    """The strace injections of a job: the error of its road first, if any."""
    injections = [injection(job.cause[0], f"error={job.cause[1]}")] if job.cause else []
    what = f"error={job.error}" if job.mode == "fail" else "signal=SIGKILL"
    return injections + [injection(job.call, what)]


def stray_files(job, folder):
    """Names in the folder beyond the old and V3 files. A kill, a removal of
    a temporary file that fails, or a look at it that finds it gone, may
    leave that file: the next run must remove it."""
    return harness.leftover_problems(folder, job.mode == "kill" or (
        job.call.object in harness.TEMP_FILES
        and (job.call.name in ("unlink", "unlinkat") or job.error == TEMP_FILE_GONE)))


def failure_problems(job, result, folder, sample):
    """After a failure: status 0, nothing on the error stream, and the output
    explains each V3 file that is missing, and only those. The output is the
    program's only channel, so a failure on a standard stream or in the
    signal setup cannot be reported: it must change nothing else."""
    problems = harness.exit_problems(result)
    unreportable = job.call.object in harness.STANDARD_STREAMS + harness.HANDLED_SIGNALS \
        or job.cause and job.cause[0].object == "stdout"
    if unreportable:
        missing = harness.missing_v3_files(folder)
        if missing:
            problems.append(f"the conversion stopped: {' '.join(missing)} missing")
        if job.error in TRANSIENT and result.out != sample.output:
            problems.append("the output is not the whole output of a clean run")
        return problems
    for conversion in harness.PASSES:
        said = explanations(result.out, conversion, job)
        if harness.present(folder, conversion.v3) and said:
            problems.append(f"{conversion.v3} was made but the output says {said[0]!r}")
        elif not harness.present(folder, conversion.v3) and len(said) != 1:
            problems.append(f"{conversion.v3} is absent but the output gives {len(said)} "
                            f"lines saying why")
    return problems


def run_job(runs, number, job):
    """One fault run and the plain run after it; returns a report of what
    went wrong, or None."""
    trace = [job.cause[0].name, job.call.name] if job.cause else [job.call.name]
    run_dir, folder, traced = runs.traced(f"run{number}", trace, injections_of(job))

    problems = strace_hit_problems(job, traced, folder)
    problems += runs.sample.damage(folder)
    problems += stray_files(job, folder)
    if job.mode == "fail":
        problems += failure_problems(job, traced.result, folder, runs.sample)
    fault_output = [line for line in harness.output_lines(traced.result.out) if line]
    problems += runs.sample.plain_run_problems(folder)

    if not problems:
        shutil.rmtree(run_dir)
        return None
    text = [f"FAIL: {job.describe()}: {p}" for p in problems]
    text.append("  output of the fault run:")
    text += ["    " + line for line in fault_output][:40]
    text.append("  strace log:")
    with open(traced.log, encoding="latin-1") as lines:
        text += ["    " + line.rstrip() for line in lines][:60]
    return "\n".join(text)


def jobs_of(road):
    for call in road.calls:
        for error in call.errors:
            yield Job("fail", call, error, road.cause)
        yield Job("kill", call, None, road.cause)


def describe_road(road, start):
    lines = []
    if road.cause:
        lines.append(f"  after {road.cause[0]} failing with {road.cause[1]}:")
    for number, call in enumerate(road.calls, start):
        lines.append(f"  {number:3d}  {call.name:<12} {call.object:<13} ({call.name} #{call.index})"
                     f"  fails with {', '.join(call.errors)}")
    return lines


def main(sample, work):
    """Lists the calls, breaks and kills at each, and sums up."""
    runs = Runs(sample, work)

    plain = list_road(runs, "listing")
    if not plain.calls:
        harness.fail("no I/O calls seen under strace")
    roads = [plain]
    for call in plain.calls:
        for error in call.errors:
            if (call.name, error) in OTHER_ROADS:
                roads.append(list_road(runs, f"listing-{call.name}-{call.index}", (call, error)))

    jobs = [job for road in roads for job in jobs_of(road)]
    with ThreadPoolExecutor(harness.PARALLEL_RUNS) as pool:
        failures = [r for r in pool.map(lambda n_job: run_job(runs, *n_job), enumerate(jobs))
                    if r]

    calls = [call for road in roads for call in road.calls]
    kinds = sorted({call.name for call in calls})
    broken = sum(1 for job in jobs if job.mode == "fail")
    lines = [f"fault injection: v3upgrade on {sample.describe()}",
             f"calls on the folder, the standard streams and the signal setup: {len(calls)}, "
             f"of {len(kinds)} system calls ({' '.join(kinds)})"]
    number = 1
    for road in roads:
        lines += describe_road(road, number)
        number += len(road.calls)
    if plain.others:
        lines.append("other calls there, on no file of the folder nor a standard stream, "
                     "not broken: " + ", ".join(f"{name} x{count}" for name, count
                                               in sorted(plain.others.items())))
    lines.append(f"broke {len(calls)} calls in {broken} runs (one per error) and killed at "
                 f"{len(calls)} points: {len(jobs)} runs, each followed by a plain run, "
                 f"{harness.PARALLEL_RUNS} at a time")
    if failures:
        lines.append(f"FAILED: {len(failures)} of {len(jobs)} runs found a problem")
        lines += failures
    else:
        lines.append("the old files stayed intact, each V3 file was absent or complete, every "
                     "failure was reported, and each plain run finished the conversion")
    return lines, not failures


if __name__ == "__main__":
    sys.exit(harness.run_test(main))
