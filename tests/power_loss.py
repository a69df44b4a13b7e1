#!/usr/bin/python3
"""Power loss at any point of a run loses nothing and leaves no damaged V3 file.

The program is run on a sample folder under strace (plainly, moving its
file by the open file's link; by name, as where /proc is missing; by link
and unlink, as where the no-replace rename is not supported either; and on
a folder that also holds the half-written temporary file of a killed run),
and its calls on the folder are replayed against a model of what a disk
keeps:
  - file data written since the file's last fsync may be lost, in whole or
    in part: a state keeps none of it, half of it, all of it, or keeps the
    length with the unsynced bytes read back as zeros;
  - changes to the folder (creates, renames, links, removals) are kept only
    once an fsync of the folder has returned; of those made since, any
    prefix may survive, in the order they were made. An fsync of a file
    makes its data durable but, to be safe, not its name.
The calls that change neither data nor names (the owner, the mode and the
ACL of the temporary file, the lease on an old file, taken and given up,
the looks at an old file and its name before the move, the claim on the
folder) keep what the disk held before them.
A power failure can come after any call on the folder. Every state those
failures can leave is built in a scratch folder and checked: the old files
are intact and a V3 file that is there is exactly the one of a clean run.
Then the program is run on the state and must finish the conversion exactly.
The end counts too: in every state a power failure after the program's last
call can leave, each V3 file that the run made stands, exact (the program
has said it is done, and the application may already be writing to it).

The checks are shown to catch the faults they are there for: one more run is
recorded with the sync of the temporary team file skipped (strace
inject=fsync:retval=0, so that fsync is taken as not synced), whose states
must include a damaged V3 file; and one with the last sync of the folder
skipped, whose states after the last call must lack a V3 file. The test
fails if they do not.

usage: power_loss.py PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]
"""

import os
import re
import sys
import shutil
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)
import strace_log  # noqa: E402

FOLDER = "folder"  # what an open descriptor of the folder itself refers to
OWN_FILE = re.compile(r"/proc/self/fd/(\d+)")  # the name of an open file itself


@dataclass
class Inode:
    """A file's data as the disk holds it: `written` bytes so far, of which
    the first `synced` are durable."""

    content: bytes = None  # what the file holds at the end of the run
    written: int = 0
    synced: int = 0
    old: bool = False  # one of the old files, there before the run

    def variants(self):
        """The (length, zeroed from) pairs a power failure can leave: the
        file cut to some length, its bytes from `zeroed from` on read back as
        zeros."""
        if self.synced == self.written:
            return [(self.written, self.written)]
        half = self.synced + (self.written - self.synced) // 2
        return [(self.synced, self.synced), (half, half), (self.written, self.written),
                (self.written, self.synced)]


