#!/usr/bin/python3
"""Compares the order of the team pass's system calls in a real run with the
model's steps (model/team_pass.pml), so that a change to either shows.

The program is run under strace on three roads: the plain road (a sample
folder), the found road (a folder that holds TEAMV3.DAT already: the
sample folder after a first run) and the abandon road (a sample folder,
the first sync failing: "Can't write TEAMV3.DAT"). Its calls in the team
pass (up to its output, which a pass hands over at its end) are written as
the model's words: "list ." for a listing of the folder, "lstat NAME",
"stat NAME" and "fstat NAME" for looks at a name, at what a name leads to
(a link followed) and at an open file, "open", "create", "lease",
"lease-check", "unlease", "claim ." and "unclaim ." for the claim on the
folder, "mark" for the temporary file's live mark, "records" for the reads
and writes of the records, "owner-mode TEAMV3.TMP" for the calls that give
the temporary file the old file's owner, mode and ACL, "fsync", "close",
and the moves ("link-own" for the link of the open file itself). Calls the
model leaves out (the stream's flags, the output) are dropped. The model's
words for a road are the comments of its steps ("call:" for the plain road;
"call, found:", "found:" and so on for the others; team_pass.pml's header
says how), in the order of the file once the C preprocessor has chosen the
steps of the configuration. A run of the same word twice or more counts
once in both.

The model holds the end of the pass in two orders: the one where the lease
is given up right after the writer check, before the sync, with a look at
the old name before the move (the default), and the one where the sync
comes first (SYNC_BEFORE_WRITER_CHECK). On each road the program must match
one of them; the script says which.

usage: call_order.py PROGRAM MAKE_SAMPLE_FOLDER
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import strace_log  # noqa: E402  (what a call does, whatever the C library spells it as)

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.join(HERE, "team_pass.pml")
ORDERS = (("the lease given up before the sync", []),
          ("the sync before the writer check", ["-DSYNC_BEFORE_WRITER_CHECK"]))
TEAM_NAMES = ("TEAM.DAT", "TEAMV3.TMP", "TEAMV3.DAT")
LINE = re.compile(r"^(?:\d+ +)?(\w+)\((.*)\) += (-?\w+)")
STEP = re.compile(r"/\*\s*((?:call|found|abandon)(?:, (?:found|abandon))*): ([^()*]+)")
# The calls that give the temporary file the old file's owner, mode and ACL.
OWNER_MODE = ("fchown", "fchown32", "fchmod", "fgetxattr", "fsetxattr", "fremovexattr",
              "flistxattr")
# Each road: the word of its steps in the model, the strace injections that
# take it, what the program prints on it, and whether the folder is
# converted once before the traced run.
ROADS = (("the plain road", "call", [], "Converting...", False),
         ("the found road", "found", [], "TEAMV3.DAT found", True),
         ("the abandon road", "abandon", ["fsync:error=EIO:when=1", "?fdatasync:error=EIO:when=1"],
          "Can't write TEAMV3.DAT", False))


def model_words(defines, road):
    """The model's steps on `road` ("call" for the plain road) for
    `defines`, as a list of words."""
    text = subprocess.run(["cpp", "-P", "-C", "-w"] + defines + [MODEL], capture_output=True,
                          text=True, check=True).stdout
    words = []
    for found in STEP.finditer(text):
        if road in found.group(1).split(", "):
            words += [word.strip() for word in found.group(2).split(",") if word.strip()]
    return collapse(words)


def collapse(words):
    return [word for i, word in enumerate(words) if i == 0 or words[i - 1] != word]


def real_words(program, make_sample, injections, printed, converted_before):
    """The team pass of a real run, as the model's words: under the strace
    `injections`, in a sample folder (converted once before when
    `converted_before`); the run must print `printed`."""
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "data")
        os.mkdir(folder)
        subprocess.run([make_sample, folder, "3", "3"], check=True, capture_output=True)
        if converted_before:
            subprocess.run([program], cwd=folder, check=True, capture_output=True)
        log = os.path.join(work, "log")
        inject = [arg for text in injections for arg in ("-e", "inject=" + text)]
        run = subprocess.run(["strace", "-o", log, "-e", "trace=file,desc"] + inject + [program],
                             cwd=folder, capture_output=True, text=True,
                             env=strace_log.environment())
        if printed not in run.stdout:
            raise RuntimeError(f"the run did not print {printed!r}: {run.stdout!r}")
        with open(log, encoding="latin-1") as lines:
            calls = [m.groups() for m in map(LINE.match, lines) if m]
    words = []
    fds = {}  # descriptor -> what it is open on: a name, "." or "listing"
    started = False
    for name, args, result in calls:
        kind = strace_log.kind_of(name, strace_log.split_arguments(args))
        path = re.match(r'(?:AT_FDCWD, )?"([^"]*)"', args)
        path = path.group(1) if path else None
        fd = re.match(r"(\d+)", args)
        on = fds.get(int(fd.group(1))) if fd and not path else path
        if (on and on.startswith("PLAYER")) or (name == "write" and args.startswith("1,")):
            break  # the player pass, or the team pass's lines handed to the output
        if kind == "open" and path:
            if result.startswith("-"):
                continue
            if path == ".":
                fds[int(result)] = "listing" if "O_NONBLOCK" in args else "."
                if "O_NONBLOCK" in args:
                    words.append("list .")
                started = True
                continue
            if path in TEAM_NAMES:
                started = True
                fds[int(result)] = path
                words.append(("create " if "O_CREAT" in args else "open ") + path)
            continue
        if not started:
            if kind == "lstat" and path in TEAM_NAMES:
                started = True
            else:
                continue
        if on == "listing":
            if name == "close":
                fds.pop(int(fd.group(1)), None)
            continue
        if kind in ("lstat", "stat") and path in TEAM_NAMES:
            words.append(f"{kind} {path}")
        elif kind == "fstat" and on in TEAM_NAMES:
            words.append(f"fstat {on}")
        elif name == "flock" and on == ".":
            words.append("claim ." if "LOCK_EX" in args else "unclaim .")
        elif kind == "fcntl" and on == "TEAMV3.TMP" and "F_OFD_SETLK, {l_type=F_WRLCK" in args:
            words.append("mark TEAMV3.TMP")
        elif kind == "link" and path and path.startswith("/proc/self/fd/"):
            words.append(f"link-own {fds.get(int(path.rsplit('/', 1)[1]))}")
        elif kind == "fcntl" and on == "TEAM.DAT":
            if "F_SETLEASE, F_RDLCK" in args:
                words.append("lease TEAM.DAT")
            elif "F_SETLEASE, F_UNLCK" in args:
                words.append("unlease TEAM.DAT")
            elif "F_GETLEASE" in args:
                words.append("lease-check TEAM.DAT")
        elif name in ("read", "write") and on in ("TEAM.DAT", "TEAMV3.TMP"):
            words.append("records")
        elif name in OWNER_MODE and on in ("TEAM.DAT", "TEAMV3.TMP"):
            words.append("owner-mode TEAMV3.TMP")
        elif name in ("fsync", "fdatasync") and on:
            words.append(f"fsync {on}")
        elif name == "close" and on:
            fds.pop(int(fd.group(1)), None)
            if on in TEAM_NAMES:
                words.append(f"close {on}")
        elif kind in ("renameat2", "rename", "link", "unlink") and path in TEAM_NAMES:
            words.append(f"{name} {path}")
    return collapse(words)


def compare(program, make_sample, road):
    """Whether the program's calls on `road` (one of ROADS) are the model's
    steps in one of its orders; prints what it finds."""
    what_road, word, injections, printed, converted_before = road
    real = real_words(program, make_sample, injections, printed, converted_before)
    print(f"the program's team pass, {what_road}: " + " | ".join(real))
    for what, defines in ORDERS:
        model = model_words(defines, word)
        if model == real:
            print(f"the model's steps are the program's calls, in order ({what_road}; {what})")
            return True
        print(f"the model with {what}: " + " | ".join(model))
    print(f"FAILED: the program's calls on {what_road} are in neither of the model's orders: "
          "change the model (model/team_pass.pml) with the program")
    return False


def main(program, make_sample):
    program, make_sample = os.path.abspath(program), os.path.abspath(make_sample)
    results = [compare(program, make_sample, road) for road in ROADS]
    return 0 if all(results) else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
