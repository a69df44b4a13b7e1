#!/usr/bin/python3
"""Fault injection on the real program.

v3upgrade is run once on a sample folder under strace, and every system call
it makes on that folder, on its standard streams and on the signals it sets
up is listed. Then, for each listed call, one run per error of the call makes
exactly that call fail, and one run kills the program as the call is entered
(before the kernel carries it out), so every point between two calls is a
kill point. An error that sends the program down another road (a no-replace
rename the file system does not support, a file system without links, an
output that cannot take more for now, a lock refused) gets a listing of its
own: the calls of that road are failed and killed in the same way, with the
errors of the road injected as well. Each kind of call is also failed for
good (every call of the kind from its first listed one on; for the lease,
every try at it, as a writer that holds the old file through the whole wait
makes it; for the open of an old file, every open refused by another
program's lease), and the calls that can be interrupted are interrupted
(EINTR). The look at the lease once the records are read is also made to
find it broken, as another program's open for writing leaves it. The old
files are shared with their group (664). Where ACLs can be had, a road of
its own gives each old file an ACL, and another gives the folder a default
ACL that the temporary files inherit; their ACL calls are failed and killed
too: each V3 file must then have exactly its old file's ACL, or none of its
own and no group bits.

What a failure must give is known for each call (CALLS below): the line its
pass prints, with that pass's V3 file absent and the other pass converted;
or, for the few calls whose failure is harmless (BEST_EFFORT), a complete
conversion and exactly the output of a clean run; or, for a failed write of
the output itself, both V3 files complete and the output a beginning of a
clean run's. Nothing else is accepted, and a listed call that no row
describes fails the test. After every run, also a killed one: TEAM.DAT and
PLAYER.DAT are byte-identical, and each V3 file is either absent or exactly
the file of a clean run; a failure run also exits with status 0, prints
nothing on the error stream and leaves nothing but those files. A run killed
in the player pass has printed all of the team pass's lines. Then a plain run
in the same folder finishes the conversion exactly and leaves no other file.

The plain run's listing, and that of a run whose old files are both in use,
also show that each pass closes every file it opened before the next pass
begins; and a V3 file that appears while a pass opens its old file and
claims the folder (made so by blinding the pass's first looks)
is found by the look after the claim, before anything is written.

usage: fault_injection.py PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]
The summary (calls broken, kill points) is printed and, when a file is named,
also written there.
"""

import os
import re
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)
import strace_log  # noqa: E402

# Calls are named by what they do (strace_log.SPELLINGS), whatever system
# call this C library makes for them: "lstat" is a look at a name, "fstat" a
# look at an open file, "open" an open, "getdents" a read of the folder.


@dataclass(frozen=True)
class Row:
    """What a failure of the listed calls of the kinds `calls` on `on` gives.

    `on` is what the call works on: "old", "v3" or "temp" (the files of the
    call's pass), "folder", "stdin", "stdout", "stderr" or "signal". A row
    with `where` holds only for calls whose strace line that regular
    expression finds in (a kind of call that means different things, told
    apart by its arguments); one
    with `step` only for the step-th of the calls of that kind on that file
    in a pass (the order is that of upgrade/upgrade_pass.cpp). `gives` maps
    each error the call is failed with to what the run must then show: the
    name of a line of the pass (harness.Pass.lines: "open", "create", "read",
    "write", "changed", "taken", "claimed", "found", "in use"), "lost output" for the
    output itself, or, in BEST_EFFORT alone, one of COMPLETE."""

    calls: tuple
    on: str
    gives: dict
    where: str = ""
    step: int = None
    why: str = ""