class Disk:
    """What the disk holds while the recorded calls are replayed."""

    def __init__(self, old_files, leftovers):
        """A disk holding, synced, the old files and the `leftovers` (files
        other runs left: name -> bytes)."""
        self.inodes = {}
        self.durable = {}  # name -> inode number, as of the last fsync of the folder
        for name, data in old_files.items():
            self.durable[name] = self.new_inode(Inode(data, len(data), len(data), old=True))
        for name, data in leftovers.items():
            self.durable[name] = self.new_inode(Inode(data, len(data), len(data)))
        self.names = dict(self.durable)  # name -> inode number, as the program sees it
        self.pending = []  # folder changes made since the last fsync of the folder
        self.descriptors = {}  # fd -> [inode number or FOLDER, offset]
        self.changed_old_files = []

    def new_inode(self, inode):
        self.inodes[len(self.inodes) + 1] = inode
        return len(self.inodes)

    def change_folder(self, change):
        self.pending.append(change)
        apply_change(self.names, change)

    def replay(self, call, folder):
        """Carries out one recorded call in `folder`, if it succeeded."""
        if call.failed or call.result == "?" or call.injected:
            return  # an injected call was not carried out
        paths = [strace_log.name_in(folder, p) for p in call.path_args()]
        returned = call.returned
        kind = call.kind  # what it does, whatever system call made it
        if kind == "open":
            name = paths[0] if paths else None
            if name is None:
                return
            if name == ".":
                self.descriptors[returned] = [FOLDER, 0]
                return
            if name not in self.names:
                self.change_folder(("create", name, self.new_inode(Inode())))
            number = self.names[name]
            if "O_TRUNC" in call.line:
                self.write(number, 0, None)
            self.descriptors[returned] = [number, 0]
        elif kind == "close":
            self.descriptors.pop(call.descriptor, None)
        elif kind in ("write", "pwrite"):
            opened = self.descriptors.get(call.descriptor)
            if opened and opened[0] != FOLDER:
                offset = int(call.args[3]) if kind == "pwrite" else opened[1]
                self.write(opened[0], offset, returned)
                if kind == "write":
                    opened[1] = offset + returned
        elif kind == "ftruncate":
            opened = self.descriptors.get(call.descriptor)
            if opened and opened[0] != FOLDER:
                self.write(opened[0], int(call.args[1]), None)
        elif kind in ("fsync", "fdatasync"):
            opened = self.descriptors.get(call.descriptor)
            if opened and opened[0] == FOLDER:
                for change in self.pending:
                    apply_change(self.durable, change)
                self.pending = []
            elif opened:
                inode = self.inodes[opened[0]]
                inode.synced = inode.written
        elif kind == "link" and call.path_args()[:1] and OWN_FILE.fullmatch(call.path_args()[0]):
            # A link of an open file itself, by its descriptor's name in /proc.
            opened = self.descriptors.get(int(OWN_FILE.fullmatch(call.path_args()[0]).group(1)))
            if opened and opened[0] != FOLDER and len(paths) == 2 and paths[1] is not None:
                self.change_folder(("link-open", opened[0], paths[1]))
        elif kind in ("rename", "renameat2", "link"):
            if len(paths) == 2 and None not in paths:
                self.change_folder(("link" if kind == "link" else "rename", paths[0], paths[1]))
        elif kind == "unlink":
            if paths and paths[0] is not None and paths[0] in self.names:
                self.change_folder(("unlink", paths[0]))

    def write(self, number, offset, length):
        """A write of `length` bytes at `offset`; None cuts the file there."""
        inode = self.inodes[number]
        if inode.old:
            self.changed_old_files.append(number)
        if length is None:
            inode.written = offset
            inode.synced = min(inode.synced, offset)
        else:
            inode.written = max(inode.written, offset + length)

    def states(self):
        """Every state a power failure now can leave: for each prefix of the
        unsynced folder changes, each variant of each file's unsynced data.
        A state is a sorted tuple of (name, inode number, length, zeroed from)."""
        found = set()
        for kept in range(len(self.pending) + 1):
            names = dict(self.durable)
            for change in self.pending[:kept]:
                apply_change(names, change)
            choices = [{}]  # inode number -> variant, one variant for all its names
            for number in sorted(set(names.values())):
                choices = [{**chosen, number: variant} for chosen in choices
                           for variant in self.inodes[number].variants()]
            found.update(tuple(sorted((name, number) + chosen[number]
                                      for name, number in names.items()))
                         for chosen in choices)
        return found


def apply_change(names, change):
    if change[0] == "create":
        names[change[1]] = change[2]
    elif change[0] == "rename" and change[1] in names:
        names[change[2]] = names.pop(change[1])
    elif change[0] == "link-open":
        names[change[2]] = change[1]
    elif change[0] == "link" and change[1] in names:
        names[change[2]] = names[change[1]]
    elif change[0] == "unlink":
        names.pop(change[1], None)


@dataclass
class Recording:
    crash_points: int
    states: set
    disk: Disk
    calls: int
    end_states: set  # the states a power failure after the program's last call can leave


