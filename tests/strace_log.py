"""Runs under strace and the reading of their logs.

A log is written by `strace -f -y` (command() builds it): one line a system
call, descriptors shown with the path they refer to. What a test makes of the
calls is the harness's business; this module only says which calls a log
holds, with their arguments, results and the paths they touch, and what each
call does (its kind), whatever system call the C library spells it with.
"""

import functools
import os
import platform
import re
import shutil
import subprocess
from dataclasses import dataclass

# How long the checks of strace and setarch may take; they end in milliseconds.
PROBE_TIMEOUT = 60


class Unavailable(Exception):
    """strace is missing or cannot trace here; the message says which."""


@functools.cache
def _strace():
    """strace, with the address layout fixed where setarch can do it: a
    sanitizer runtime reads its own memory map, in a number of reads that
    depends on the layout, and call K must be the same call in every run."""
    if shutil.which("strace") is None:
        raise Unavailable("this test needs strace (on Debian: apt-get install strace)")
    if subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], capture_output=True,
                      timeout=PROBE_TIMEOUT, check=False).returncode != 0:
        raise Unavailable("strace cannot trace here (is ptrace allowed?)")
    fixed = ["setarch", platform.machine(), "-R"]
    if subprocess.run(fixed + ["true"], capture_output=True, timeout=PROBE_TIMEOUT,
                      check=False).returncode == 0:
        return fixed + ["strace"]
    return ["strace"]


def command(log, trace=(), injections=()):
    """The command that runs a program (appended by the caller) under strace,
    writing the log `log` that parse_log reads: only the calls named in
    `trace` when it names any, each of `injections` ("CALL:error=E:when=K",
    or "when=K+" for call K and every later one) passed as an -e inject=
    option. Raises Unavailable."""
    words = _strace() + ["-f", "-y", "-o", log]
    if trace:
        words += ["-e", "trace=" + ",".join(trace)]
    for injection in injections:
        words += ["-e", "inject=" + injection]
    return words


def injections_from(kind, before, what):
    """The -e inject= values (as command() takes them) that give `what`
    ("error=E") to every call of `kind` from the next one on, `before` (a
    dict) counting the calls of each system call made so far. A system call
    that this architecture lacks is no error ("?"). Another kind that shares
    a system call with `kind` (the stat kinds share newfstatat) fails too."""
    return [f"{'' if name in before else '?'}{name}:{what}:when={before.get(name, 0) + 1}+"
            for name in SPELLINGS.get(kind, (kind,))]


def environment():
    """The environment of a traced run. LeakSanitizer cannot run under a
    tracer; a sanitizer build still checks everything else."""
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return env


@dataclass
class Call:
    """One system call of an `strace -f -y` log."""

    index: int  # counts the calls of this name from the start of the log, from 1
    name: str  # the system call, as strace names it and injects into it
    args: list
    result: str  # "?" when the process ended in the call
    line: str

    @property
    def kind(self):
        """What the call does (kind_of)."""
        return kind_of(self.name, self.args)

    @property
    def injected(self):
        return self.result.endswith("(INJECTED)")

    @property
    def failed(self):
        return self.result.startswith("-1 ")

    @property
    def returned(self):
        """The return value, or None for a failed or unfinished call."""
        match = re.match(r"(-?\d+)", self.result)
        return int(match.group(1)) if match and not self.failed else None

    @property
    def descriptor(self):
        """The descriptor of the first argument, or None."""
        match = re.match(r"(\d+)", self.args[0]) if self.args else None
        return int(match.group(1)) if match else None

    def path_args(self):
        """The paths this call names or whose descriptors it uses, in order.
        A path after a descriptor in an *at call (openat, renameat2,
        newfstatat) is taken relative to the descriptor's folder; a relative
        path alone is relative to the current folder and left as it is."""
        if self.name in ("poll", "ppoll"):  # [{fd=1</path>, events=POLLOUT}, ...]
            return re.findall(r"fd=\d+<(.*?)>", self.args[0] if self.args else "")
        at_call = self.name in AT_CALLS
        takes_paths = at_call or self.name in PATH_CALLS
        paths, folder, folder_is_fd = [], None, False
        for arg in self.args:
            # strace shows a removed file as <PATH>(deleted), and a pipe or
            # socket as <pipe:[N]>: no path.
            fd = re.fullmatch(r"(\d+|AT_FDCWD)<(/.*?)(?: \(deleted\))?>(?:\(deleted\))?", arg)
            is_path = takes_paths and arg.startswith('"') and arg.endswith('"')
            if folder_is_fd and not is_path:
                paths.append(folder)
            folder_is_fd = False
            if fd and at_call:
                folder, folder_is_fd = fd.group(2), fd.group(1) != "AT_FDCWD"
                continue
            if fd and fd.group(1) != "AT_FDCWD":
                paths.append(fd.group(2))
            elif is_path:
                text = arg[1:-1]
                if folder is not None:
                    text = os.path.normpath(os.path.join(folder, text)) if text else folder
                paths.append(text)
            folder = None
        if folder_is_fd:
            paths.append(folder)
        return paths