# EINTR: a call that can wait (an open, a lock, a sync, a read or a write on
# a file system over a network or in user space, the output, the wait for
# the output) can be interrupted. Those the program makes again (open, flock,
# fsync, the output's write and poll) must then give a clean run; a stream's
# read or write, which the C library does not make again, and a close, after
# which data may be lost, must fail their pass with its line. No interrupted
# call may give a silent half-result.
#
# Every failure that must be reported. The first row that fits a call holds;
# the errors a call is failed with are those of its rows here and in
# BEST_EFFORT. A new call of the program shows in the listing as a call that
# no row describes. To add it: a row here for the errors that stop its pass,
# with the line they give, and a row in BEST_EFFORT for those that must not;
# where its kind already has rows, a `where` or `step` that tells it apart
# (the fcntl rows each name theirs, so a new kind of fcntl fits none). An
# error that leads to another road also goes in OTHER_ROADS, a kind worth
# failing for good in LASTING, and EINTR in its rows where the call can wait.
# A call that a new C library makes by another system call needs only that
# system call added to strace_log.SPELLINGS.
CALLS = (
    Row(("lstat",), "v3", {"EACCES": "write", "EIO": "write"}, "", 3,
        "the last look before a plain rename: a name that cannot be examined is not free"),
    Row(("lstat",), "v3", {"EACCES": "open", "EIO": "open"}, "", None,
        "the looks for the V3 file, before and after the claim: never taken as found"),
    Row(("open",), "old", {"EACCES": "open"}),
    Row(("fcntl",), "old", {"EBADF": "open"}, "F_[GS]ETFL", None, "the open's checks and fdopen"),
    Row(("fstat",), "old", {"EIO": "open"}, "", 1, "what the old file is, at open"),
    Row(("fstat",), "old", {"EIO": "read"}, "", 2, "the old file looked at again after the sync"),
    Row(("stat",), "old", {"ENOENT": "changed"}, "", None,
        "the old name looked at before the move: nothing there any more, as after a save that "
        "removed the file or moved another over it"),
    Row(("fcntl",), "old", {"EBADF": "read", "retval=2": "in use"}, "F_GETLEASE", None,
        "the look at the lease once the records are read: one the system cannot show is a read "
        "error; one broken (2, F_UNLCK) means that another program opened the file for writing"),
    Row(("read",), "old", {"EIO": "read", "EINTR": "read"}),
    Row(("lstat",), "temp", {"EACCES": "create"}, "", 1, "the look for a leftover"),
    Row(("lstat",), "temp", {"ENOENT": "claimed"}, "", 2,
        "the look right after the mark: the file gone, taken for a leftover by another run "
        "before it was marked"),
    Row(("open",), "temp", {"ENOSPC": "create", "EACCES": "create"}),
    Row(("fcntl",), "temp", {"EBADF": "create"}, "F_GETFL", None, "fdopen"),
    Row(("write",), "temp", {"ENOSPC": "write", "EINTR": "write"}),
    Row(("fsync", "fdatasync"), "temp", {"EIO": "write"}),
    Row(("link",), "v3", {"EACCES": "write", "EEXIST": "found"}, "/proc/self/fd", None,
        "the move of the open file itself, by a link of its descriptor"),
    Row(("renameat2",), "temp", {"EACCES": "write", "EEXIST": "found"}),
    Row(("link",), "temp", {"EACCES": "write", "EEXIST": "found"}),
    Row(("rename",), "temp", {"EACCES": "write"}),
    Row(("write",), "stdout", {"ENOSPC": "lost output"}, "", None,
        "the output cannot report its own failure: the conversion goes on"),
)

# The one table of calls whose failure is harmless: the run converts both
# files and prints exactly what a clean run prints. Some of these errors send
# the program down another road (OTHER_ROADS), whose calls are listed in turn.
BEST_EFFORT = (
    Row(("fcntl",), "stdin", {"EBADF": "complete"}, "F_GETFD", None,
        "a standard descriptor taken for closed gets the null device, which is then let go"),
    Row(("fcntl",), "stdout", {"EBADF": "complete"}, "F_GETFD"),
    Row(("fcntl",), "stderr", {"EBADF": "complete"}, "F_GETFD"),
    Row(("sigaction",), "signal", {"EINVAL": "unleased"}, "SIGIO", None,
        "a lease-break signal that cannot be caught: no lease is taken, as a writer's open "
        "would then end the run; the change check alone guards the read"),
    Row(("sigaction",), "signal", {"EINVAL": "unleased"}, "SIGTSTP|SIGTTIN|SIGTTOU", None,
        "a stop signal that cannot be caught: no lease is taken either, as a run stopped by it "
        "would hold a writer back for the system's whole lease break time"),
    Row(("sigaction",), "signal", {"EINVAL": "complete"}, "", None,
        "a signal left as it was: no signal comes in these runs"),
    Row(("ioctl",), "stdout", {"ENOTTY": "complete"}, "", None, "not a terminal: it is not one"),
    Row(("write",), "stdout", {"EAGAIN": "complete", "EINTR": "complete"}, "", None,
        "an output full for now is waited for; an interrupted write is made again"),
    Row(("poll",), "stdout", {"ENOMEM": "complete", "EINTR": "complete"}, "", None,
        "the wait for the output is tried again"),
    Row(("open",), "folder", {"EACCES": "complete"}, "", None,
        "a listing of the folder that fails finds the exact names alone, and these are; a "
        "folder that cannot be opened for the claim leaves the pass unclaimed"),
    Row(("fstat", "lstat", "stat"), "folder", {"EIO": "complete"}),
    Row(("getdents",), "folder", {"EACCES": "complete"}),
    Row(("close",), "folder", {"EIO": "complete", "EINTR": "complete"}, "", None,
        "the claim's descriptor is unlocked before it is closed"),
    Row(("fsync", "fdatasync"), "folder", {"EIO": "complete", "EINTR": "complete"}, "", None,
        "some systems cannot sync a folder"),
    Row(("open", "flock", "fsync", "fdatasync"), "any", {"EINTR": "complete"}, "", None,
        "made again when interrupted"),
    Row(("flock",), "folder", {"ENOLCK": "complete", "EAGAIN": "complete"}, "LOCK_EX", None,
        "the file system refuses locks, or the claim is busy but shows no live run (no marked "
        "temporary file, no V3 file): a lock of another program's; the pass goes on "
        "unclaimed"),
    Row(("flock",), "folder", {"EINVAL": "complete"}, "LOCK_UN", None,
        "the claim ends all the same with the close of its descriptor"),
    Row(("close",), "old", {"EIO": "complete", "EINTR": "complete"}, "", None,
        "nothing was written to it, so nothing is lost"),
    Row(("lstat",), "temp", {"ENOENT": "complete"}, "", 1, "nothing is there: as it is"),
    Row(("lstat",), "temp", {"EACCES": "complete"}, "", None,
        "a name that cannot be examined is not known to be taken over: after the mark, and "
        "after the link, when the temporary name is removed"),
    Row(("fcntl",), "temp", {"EINVAL": "complete", "ENOLCK": "complete"}, "F_OFD_SETLK", None,
        "the mark refused (no such locks, a file system that refuses them): the file is "
        "unmarked, and its move by the open file still moves it or nothing"),
    Row(("close",), "temp", {"EIO": "complete", "EINTR": "complete"}, "", None,
        "the file was synced and moved before its close: nothing of it is left to lose"),
    Row(("link",), "v3", {"ENOENT": "complete"}, "/proc/self/fd", None,
        "no /proc: the file is moved by name"),
    Row(("close",), "v3", {"EIO": "complete", "EINTR": "complete"}, "", None,
        "after a move by name the file is closed under its V3 name, synced and moved"),
    Row(("fstat",), "temp", {"EIO": "complete"}, "", None, "likewise"),
    Row(("stat",), "old", {"EACCES": "complete", "EIO": "complete"}, "", None,
        "an old name that cannot be examined is not known to name another file"),
    Row(("fstat",), "old", {"EIO": "complete"}, "", 3, "likewise the old file, in that comparison"),
    Row(("fchown", "fchmod"), "temp", {"EPERM": "complete"}, "", None,
        "the V3 file stays private, never more open than its old file"),
    Row(("fcntl",), "old", {"EAGAIN": "complete", "EACCES": "complete", "EINVAL": "complete"},
        "F_SETLEASE, F_RDLCK", None,
        "a writer that lets go within the wait is waited for; where no lease can be had (not "
        "the owner, no leases on the file system) the change check alone guards the read"),
    Row(("fcntl",), "old", {"EBADF": "complete"}, "F_SETLEASE, F_UNLCK", None,
        "the lease given up once the records are read: refused, it lasts until the close, still "
        "given up at once when broken"),
    Row(("open",), "old", {"EAGAIN": "complete"}, "", None,
        "another program's lease (a file server's) refuses the open until it is given up, as "
        "the refused open asks: waited for"),
    Row(("fgetxattr",), "old", {"EOPNOTSUPP": "old mode"}, "", None,
        "a file system without ACLs (ramfs) has no ACL to copy or remove: the V3 file gets the "
        "old file's mode, group bits included"),
    Row(("fremovexattr",), "temp", {"EOPNOTSUPP": "old mode"}),
    Row(("fgetxattr",), "old", {"EIO": "complete"}, "", None,
        "an ACL that cannot be read is not copied: the V3 file gets no ACL and no group bits"),
    Row(("fsetxattr", "fremovexattr"), "temp", {"EIO": "complete"}, "", None,
        "an ACL step refused leaves no group bits: never more open than the old file, and "
        "an ACL inherited from the folder that stays lets its named users and groups in "
        "no further than those bits"),
    Row(("renameat2",), "temp", {"EINVAL": "complete"}, "", None,
        "no no-replace rename here: link and unlink instead"),
    Row(("link",), "temp", {"EPERM": "complete"}, "", None,
        "no links either (FAT): a last look, then a plain rename"),
    Row(("unlink",), "temp", {"EACCES": "complete"}, "", None,
        "after the link the V3 file stands; the temporary name is a second name of it, "
        "which the next run removes"),
)