def record(sample, work, label, injections, leftovers):
    """Runs the program under strace in a fresh folder that also holds the
    `leftovers` (name -> bytes), and builds every state a power failure after
    any of its calls on the folder can leave."""
    run_dir = os.path.join(work, label)
    folder = sample.fresh_folder(os.path.join(run_dir, "data"))
    for name, data in leftovers.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)
    traced = harness.traced_run(sample.program, run_dir, folder, ["file", "desc"], injections)
    if traced.result.status != 0:
        harness.fail(f"{label}: the recorded run failed with status {traced.result.status}: "
                     f"{traced.result.err[:300]!r}")

    disk = Disk(sample.old, leftovers)
    states = disk.states()
    crash_points = 1  # before the first call
    folder_calls = 0

    for call in traced.calls():
        if harness.object_of(call, folder, {}) is None:
            continue
        folder_calls += 1
        disk.replay(call, folder)
        crash_points += 1
        states |= disk.states()
    if disk.changed_old_files:
        harness.fail(f"{label}: the program wrote to an old file")

    # What each file holds is what the run left under its last name; a file
    # removed before the end holds bytes that no check can take for a V3 file.
    for name, number in disk.names.items():
        inode = disk.inodes[number]
        if inode.content is None:
            inode.content = harness.read(os.path.join(folder, name))
            if len(inode.content) != inode.written:
                harness.fail(f"{label}: {name} holds {len(inode.content)} bytes, the replay "
                             f"wrote {inode.written}")
    for inode in disk.inodes.values():
        if inode.content is None:
            inode.content = b"\xee" * inode.written
    return Recording(crash_points, states, disk, folder_calls, disk.states())


def materialise(state, disk, folder):
    """Builds `state` in the empty `folder`; names of one inode are links."""
    first_name = {}
    for name, number, length, zeroed_from in state:
        path = os.path.join(folder, name)
        if number in first_name:
            os.link(os.path.join(folder, first_name[number]), path)
            continue
        first_name[number] = name
        content = disk.inodes[number].content
        with open(path, "wb") as file:
            file.write(content[:zeroed_from] + bytes(length - zeroed_from))


def describe(state):
    parts = []
    for name, _, length, zeroed_from in state:
        text = f"{name} {length} bytes"
        if zeroed_from < length:
            text += f" (zeros from byte {zeroed_from})"
        parts.append(text)
    return "; ".join(parts)


def end_problems(sample, recording):
    """What a power failure after the program's last call can take away: a V3
    file that the run made and left must stand in every such state, exact
    (the application may already be writing to it)."""
    disk = recording.disk
    made = {name: number for name, number in disk.names.items() if name in harness.V3_FILES}
    problems = [f"the run made {name}, but not the exact file"
                for name, number in made.items() if disk.inodes[number].content != sample.v3[name]]
    for state in sorted(recording.end_states):
        kept = {name: (number, length, zeroed_from) for name, number, length, zeroed_from in state}
        for name, number in made.items():
            written = disk.inodes[number].written
            if kept.get(name) != (number, written, written):
                problems.append(f"{describe(state)}: {name} is lost or damaged after the end")
    return problems


def check_state(sample, disk, state, folder, convert):
    """The problems of one state: damage in it and, when `convert` is true,
    anything wrong after a run of the program on it."""
    os.makedirs(folder)
    try:
        materialise(state, disk, folder)
        problems = sample.damage(folder)
        if convert and not problems:
            problems = sample.plain_run_problems(folder)
        return [f"{describe(state)}: {p}" for p in problems]
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def check_states(sample, recording, work, label, convert):
    states = sorted(recording.states)
    with ThreadPoolExecutor(harness.PARALLEL_RUNS) as pool:
        results = pool.map(lambda numbered: check_state(
            sample, recording.disk, numbered[1], os.path.join(work, f"{label}{numbered[0]}"),
            convert), enumerate(states))
        return [problems for problems in results if problems]


def syncs(sample, work):
    """The sync calls of a plain run on the folder, in order, each as (call
    name, K, object): the call is the Kth of its name in the run, and the
    object is a name in the folder or "." for the folder itself."""
    run_dir = os.path.join(work, "find-syncs")
    folder = sample.fresh_folder(os.path.join(run_dir, "data"))
    traced = harness.traced_run(sample.program, run_dir, folder, ["fsync", "fdatasync"])
    found = [(call.name, call.index, harness.object_of(call, folder, {}))
             for call in traced.calls()]
    return [sync for sync in found if sync[2] is not None]


