#!/usr/bin/python3
"""A mutation sample of the product code: does the suite catch small faults?

Copies the source tree into a scratch folder (never touching the tree it was
given), builds it there with the default preset, then applies text mutants
one at a time to the product code (records/, upgrade/, the POSIX sources of
platform/, main.cpp; not the tests), rebuilds, and runs ctest. A mutant that
makes a test fail, or the suite run out of time, is caught; one with which
the whole suite passes survived; one that does not compile is left out of
the score. The mutants are drawn from every line the operators below fit,
with a fixed seed, and printed with the score, each survivor with its line
before and after, so that each can be judged: a fault a user could see, or
a change that makes no difference.

usage: mutation_sample.py SOURCE_TREE [--count N] [--seed S] [--jobs J]
                          [--timeout SECONDS] [--mutant 'FILE:LINE:OLD=>NEW']...
  --mutant  applies the given replacements instead of a drawn sample (OLD is
            replaced by NEW on line LINE of FILE; an empty NEW deletes it)
Not run by CI: the native suite takes a while, and a sample of 40 mutants
many times that.
"""

import argparse
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402  (the folder of this file is put on the path first)

PRODUCT = ("records", "upgrade", "platform", "main.cpp")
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


def product_files(tree):
    files = []
    for top in PRODUCT:
        path = os.path.join(tree, top)
        names = [top] if os.path.isfile(path) else [
            os.path.join(top, name) for name in sorted(os.listdir(path))]
        for name in names:
            if not name.endswith((".cpp", ".h")) or name.endswith("_test.cpp"):
                continue
            if name.startswith("platform") and "posix" not in name:
                continue  # the POSIX build's own code alone
            files.append(name)
    return files


def code_lines(text):
    """The numbers (from 1) of the lines that hold code, not comments,
    includes or coverage markers."""
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        if stripped and not stripped.startswith(("//", "#", "static_assert")):
            yield number, line


def candidates(tree):
    """Every mutant the operators give: (file, line, old, new)."""
    found = []
    for name in product_files(tree):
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
    """Applies `mutant` to the copy; returns the file's text before."""
    name, number, at, old, new = mutant
    path = os.path.join(tree, name)
    with open(path, encoding="utf-8") as source:
        text = source.read()
    lines = text.split("\n")
    line = lines[number - 1]
    if at is None:
        at = line.find(old)
    if at < 0 or line[at:at + len(old)] != old:
        raise ValueError(f"{name}:{number} does not hold {old!r}")
    lines[number - 1] = line[:at] + new + line[at + len(old):]
    with open(path, "w", encoding="utf-8") as source:
        source.write("\n".join(lines))
    return text


RUNNING = set()  # the process groups of the commands running now


def run(command, cwd, timeout=None):
    """Runs `command` in a process group of its own, ended with all it
    started when `timeout` passes (None is returned then) or this script is
    ended. Its output goes to `cwd`/../log."""
    with open(os.path.join(cwd, "..", "log"), "wb") as log, subprocess.Popen(
            command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            start_new_session=True) as process:
        RUNNING.add(process.pid)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        finally:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()
            RUNNING.discard(process.pid)


def end_running(signal_number, _frame):
    for group in list(RUNNING):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(128 + signal_number)


def judge(copy, jobs, timeout):
    """Builds the copy and runs the suite: "not compiled", "caught",
    "timed out" or "survived"."""
    if run(["cmake", "--build", "build", "-j", str(jobs)], copy) != 0:
        return "not compiled"
    status = run(["ctest", "--test-dir", "build", "-j", str(jobs), "--stop-on-failure",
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
    parser.add_argument("--mutant", action="append", default=[])
    args = parser.parse_args()
    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, end_running)

    work = harness.work_folder("mutation")
    # The tests that run the program as another user need to reach it.
    os.chmod(work, 0o755)
    copy = os.path.join(work, "tree")
    shutil.copytree(args.tree, copy, symlinks=True, ignore=shutil.ignore_patterns(
        "build", "build-*", ".git"))
    try:
        if run(["cmake", "--preset", "default"], copy) != 0 or judge(
                copy, args.jobs, args.timeout) != "survived":
            print("the unchanged copy does not build, or its suite fails:", file=sys.stderr)
            with open(os.path.join(work, "log"), encoding="utf-8", errors="replace") as log:
                print(log.read()[-3000:], file=sys.stderr)
            return 1
        if args.mutant:
            mutants = []
            for text in args.mutant:
                place, new = text.split("=>", 1)
                name, number, old = place.split(":", 2)
                mutants.append((name, int(number), None, old, new))
        else:
            found = candidates(copy)
            mutants = sorted(random.Random(args.seed).sample(found, min(args.count, len(found))))
            print(f"{len(found)} mutants in {len(product_files(copy))} files; "
                  f"a sample of {len(mutants)}, seed {args.seed}", flush=True)
        tally = {}
        survivors = []
        for mutant in mutants:
            began = time.monotonic()
            before = apply(copy, mutant)
            try:
                verdict = judge(copy, args.jobs, args.timeout)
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