# What BEST_EFFORT's rows give: a complete conversion and exactly a clean
# run's output; with "old mode", also the failed pass's V3 file with exactly
# its old file's mode (the old files are shared with their group, so a V3
# file that loses the group's bits shows); with "unleased", also no lease
# taken on either old file.
COMPLETE = ("complete", "old mode", "unleased")

# The errors that send the program down another road, whose calls are then
# listed too: those of the plain road, and those of a road that leads on to
# another (a file system without the no-replace rename may lack links too).
OTHER_ROADS = {("write", "EAGAIN"), ("link", "ENOENT"), ("flock", "ENOLCK")}
ROADS_ON_ROADS = {("renameat2", "EINVAL"), ("link", "EPERM")}

# Each kind of call failed for good, from its first listed call on, with the
# error given here.
LASTING = {"fsync": "EIO", "write": "ENOSPC", "read": "EIO", "close": "EIO", "open": "EACCES",
           "flock": "EAGAIN", "renameat2": "EACCES", "getdents": "EACCES"}
# Lasting failures from the first call of a kind whose strace line the
# expression finds, with what each pass must then give: a writer that holds
# each old file open through the whole wait (every try at the lease
# refused, and so every later call of its kind); another program's lease
# on each old file that is never given up (every open of it refused).
LASTING_FROM = (("fcntl", "F_SETLEASE", "EAGAIN", "in use"),
                ("open", "O_NOCTTY", "EAGAIN", "in use"))


@dataclass(frozen=True)
class ListedCall:
    kind: str  # what the call does (strace_log.kind_of)
    name: str  # the system call that made it
    index: int  # call `index` of `name`, counting from the program's start
    object: str
    line: str
    pass_: object  # the harness.Pass the call belongs to, or None (the process)
    step: int  # which of the calls of its kind on its file in its pass, from 1
    before: tuple  # (system call, how many of it came before this call), ...

    def __str__(self):
        spelt = "" if self.kind == self.name else f" ({self.name})"
        return f"{self.kind}{spelt} #{self.index} on {self.object}"

    @property
    def role(self):
        if self.pass_ is None:
            return "signal" if self.object.startswith("SIG") else self.object
        if self.object == ".":
            return "folder"
        return {self.pass_.old: "old", self.pass_.v3: "v3", self.pass_.temp: "temp"}[self.object]

    def rows(self, table):
        return [row for row in table if self.kind in row.calls and row.on in (self.role, "any")
                and re.search(row.where, self.line) and row.step in (None, self.step)]

    def outcome(self, error):
        """What a failure of this call with `error` must give, or None."""
        for table in (CALLS, BEST_EFFORT):
            for row in self.rows(table):
                if error in row.gives:
                    return row.gives[error]
        return None

    @property
    def errors(self):
        errors = []
        for row in self.rows(CALLS) + self.rows(BEST_EFFORT):
            errors += [error for error in row.gives if error not in errors]
        return tuple(errors)