# The calls without a descriptor argument that take paths.
PATH_CALLS = {"open", "creat", "stat", "stat64", "lstat", "lstat64", "access", "unlink",
              "rename", "link", "symlink", "readlink", "mkdir", "rmdir", "truncate", "chmod",
              "chown", "lchown", "utime", "utimes", "execve", "chdir"}
# The calls whose path after a folder's descriptor is taken relative to it.
AT_CALLS = {"openat", "openat2", "newfstatat", "fstatat64", "statx", "renameat", "renameat2",
            "linkat", "unlinkat", "symlinkat", "readlinkat", "mkdirat", "faccessat",
            "faccessat2", "fchmodat", "fchownat", "utimensat"}

# What a call does, by the system calls that make it: one C library function
# is one system call in one glibc version or on one architecture and another
# elsewhere (glibc 2.36 makes fstat() a newfstatat(fd, "", AT_EMPTY_PATH),
# 2.41 a plain fstat; 32-bit systems have fcntl64, fchown32 and _llseek;
# newer architectures only the *at calls). The tests name calls by these
# kinds; strace injects into the system calls, so failing a kind from one of
# its calls on means failing each of its system calls (SPELLINGS).
SPELLINGS = {
    "open": ("open", "openat", "openat2", "creat"),
    "fstat": ("fstat", "fstat64", "newfstatat", "fstatat64", "statx"),  # a look at an open file
    "lstat": ("lstat", "lstat64", "newfstatat", "fstatat64", "statx"),  # at a name, not followed
    "stat": ("stat", "stat64", "newfstatat", "fstatat64", "statx"),  # at a name, followed
    "fcntl": ("fcntl", "fcntl64"),
    "rename": ("rename", "renameat", "renameat2"),
    "renameat2": ("renameat2",),  # the no-replace rename
    "link": ("link", "linkat"),
    "unlink": ("unlink", "unlinkat"),
    "getdents": ("getdents64", "getdents"),
    "poll": ("poll", "ppoll"),
    "sigaction": ("rt_sigaction", "sigaction", "signal"),
    "fchown": ("fchown", "fchown32"),
    "ftruncate": ("ftruncate", "ftruncate64"),
    "lseek": ("lseek", "_llseek"),
    "pwrite": ("pwrite64", "pwrite"),
}
# The system calls that mean one kind whatever their arguments say.
_KIND_OF_NAME = {name: kind for kind, names in SPELLINGS.items() for name in names
                 if sum(name in others for others in SPELLINGS.values()) == 1}


def kind_of(name, args):
    """The kind of the system call `name` with the strace arguments `args`:
    one of SPELLINGS, or for any other call its own name."""
    if name in ("newfstatat", "fstatat64", "statx"):
        at = 2 if name == "statx" else 3  # where the flags stand
        flags = args[at] if len(args) > at else ""
        if len(args) > 1 and args[1] == '""' and "AT_EMPTY_PATH" in flags:
            return "fstat"
        return "lstat" if "AT_SYMLINK_NOFOLLOW" in flags else "stat"
    if name == "renameat2":
        return "renameat2" if len(args) > 4 and "RENAME_NOREPLACE" in args[4] else "rename"
    return _KIND_OF_NAME.get(name, name)


def split_arguments(text):
    """Splits strace's argument text at its top-level commas."""
    args, depth, start, quoted, escaped = [], 0, 0, False, False
    for i, char in enumerate(text):
        if quoted:
            if escaped:
                escaped = False
            elif char == "\\":
                escaped = True
            elif char == '"':
                quoted = False
        elif char == '"':
            quoted = True
        elif char in "{[(<":
            depth += 1
        elif char in "}])>":
            depth -= 1
        elif char == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    if tail:
        args.append(tail)
    # A string cut short is shown with "..." after its closing quote.
    return [arg[:-3] if arg.startswith('"') and arg.endswith('"...') else arg for arg in args]


CALL_LINE = re.compile(r"^(?:\d+ +)?([a-z0-9_]+)\((.*)$")


def parse_log(path):
    """Every system call of an `strace -f -y` log, in order."""
    calls, counts = [], {}
    with open(path, encoding="latin-1") as log:
        for line in log:
            line = line.rstrip("\n")
            match = CALL_LINE.match(line)
            if not match:
                continue
            name, rest = match.groups()
            finished = re.match(r"^(.*)\)\s+= (.*)$", rest)
            head, result = finished.groups() if finished else (rest, "?")
            counts[name] = counts.get(name, 0) + 1
            calls.append(Call(counts[name], name, split_arguments(head), result, line))
    return calls


def killed_by_sigkill(path):
    """Whether the log ends a process by SIGKILL."""
    with open(path, encoding="latin-1") as log:
        return any(re.match(r"^(?:\d+ +)?\+\+\+ killed by SIGKILL", line) for line in log)


def name_in(folder, path):
    """The name in `folder` of `path` (a relative path is relative to the
    folder): "." for the folder itself, None for a path elsewhere."""
    path = os.path.join(folder, path)
    if path == folder:
        return "."
    return os.path.basename(path) if os.path.dirname(path) == folder else None