def main(sample, work):
    """Checks the states of the real runs and of the mutation, and sums up."""
    # The plain run, which links the open file itself; one where that link
    # finds no /proc, so that the program moves the file by name; one where
    # the no-replace rename is refused as not supported too, so that the
    # program links and unlinks by name; and one that finds the temporary
    # file of a run killed halfway through the teams.
    half_written = {"TEAMV3.TMP": sample.v3["TEAMV3.DAT"][:len(sample.v3["TEAMV3.DAT"]) // 2]}
    no_proc = "linkat:error=ENOENT:when=1"
    recordings = [("the run", [], {}),
                  ("the run with a move by name", [no_proc], {}),
                  ("the run with link and unlink by name", [no_proc, "renameat2:error=EINVAL"], {}),
                  ("the run after a killed one", [], half_written)]
    lines = [f"power loss: v3upgrade on {sample.describe()}"]
    failed = False
    for number, (what, injections, leftovers) in enumerate(recordings):
        recording = record(sample, work, f"run{number}", injections, leftovers)
        failures = check_states(sample, recording, work, f"state{number}-", convert=True)
        lost_at_end = end_problems(sample, recording)
        lines.append(f"{what}: {recording.calls} calls on the folder, "
                     f"{recording.crash_points} crash points, {len(recording.states)} "
                     f"distinct states, {len(recording.end_states)} after the last call")
        if failures:
            lines.append(f"FAILED: {len(failures)} of {len(recording.states)} states lose data "
                         f"or are not converted by the next run:")
            lines += ["  " + problem for problems in failures for problem in problems]
        if lost_at_end:
            lines.append("FAILED: after the last call a power failure can take away a V3 file "
                         "that the run made:")
            lines += ["  " + problem for problem in lost_at_end]
        if failures or lost_at_end:
            failed = True
        else:
            lines.append("  every state held the old files intact and any V3 file exact, "
                         "a run on each finished the conversion, and every state after the "
                         "last call held the V3 files the run made, exact")

    run_syncs = syncs(sample, work)
    temp_syncs = [sync for sync in run_syncs if sync[2] == "TEAMV3.TMP"]
    if not temp_syncs:
        harness.fail("the program never syncs TEAMV3.TMP")
    name, index, _ = temp_syncs[0]
    mutation = record(sample, work, "unsynced", [f"{name}:retval=0:when={index}"], {})
    caught = check_states(sample, mutation, work, "mutation", convert=False)
    lines.append(f"mutation, the sync of TEAMV3.TMP skipped ({name} #{index} made to return 0 "
                 f"without syncing): {mutation.crash_points} crash points, "
                 f"{len(mutation.states)} distinct states, {len(caught)} with a damaged V3 file")
    if caught:
        lines.append(f"  the check catches it, e.g. {caught[0][0]}")
    else:
        lines.append("FAILED: the check did not catch the skipped sync")

    # The end too: without the last sync of the folder, the last move can
    # still be lost after the program has ended.
    folder_syncs = [sync for sync in run_syncs if sync[2] == "."]
    lost = []
    if not folder_syncs:
        lines.append("FAILED: the program never syncs the folder")
    else:
        name, index, _ = folder_syncs[-1]
        unsynced_end = record(sample, work, "unsynced-end", [f"{name}:retval=0:when={index}"], {})
        lost = end_problems(sample, unsynced_end)
        lines.append(f"mutation, the last sync of the folder skipped ({name} #{index}): "
                     f"{len(unsynced_end.end_states)} states after the last call, {len(lost)} "
                     f"problems with a V3 file there")
        if lost:
            lines.append(f"  the check catches it, e.g. {lost[0]}")
        else:
            lines.append("FAILED: the check did not catch the skipped sync of the folder")
    lines.append(f"{harness.PARALLEL_RUNS} runs at a time")
    return lines, not failed and caught and lost


if __name__ == "__main__":
    sys.exit(harness.run_test(main))