@dataclass
class Road:
    """The calls listed in one run: the plain road, or the road that injected
    errors (`causes`) send the program down."""

    calls: list
    causes: tuple = ()  # ((ListedCall, error), ...), empty for the plain road
    others: dict = field(default_factory=dict)  # calls on no listed object: name -> count
    traced: object = None  # the harness.TracedRun of the listing
    folder: str = None


def list_calls(traced, folder):
    """The calls of a traced run on a listed object, from the first such call
    on, and a count of the calls among them on none. A call on the folder
    itself belongs to the pass of the last call on a file of a pass, or,
    once that pass has handed its lines to the output (or before any
    pass), to the pass of the next one."""
    found = []
    others = {}
    made = {}  # system call -> how many came before this one
    for call in traced.calls():
        obj = harness.object_of(call, folder, traced.streams)
        before = dict(made)
        made[call.name] = made.get(call.name, 0) + 1
        if obj is None:
            if found:
                others[call.kind] = others.get(call.kind, 0) + 1
            continue
        found.append((call, obj, before))
    owners = [harness.pass_of(obj) for _, obj, _ in found]
    following = [None] * len(found)
    for i in reversed(range(len(found) - 1)):
        following[i] = owners[i + 1] or following[i + 1]
    passes = []
    before, handed_over = None, False  # the pass of the last call on a file of a pass
    for (call, obj, _), own, after in zip(found, owners, following):
        if obj == ".":
            # Until the pass hands its lines over, a look at the folder is the
            # pass's own; after that, the next pass's.
            own = before if before and not handed_over else after or before
        elif own is not None:
            before, handed_over = own, False
        elif obj == "stdout" and call.kind == "write":
            handed_over = True
        passes.append(own)
    steps = {}
    road = Road([], others=others, traced=traced, folder=folder)
    for (call, obj, before), own in zip(found, passes):
        key = (own and own.old, obj, call.kind)
        steps[key] = steps.get(key, 0) + 1
        road.calls.append(ListedCall(call.kind, call.name, call.index, obj, call.line, own,
                                     steps[key], tuple(sorted(before.items()))))
    return road


class Runs:
    """Runs the program under strace in folders of its own, each from the
    sample folder."""

    def __init__(self, sample, work):
        self.sample = sample
        self.work = work

    def traced(self, label, trace, injections, extra=None, lasting=False, prepare=None):
        """One traced run; returns its folder of its own, the folder of the
        data and the harness.TracedRun. `extra` (name -> bytes) is written
        into the data folder beside the old files, and then `prepare` is
        called with that folder, when given. A `lasting` failure also
        breaks the calls with which a coverage build's runtime merges its
        counts into the build's at exit, and would lose them: that run's
        counts go to a folder of the run's own (GCOV_PREFIX)."""
        run_dir = os.path.join(self.work, label)
        folder = self.sample.fresh_folder(os.path.join(run_dir, "data"))
        for name, data in (extra or {}).items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)
        if prepare is not None:
            prepare(folder)
        env = {"GCOV_PREFIX": os.path.join(run_dir, "counts")} if lasting else None
        return run_dir, folder, harness.traced_run(self.sample.program, run_dir, folder, trace,
                                                   injections, env)


def injection(call, what, lasting=False):
    """The strace injections of `what` ("error=E", "signal=S") into the listed
    `call`, or into it and every later call of its kind, whatever system call
    makes it."""
    if lasting:
        return strace_log.injections_from(call.kind, dict(call.before), what)
    return [f"{call.name}:{what}:when={call.index}"]


def failure(error):
    """The strace injection of a failure as the tables name it: an error
    ("EIO"), or a result the call is made to give instead of its own
    ("retval=2")."""
    return error if "=" in error else f"error={error}"


def list_road(runs, label, causes=()):
    """Lists the calls of the plain road, or of the road that the errors
    `causes` = ((ListedCall, error), ...) send the program down: the calls
    after the last failed one, up to the next call of a system call that was
    failed (strace injects one error per system call) or the first call of
    the other pass."""
    injections = [text for call, error in causes for text in injection(call, failure(error))]
    _, folder, traced = runs.traced(label, [], injections)
    road = list_calls(traced, folder)
    if not causes:
        problems = runs.sample.damage(folder) + [f"{name} is missing"
                                                 for name in harness.missing_v3_files(folder)]
        if problems or traced.result.status != 0:
            harness.fail(f"the run under strace did not convert both files: {problems}")
        return road
    failed, error = causes[-1]
    start = next((i for i, c in enumerate(road.calls)
                  if (c.name, c.index) == (failed.name, failed.index)), None)
    if start is None:
        harness.fail(f"{failed} is not made again when it fails with {error}")
    names = {call.name for call, _ in causes}
    calls = []
    for call in road.calls[start + 1:]:
        if call.name in names or call.pass_ not in (None, failed.pass_):
            break
        calls.append(call)
    return Road(calls, tuple(causes))


