#!/usr/bin/python3
"""Compares the order of the team pass's system calls in a real run with the
model's steps (model/team_pass.pml), so that a change to either shows.

The program is run once under strace on a sample folder, and its calls in
the team pass (up to its output, which a pass hands over at its end) are
written as the
model's words: "list ." for a listing of the folder, "lstat NAME",
"stat NAME" and "fstat NAME" for looks at a name, at what a name leads to
(a link followed) and at an open file, "open", "create",
"lease", "lease-check", "unlease", "claim ." and "unclaim ." for the claim
on the folder, "mark" for the temporary file's live mark, "records" for the
reads and writes of the records, "fsync", "close", and the moves ("link-own"
for the link of the open file itself). Calls the model leaves out (owners, modes, ACLs,
the stream's flags, the output) are dropped. The model's words are the
"call:" comments of its plain road, in the order of the file once the C
preprocessor has chosen the steps of the configuration. A run of the same
word twice or more counts once in both.

The model holds the end of the pass in two orders: the one where the lease
is given up right after the writer check, before the sync, with a look at
the old name before the move (the default), and the one where the sync
comes first (SYNC_BEFORE_WRITER_CHECK). The program must match one of them;
the script says which.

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


def model_words(defines):
    """The model's plain road for `defines`, as a list of words."""
    text = subprocess.run(["cpp", "-P", "-C", "-w"] + defines + [MODEL], capture_output=True,
                          text=True, check=True).stdout
    words = []
    for found in re.finditer(r'(?<!")call: ([^()*]+)', text):
        words += [word.strip() for word in found.group(1).split(",") if word.strip()]
    return collapse(words)


def collapse(words):
    return [word for i, word in enumerate(words) if i == 0 or words[i - 1] != word]


def real_words(program, make_sample):
    """The team pass of a real run, as the model's words."""
    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "data")
        os.mkdir(folder)
        subprocess.run([make_sample, folder, "3", "3"], check=True, capture_output=True)
        log = os.path.join(work, "log")
        subprocess.run(["strace", "-o", log, "-e", "trace=file,desc", program], cwd=folder,
                       check=True, capture_output=True)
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
        elif name in ("fsync", "fdatasync") and on:
            words.append(f"fsync {on}")
        elif name == "close" and on:
            fds.pop(int(fd.group(1)), None)
            if on in TEAM_NAMES:
                words.append(f"close {on}")
        elif kind in ("renameat2", "rename", "link", "unlink") and path in TEAM_NAMES:
            words.append(f"{name} {path}")
    return collapse(words)


def main(program, make_sample):
    real = real_words(os.path.abspath(program), os.path.abspath(make_sample))
    print("the program's team pass: " + " | ".join(real))
    for what, defines in ORDERS:
        model = model_words(defines)
        if model == real:
            print(f"the model's steps are the program's calls, in order ({what})")
            return 0
        print(f"the model with {what}: " + " | ".join(model))
    print("FAILED: the program's calls are in neither of the model's orders: change the model "
          "(model/team_pass.pml) with the program")
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