@dataclass(frozen=True)
class Job:
    mode: str  # "fail", "kill" or "lasting"
    call: ListedCall
    error: str  # the error of a failure; None for a kill
    causes: tuple  # ((ListedCall, error), ...) of the road
    expected: dict = None  # for "lasting": harness.Pass.old -> what that pass must give

    def describe(self):
        what = {"fail": f"{self.call} failing with {self.error}",
                "kill": f"kill at {self.call}",
                "lasting": f"{self.call} and every later {self.call.kind} failing with "
                           f"{self.error}"}[self.mode]
        for call, error in self.causes:
            what += f" (after {call} failed with {error})"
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
    if job.mode == "lasting":
        return [] if call.injected else [f"strace did not fail the listed call ({call.line})"]
    injected = [c for c in calls if c.injected]
    wanted = [picked(cause.name, cause.index) for cause, _ in job.causes]
    if job.mode == "fail":
        wanted.append(call)
    if [(c.name, c.index) for c in injected] != [(c.name, c.index) for c in wanted if c]:
        return [f"strace injected {[c.line for c in injected]}"]
    if job.mode == "kill" and not (call.result == "?"
                                   and strace_log.killed_by_sigkill(traced.log)):
        return [f"strace did not kill the program at the listed call (saw: {call.line})"]
    return []


def injections_of(job):
    """The strace injections of a job: the errors of its road first."""
    injections = [text for call, error in job.causes for text in injection(call, failure(error))]
    what = "signal=SIGKILL" if job.mode == "kill" else failure(job.error)
    return injections + injection(job.call, what, job.mode == "lasting")


def stray_files(job, outcome, folder):
    """Names in the folder beyond the old and V3 files. A kill, a removal of
    a temporary file that fails, or a look at it that finds it gone or
    another run's, may leave that file: the next run must remove it."""
    return harness.leftover_problems(folder, job.mode != "fail" or outcome in (
        "taken", "claimed") or (job.call.role == "temp" and job.call.kind == "unlink"))


def pass_problems(conversion, outcome, result, folder, causes):
    """What is wrong with what `conversion` left and said, for the expected
    `outcome` of one of its calls: a line of the pass (its V3 file absent, and
    that line the only one of the pass saying why), or "complete" (the V3
    file there, and no such line)."""
    said = harness.explanations(result.out, conversion)
    present = harness.present(folder, conversion.v3)
    if outcome in COMPLETE + ("lost output",):
        if not present:
            return [f"{conversion.v3} is missing; the output says {said}"]
        return [f"{conversion.v3} was made but the output says {said[0]!r}"] if said else []
    line = conversion.lines[outcome]
    problems = []
    if present:
        problems.append(f"{conversion.v3} was made, where {line!r} was expected")
    if said != [line]:
        problems.append(f"the output says {said} about {conversion.old}, where {line!r} "
                        "was expected")
    return problems


def failure_problems(job, result, folder, sample):
    """After a failure: status 0, nothing on the error stream, and for each
    pass what the tables say: the failed pass's line, the other pass
    converted; a harmless failure, exactly the clean run's output."""
    problems = harness.exit_problems(result)
    if job.mode == "lasting":
        for conversion in harness.PASSES:
            outcome = job.expected[conversion.old]
            if job.call.kind == "write":  # the output fails too: only the files can tell
                if harness.present(folder, conversion.v3) != (outcome in COMPLETE):
                    problems.append(f"{conversion.v3} should be "
                                    f"{'there' if outcome == 'complete' else 'absent'}")
            else:
                problems += pass_problems(conversion, outcome, result, folder, job.causes)
        return problems
    outcome = job.call.outcome(job.error)
    for conversion in harness.PASSES:
        own = conversion is job.call.pass_
        problems += pass_problems(conversion, outcome if own else "complete", result, folder,
                                  job.causes)
    if outcome in COMPLETE and result.out != sample.output:
        problems.append("the output is not exactly that of a clean run")
    if outcome == "old mode":
        conversion = job.call.pass_
        modes = [os.stat(os.path.join(folder, name)).st_mode & 0o777 if harness.present(
            folder, name) else None for name in (conversion.old, conversion.v3)]
        if modes[0] != modes[1]:
            problems.append(f"{conversion.v3} has mode {modes[1]:o}, not {conversion.old}'s "
                            f"{modes[0]:o}")
    if outcome == "lost output" and not sample.output.startswith(result.out):
        problems.append("the output is not a beginning of that of a clean run")
    return problems


def kill_problems(job, result, sample):
    """A run killed in the player pass has printed every line of the team
    pass, whatever its standard output is."""
    if job.causes or job.call.pass_ is not harness.PASSES[1]:
        return []
    team_part = sample.output[:sample.output.index(b"Converting...", 1)]
    if not result.out.startswith(team_part):
        return ["killed in the player pass, the output lacks lines of the team pass"]
    return []


def run_job(runs, number, job):
    """One fault run and the plain run after it; returns a report of what
    went wrong, or None."""
    outcome = job.call.outcome(job.error) if job.mode == "fail" else None
    # A check that no lease is taken traces every spelling of fcntl, those
    # this architecture lacks ignored ("?").
    leases = {"?" + name for name in strace_log.SPELLINGS["fcntl"]}
    trace = sorted({call.name for call, _ in job.causes} | {job.call.name} |
                   (leases if outcome == "unleased" else set()))
    run_dir, folder, traced = runs.traced(f"run{number}", trace, injections_of(job),
                                          lasting=job.mode == "lasting")

    problems = strace_hit_problems(job, traced, folder)
    if outcome == "unleased":
        problems += [f"a lease was taken: {c.line}" for c in traced.calls()
                     if c.kind == "fcntl" and "F_SETLEASE, F_RDLCK" in c.line]
    problems += runs.sample.damage(folder)
    if job.mode == "kill":
        problems += stray_files(job, None, folder)
        problems += kill_problems(job, traced.result, runs.sample)
    else:
        problems += stray_files(job, outcome, folder)
        problems += failure_problems(job, traced.result, folder, runs.sample)
    fault_output = [line for line in harness.output_lines(traced.result.out) if line]
    problems += runs.sample.plain_run_problems(folder)
    return report(run_dir, job.describe(), problems, fault_output, traced.log)


def report(run_dir, what, problems, output, log):
    if not problems:
        shutil.rmtree(run_dir)
        return None
    text = [f"FAIL: {what}: {p}" for p in problems]
    text.append("  output of the fault run:")
    text += ["    " + line for line in output][:40]
    text.append("  strace log:")
    with open(log, encoding="latin-1") as lines:
        text += ["    " + line.rstrip() for line in lines][:60]
    return "\n".join(text)


def jobs_of(road):
    for call in road.calls:
        for error in call.errors:
            yield Job("fail", call, error, road.causes)
        yield Job("kill", call, None, road.causes)


def lasting_jobs(plain):
    """A job for each kind of LASTING call: that call and every one after it
    fail, so each pass gives what the first of them that stops it gives."""
    for kind, error in LASTING.items():
        calls = [call for call in plain.calls if call.kind == kind]
        if not calls:
            continue
        expected = {}
        for conversion in harness.PASSES:
            outcomes = [call.outcome(error) for call in calls if call.pass_ is conversion]
            # A call of the kind that no row fails with `error` (an unlock
            # never answers "busy") gives nothing of its own.
            expected[conversion.old] = next((o for o in outcomes if o not in COMPLETE + (
                "lost output", None)), "complete")
        yield Job("lasting", calls[0], error, (), expected)
    for kind, where, error, outcome in LASTING_FROM:
        calls = [call for call in plain.calls if call.kind == kind and re.search(where, call.line)]
        if calls:
            yield Job("lasting", calls[0], error, (),
                      {conversion.old: outcome for conversion in harness.PASSES})


def undescribed(roads):
    """The listed calls that no row describes, as lines of the summary."""
    return [f"FAIL: no row of CALLS or BEST_EFFORT describes {call} ({call.role}, step "
            f"{call.step}): {call.line}" for road in roads for call in road.calls
            if not call.errors]


def in_use_road(runs, plain):
    """The listing of a run in which a writer holds each old file open
    through the whole wait (every try at the lease refused), so that each
    pass ends in use; None where the program tries no lease."""
    first = next((c for c in plain.calls if c.kind == "fcntl" and "F_SETLEASE" in c.line), None)
    if first is None:
        return None
    _, folder, traced = runs.traced("listing-in-use", [],
                                    injection(first, "error=EAGAIN", lasting=True),
                                    lasting=True)
    for conversion in harness.PASSES:
        said = harness.explanations(traced.result.out, conversion)
        if said != [conversion.lines["in use"]]:
            harness.fail(f"with every lease refused, the output says {said} about "
                         f"{conversion.old}")
    return list_calls(traced, folder)


def unclosed(plain):
    """Every file a pass opens is closed before the next pass begins (the
    claim on the folder lasts until its descriptor is closed), on the plain
    road and on the in-use one. Returns the problems."""
    listed = {(call.name, call.index): call for call in plain.calls}
    calls = [(call, listed.get((call.name, call.index))) for call in plain.traced.calls()]
    problems = []
    for i, (call, opened) in enumerate(calls):
        if call.kind != "open" or opened is None or opened.pass_ is None \
                or call.returned is None:
            continue
        closed = False
        for later, known in calls[i + 1:]:
            if known is not None and known.pass_ not in (None, opened.pass_):
                break
            if later.kind == "close" and later.descriptor == call.returned:
                closed = True
                break
        if not closed:
            problems.append(f"FAIL: {opened} (descriptor {call.returned}) is not closed before "
                            "its pass ends")
    return problems


OTHER_USER = 4242  # a numeric user that no account needs to have


def leftovers(conversion):
    """The leftovers under the temporary name that a found pass removes:
    (what, prepare(folder), why it cannot be made here or None)."""
    not_root = None if os.geteuid() == 0 else "only root can give a file to another user"

    def runners_own(folder):
        with open(os.path.join(folder, conversion.temp), "wb") as file:
            file.write(b"left by an interrupted run")

    def old_files_owners(folder):
        runners_own(folder)
        for name in (conversion.old, conversion.temp):
            os.chown(os.path.join(folder, name), OTHER_USER, OTHER_USER)

    def second_name(folder):
        os.chown(os.path.join(folder, conversion.v3), OTHER_USER, OTHER_USER)
        os.link(os.path.join(folder, conversion.v3), os.path.join(folder, conversion.temp))

    return (("no leftover", None, None),
            ("the runner's own leftover", runners_own, None),
            ("a leftover of the old file's owner, root converting", old_files_owners, not_root),
            ("another user's second name of the V3 file (a move by link cut short)", second_name,
             not_root))


def appearing_v3(runs, plain):
    """For each pass: a V3 file that appears while the pass opens its old
    file and claims the folder. The folder holds the V3 file, and the pass's
    first looks are blinded (its first listing of the folder fails, its first
    look at the V3 name finds nothing): the look after the claim must find
    it, and the pass print the found line alone, without creating its
    temporary file; so must a pass whose claim is busy, as the run that
    holds it shows itself by the V3 file.
    A leftover under the temporary name that the leftover rule lets go (or
    a second name of the V3 file) is removed: "found" leaves none behind.
    Returns the problems, and the cases not run here."""
    problems = []
    not_run = []
    for number, conversion in enumerate(harness.PASSES):
        own = [call for call in plain.calls if call.pass_ is conversion]
        listing = next(c for c in own if c.kind == "getdents")
        look = next(c for c in own if c.role == "v3" and c.kind == "lstat")
        claim = next(c for c in own if c.kind == "flock" and "LOCK_EX" in c.line)
        opens = {"?" + name for name in strace_log.SPELLINGS["open"]}
        for case, (what, prepare, why_not) in enumerate(leftovers(conversion)):
            if why_not:
                not_run.append(f"{conversion.v3} appearing beside {what} ({why_not})")
                continue
            # Claimed, and with the claim busy: the run that holds it shows
            # itself by the V3 file, and the pass says "found" all the same.
            for busy in (False, True):
                blinded = injection(listing, "error=EACCES") + injection(look, "error=ENOENT")
                if busy:
                    blinded += injection(claim, "error=EAGAIN")
                run_dir, folder, traced = runs.traced(
                    f"appearing{number}-{case}{'-busy' if busy else ''}",
                    sorted({listing.name, look.name, claim.name} | opens), blinded,
                    {conversion.v3: runs.sample.v3[conversion.v3]}, prepare=prepare)
                found = []
                said = harness.explanations(traced.result.out, conversion)
                if said != [conversion.found]:
                    found.append(f"the output says {said}, not only the found line")
                if harness.count_lines(traced.result.out, "Converting...") != 1:
                    found.append("the pass printed Converting...")
                created = [c.line for c in traced.calls()
                           if c.kind == "open" and "O_CREAT" in c.line
                           and harness.object_of(c, folder, traced.streams) == conversion.temp]
                if created:
                    found.append(f"the pass created {conversion.temp}")
                if harness.present(folder, conversion.temp):
                    found.append(f"{conversion.temp} is left beside the found {conversion.v3}")
                found += runs.sample.damage(folder) + harness.exit_problems(traced.result)
                problems.append(report(run_dir, f"{conversion.v3} appearing before the claim"
                                       f"{', the claim busy' if busy else ''}, beside {what}",
                                       found, harness.output_lines(traced.result.out),
                                       traced.log))
    return [problem for problem in problems if problem], not_run


ACL = "system.posix_acl_access"  # the extended attribute that holds a file's access ACL
DEFAULT_ACL = "system.posix_acl_default"  # a folder's ACL, inherited by what is made in it


class GroupSample(harness.Sample):
    """The sample with its old files shared with their group (664), as an
    application's data often is: a V3 file given no group bits where it
    should have its old file's mode shows."""

    def __init__(self, sample):
        self.__dict__.update(sample.__dict__)

    def restore(self, folder):
        super().restore(folder)
        for name in self.old:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                os.chmod(path, 0o664)


class AclSample(GroupSample):
    """The sample with an ACL on each old file (a named user and a mask), so
    that the V3 files are given it, or with none there but a default ACL on
    the folder (named users and groups with rw-), which the temporary files
    inherit. A V3 file must then have exactly the old file's ACL, or no ACL
    of its own and no group bits (an ACL step refused): an inherited ACL
    left on it then lets its named users and groups in no further than its
    group bits, its mask."""

    def __init__(self, sample, acl, default_acl=None):
        super().__init__(sample)
        self.acl = acl
        self.default_acl = default_acl

    def restore(self, folder):
        super().restore(folder)
        for name in self.old:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and self.acl is not None:
                os.setxattr(path, ACL, self.acl)
        if self.default_acl is not None:  # after the old files, which inherit none
            os.setxattr(folder, DEFAULT_ACL, self.default_acl)

    def damage(self, folder):
        problems = super().damage(folder)
        for name in self.v3:
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            try:
                acl = os.getxattr(path, ACL)
            except OSError:
                acl = None
            group_bits = os.stat(path).st_mode & 0o070
            if acl is None and self.acl is not None and group_bits:
                problems.append(f"{name} has no ACL, yet keeps group bits")
            elif acl not in (None, self.acl) and group_bits:
                problems.append(f"{name} has an ACL that is not its old file's, with mask "
                                f"{group_bits >> 3:o}: its named users and groups get in")
        return problems


def acl_samples(sample, work):
    """The samples with ACLs (on the old files; on the folder alone), or
    none, with the reason, where ACLs cannot be had here (no setfacl, a file
    system that refuses them)."""
    probe = os.path.join(work, "acl-probe")
    os.makedirs(probe)
    try:
        made = subprocess.run(["setfacl", "-m", "u:4242:r--,m::r--", probe], capture_output=True,
                              check=False)
        if made.returncode == 0:
            made = subprocess.run(["setfacl", "-d", "-m", "u:4242:rw-,g:4243:rw-", probe],
                                  capture_output=True, check=False)
        if made.returncode != 0:
            return [], f"setfacl refused: {made.stderr.decode(errors='replace').strip()}"
        return [("with an ACL on each old file", AclSample(sample, os.getxattr(probe, ACL))),
                ("with a default ACL on the folder, none on the old files",
                 AclSample(sample, None, os.getxattr(probe, DEFAULT_ACL)))], None
    except OSError as error:
        return [], f"no ACLs here: {error}"
    finally:
        shutil.rmtree(probe)


def describe_road(road, start, left_out=()):
    lines = []
    for call, error in road.causes:
        lines.append(f"  after {call} failing with {error}:")
    for number, call in enumerate(road.calls, start):
        errors = [error for error in call.errors if error not in left_out]
        lines.append(f"  {number:3d}  {call.kind:<12} {call.object:<13} ({call.name} #{call.index})"
                     f"  fails with {', '.join(errors)}")
    return lines


# A file system that answers EOPNOTSUPP has no ACLs, on the files or the
# folder: that error belongs to the plain road alone, not to the ACL roads.
NO_ACLS = ("EOPNOTSUPP",)


def main(sample, work):
    """Lists the calls, breaks and kills at each, and sums up."""
    sample = GroupSample(sample)
    runs = Runs(sample, work)

    plain = list_road(runs, "listing")
    if not plain.calls:
        harness.fail("no I/O calls seen under strace")
    roads = [plain]
    for road in roads:  # grows as roads are found
        for call in road.calls:
            for error in call.errors:
                if (call.kind, error) in (ROADS_ON_ROADS if road.causes else
                                          OTHER_ROADS | ROADS_ON_ROADS):
                    causes = road.causes + ((call, error),)
                    roads.append(list_road(runs, f"listing-{len(roads)}", causes))
    jobs = [(runs, job) for road in roads for job in jobs_of(road)]
    jobs += [(runs, job) for job in lasting_jobs(plain)]
    # The ACL calls that ACLs on the old files or the folder lead to, each on
    # a road of its own.
    acls, no_acl = acl_samples(sample, work)
    acl_roads = {}
    for number, (what, acl) in enumerate(acls):
        acl_runs = Runs(acl, work)
        acl_road = list_road(acl_runs, f"listing-acl{number}")
        acl_road.calls = [call for call in acl_road.calls if call.kind.endswith("xattr")]
        roads.append(acl_road)
        acl_roads[id(acl_road)] = what
        jobs += [(acl_runs, job) for job in jobs_of(acl_road) if job.error not in NO_ACLS]
    in_use = in_use_road(runs, plain)
    failures = undescribed(roads) + unclosed(plain) + (unclosed(in_use) if in_use else [])
    with ThreadPoolExecutor(harness.PARALLEL_RUNS) as pool:
        failures += [r for r in pool.map(lambda item: run_job(item[1][0], item[0], item[1][1]),
                                         enumerate(jobs)) if r]
    appearing, appearing_not_run = appearing_v3(runs, plain)
    failures += appearing
    jobs = [job for _, job in jobs]

    calls = [call for road in roads for call in road.calls]
    kinds = sorted({call.kind for call in calls})
    broken = sum(1 for job in jobs if job.mode == "fail")
    lasting = [job for job in jobs if job.mode == "lasting"]
    lines = [f"fault injection: v3upgrade on {sample.describe()}",
             f"calls on the folder, the standard streams and the signal setup: {len(calls)}, "
             f"of {len(kinds)} kinds ({' '.join(kinds)})"]
    number = 1
    for road in roads:
        if id(road) in acl_roads:
            lines.append(f"  {acl_roads[id(road)]}, its ACL calls:")
        lines += describe_road(road, number, NO_ACLS if id(road) in acl_roads else ())
        number += len(road.calls)
    if no_acl:
        lines.append(f"not run here: the ACL calls with ACLs on the old files or the folder "
                     f"({no_acl})")
    lines += [f"not run here: {what}" for what in appearing_not_run]
    if in_use is None:
        lines.append("not run here: the closes of a run whose old files are in use (the "
                     "program tries no lease here)")
    if plain.others:
        lines.append("other calls there, on no file of the folder nor a standard stream, "
                     "not broken: " + ", ".join(f"{name} x{count}" for name, count
                                               in sorted(plain.others.items())))
    lines.append(f"broke {len(calls)} calls in {broken} runs (one per error), killed at "
                 f"{len(calls)} points, and failed {len(lasting)} kinds of call for good ("
                 + ", ".join(f"{job.call.kind} {job.error}" for job in lasting)
                 + f"): {len(jobs)} runs, each followed by a plain run, "
                 f"{harness.PARALLEL_RUNS} at a time; and a V3 file appearing before the "
                 "claim, for each pass, alone and beside leftovers")
    if failures:
        lines.append(f"FAILED: {len(failures)} problems")
        lines += failures
    else:
        lines.append("the old files stayed intact, each V3 file was absent or complete, every "
                     "failure gave its own line and nothing else, every harmless one a clean "
                     "run's output, and each plain run finished the conversion")
    return lines, not failures


if __name__ == "__main__":
    sys.exit(harness.run_test(main))
