"""What the fault injection, power loss and overlap tests share: the
program's files, messages and signals, its runs (plain and under strace), and
the judging of what a run printed and left.

Each test runs the built program in scratch folders and judges a folder by
the files it holds: the old files must be byte for byte those of the sample
folder, and a V3 file, when it is there, exactly the one a clean run makes.
The exact V3 files come from a clean run of the program in a fresh folder.
The sample files span more than two of the program's read blocks, so that a
fault lands after whole blocks were written.
The reading of strace logs is strace_log's.

Every run of a program is given a deadline, and ends with whatever it
started when the deadline passes, when the run is over, or when the test is
ended: no program outlives its test. Each run is a process group of its
own, ended whole; its deadline (RUN_TIMEOUT) bounds both its wall time and
its processor time, and it ends with its runner too, as when ctest kills a
test at its timeout.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass

import strace_log


@dataclass(frozen=True)
class Pass:
    """One conversion pass: its file names and the messages it can print."""

    old: str
    v3: str
    temp: str
    failures: tuple  # every failure message, as regular expressions of whole lines
    found: str
    claimed: str
    lines: dict  # the exact line of each outcome a fault can give (fault_injection.CALLS)


def conversion_pass(old, v3, cant_open, cant_create):
    """The pass from `old` to `v3`. Its messages are those of the other pass
    but for the names, and for the spelling of the failures to open the old
    file and to create the V3 file, which users know as they are."""
    temp = os.path.splitext(v3)[0] + ".TMP"
    old_name, v3_name, temp_name = (re.escape(name) for name in (old, v3, temp))
    found = f"{v3} found - conversion already done."
    claimed = f"{old} is being converted by another run - not converted."
    lines = {"open": cant_open, "create": cant_create, "read": f"Can't read {old}",
             "write": f"Can't write {v3}",
             "changed": f"{old} changed while it was being converted - not converted.",
             "taken": f"{temp} was removed or replaced by another program - not converted.",
             "claimed": claimed, "found": found,
             "in use": f"{old} is open in another program - not converted."}
    return Pass(old, v3, temp,
                (re.escape(cant_open), re.escape(cant_create), rf"Can't read {old_name}",
                 rf"Can't write {v3_name}",
                 rf"{old_name} is missing (its header record|record [0-9]+ of [0-9]+) - not "
                 r"converted\.",
                 rf"{old_name} changed while it was being converted - not converted\.",
                 rf"{temp_name} was removed or replaced by another program - not converted\.",
                 rf"{old_name} is open in another program - not converted\."),
                found, claimed, lines)


PASSES = (conversion_pass("TEAM.DAT", "TEAMV3.DAT", "Can't open team.dat", "Can't create teamv3.dat"),
          conversion_pass("PLAYER.DAT", "PLAYERV3.DAT", "Can't open PLAYER.DAT",
                          "Can't create PLAYERV3.dat"))
OLD_FILES = tuple(conversion.old for conversion in PASSES)
V3_FILES = tuple(conversion.v3 for conversion in PASSES)
TEMP_FILES = tuple(conversion.temp for conversion in PASSES)
CONVERTED_FOLDER = sorted(OLD_FILES + V3_FILES)

# How many programs a test runs at a time (the tests' PROCESSORS in CMake).
PARALLEL_RUNS = min(8, os.cpu_count() or 1)

# A run of the program on a sample folder takes milliseconds; this bounds a
# run that hangs (under strace or a sanitizer it is still far below).
RUN_TIMEOUT = 60

STANDARD_STREAMS = ("stdin", "stdout", "stderr")


def pass_of(name):
    """The pass whose file `name` is, or None."""
    for conversion in PASSES:
        if name in (conversion.old, conversion.v3, conversion.temp):
            return conversion
    return None


def output_lines(output):
    """The program's output as lines, progress lines split at their carriage returns."""
    return re.split(r"[\r\n]", output.decode("latin-1"))


def failure_lines(output, conversion):
    """The lines of `output` that report a failure of `conversion`."""
    pattern = re.compile("|".join(f"(?:{p})" for p in conversion.failures))
    return [line for line in output_lines(output) if pattern.fullmatch(line)]


def explanations(output, conversion):
    """The lines of `output` that say why `conversion` made no V3 file: its
    failures, the old file claimed by another run, the V3 file found."""
    return failure_lines(output, conversion) + [
        line for line in output_lines(output) if line in (conversion.claimed, conversion.found)]


def count_lines(output, text):
    return output_lines(output).count(text)


def fail(message):
    """Ends the test as failed, from any thread: every program running now
    is ended and the scratch folder removed."""
    print(f"FAIL: {message}", file=sys.stderr, flush=True)
    end_all_and_exit(1)


def end_all_and_exit(status):
    """Ends every program running now and lets no other start, removes the
    scratch folder and ends the test process with `status`."""
    with RUNNING_LOCK:
        ENDING.set()
        groups = list(RUNNING)
    for group in groups:
        end_group(group)
    time.sleep(0.1)  # the threads whose programs were ended stop at start()
    if WORK:
        shutil.rmtree(WORK[0], ignore_errors=True)
    sys.stdout.flush()
    os._exit(status)


SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Where the program states its interrupting signals, in one braced list,
# relative to the source tree.
INTERRUPTING_SIGNALS_SOURCE = "platform/interrupting_signals.h"


def interrupting_signals():
    """The names of the signals after which the program removes its temporary
    file and ends, read from its source so that the list stands in one place."""
    path = os.path.join(SOURCE_TREE, INTERRUPTING_SIGNALS_SOURCE)
    if not os.path.exists(path):
        fail(f"{INTERRUPTING_SIGNALS_SOURCE} is not in {SOURCE_TREE}")
    with open(path, encoding="utf-8") as source:
        code = re.sub(r"//[^\n]*|/\*.*?\*/", " ", source.read(), flags=re.DOTALL)
    lists = re.findall(r"\{\s*(SIG[A-Z0-9]+(?:\s*,\s*SIG[A-Z0-9]+)*)\s*,?\s*\}", code)
    if len(lists) != 1:
        fail(f"{INTERRUPTING_SIGNALS_SOURCE} holds {len(lists)} braced lists of signals, "
             "where one was expected")
    return tuple(re.split(r"\s*,\s*", lists[0]))


# The signals whose setting the program changes at start: those it ignores
# (a closed reader, a file size limit: it reports the failed write instead),
# the one that tells of a broken lease on an old file, those by which a
# terminal stops it (it gives up its lease first), and those that interrupt
# it.
HANDLED_SIGNALS = ("SIGPIPE", "SIGXFSZ", "SIGIO", "SIGTSTP", "SIGTTIN",
                   "SIGTTOU") + interrupting_signals()


@dataclass
class Result:
    status: int  # the exit status, or minus the signal that ended the process
    out: bytes
    err: bytes


# The process groups of the programs running now: each run is a group of
# its own, ended whole at its deadline, at its end, and when the test is
# ended (run_test).
RUNNING = set()
RUNNING_LOCK = threading.Lock()
WORK = []  # the test's scratch folder, once it is made
ENDING = threading.Event()  # set once the test ends: no program may start then


def ends_with_parent():
    """The words before a command that make it end when the process that
    started it ends, even when that is killed (as ctest kills a test at its
    timeout); none where setpriv is missing."""
    return ["setpriv", "--pdeathsig", "KILL"] if shutil.which("setpriv") else []


def guarded(command, cpu_seconds=RUN_TIMEOUT):
    """`command`, made to end when the test process does and to use at most
    `cpu_seconds` of processor time, so that even a program that no one can
    end any more stops spinning in the end. With `cpu_seconds` None it is
    made to end with the test process alone (a build, a whole suite)."""
    if not ends_with_parent():
        return list(command)
    if cpu_seconds is None:
        return ends_with_parent() + list(command)
    if shutil.which("prlimit") is None:
        return list(command)
    return ends_with_parent() + ["prlimit", f"--cpu={cpu_seconds}", "--"] + list(command)


def start(command, folder, stdin, stdout, stderr, env=None, cpu_seconds=RUN_TIMEOUT):
    """Starts `command` in `folder` as the leader of a process group of its
    own (guarded with `cpu_seconds`), for finish() to end."""
    with RUNNING_LOCK:
        if ENDING.is_set():
            threading.Event().wait()  # the test process ends meanwhile
        process = subprocess.Popen(guarded(command, cpu_seconds), cwd=folder, stdin=stdin,
                                   stdout=stdout, stderr=stderr, env=env,
                                   start_new_session=True)
        RUNNING.add(process.pid)
    return process


def end_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except ProcessLookupError:
        pass


def still_running(process):
    """Whether `process` has not exited yet; an exited one is left to be
    collected by finish()."""
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
    except ChildProcessError:
        return False


def finish(process, deadline):
    """Waits until `process` has exited or the time.monotonic() `deadline`
    has passed, then ends what is left of its group (it, if it still runs,
    and whatever it started) and collects it. The exited leader is looked at
    without being collected, so that its group's number cannot pass to
    another process meanwhile. Returns whether the deadline passed first."""
    pause = 0.0001
    timed_out = False
    while still_running(process):
        if time.monotonic() >= deadline:
            timed_out = True
            break
        time.sleep(pause)
        pause = min(2 * pause, 0.02)
    end_group(process.pid)
    process.wait()
    with RUNNING_LOCK:
        RUNNING.discard(process.pid)
    return timed_out


def end_running(signal_number, _frame):
    """Ends every program running now, then the test."""
    print(f"ended by signal {signal_number}", file=sys.stderr, flush=True)
    end_all_and_exit(128 + signal_number)


def bounded(command, folder, stdin, stdout, stderr, env=None):
    """Runs `command` in `folder` and returns its exit status (minus the
    signal that ended it). A run that outlives RUN_TIMEOUT seconds is killed
    with all it started (a program traced by strace too) and reported as a
    failure of the test, naming the command; at its end anything it started
    and left running is ended too."""
    process = start(command, folder, stdin, stdout, stderr, env)
    if finish(process, time.monotonic() + RUN_TIMEOUT):
        fail(f"{' '.join(map(str, command))} in {folder} ran longer than {RUN_TIMEOUT} s")
    return process.returncode


def run(command, folder, env=None):
    """Runs `command` in `folder` with no input, its output and error stream
    captured, within RUN_TIMEOUT seconds."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        status = bounded(command, folder, subprocess.DEVNULL, out, err, env)
        out.seek(0)
        err.seek(0)
        return Result(status, out.read(), err.read())


@dataclass
class TracedRun:
    """A run under strace: what it gave, its log, and its standard streams."""

    result: Result
    log: str
    streams: dict  # the path of each standard stream's file -> "stdin", "stdout" or "stderr"

    def calls(self):
        return strace_log.parse_log(self.log)


def traced_run(program, run_dir, folder, trace=(), injections=(), env=None):
    """Runs `program` in `folder` under strace (only the calls in `trace`,
    when it names any; with the `injections`, as strace_log.command takes
    them, and the environment variables `env` added), within RUN_TIMEOUT
    seconds. The log and the standard streams (an empty input) are files in
    `run_dir`, so the log names the streams by their paths."""
    log = os.path.join(run_dir, "log")
    streams = {os.path.join(run_dir, name): name for name in STANDARD_STREAMS}
    open(os.path.join(run_dir, "stdin"), "wb").close()
    try:
        # The traced program ends with strace, which ends with the test.
        command = strace_log.command(log, trace, injections) + ends_with_parent() + [program]
    except strace_log.Unavailable as error:
        fail(str(error))
    with open(os.path.join(run_dir, "stdin"), "rb") as stdin, \
            open(os.path.join(run_dir, "stdout"), "wb") as stdout, \
            open(os.path.join(run_dir, "stderr"), "wb") as stderr:
        status = bounded(command, folder, stdin, stdout, stderr,
                         {**strace_log.environment(), **(env or {})})
    result = Result(status, read(os.path.join(run_dir, "stdout")),
                    read(os.path.join(run_dir, "stderr")))
    return TracedRun(result, log, streams)


# What a coverage build's runtime prints when it cannot write its counts at
# exit: it writes them through the same calls that a lasting failure breaks,
# and its lines are not the program's.
COVERAGE_RUNTIME_LINE = re.compile(rb"^(?:libgcov )?profiling(?: error)?:.*\n?", re.M)


def exit_problems(result):
    """What is wrong with how a run ended that was not killed: an exit status
    other than 0, or anything the program printed on the error stream."""
    problems = []
    if result.status != 0:
        problems.append(f"exit status {result.status}")
    err = COVERAGE_RUNTIME_LINE.sub(b"", result.err)
    if err:
        problems.append(f"printed on the error stream: {err[:300]!r}")
    return problems


def leftover_problems(folder, temp_files_may_stay):
    """The names in `folder` beyond the old and V3 files, and the temporary
    files when `temp_files_may_stay` (after a kill, say: the next run
    removes them)."""
    allowed = set(OLD_FILES + V3_FILES)
    if temp_files_may_stay:
        allowed |= set(TEMP_FILES)
    return [f"left behind: {name}" for name in names_in(folder) if name not in allowed]


def missing_v3_files(folder):
    return [name for name in V3_FILES if not present(folder, name)]


def object_of(call, folder, streams):
    """What the strace_log.Call `call` works on, as the tests name it: a name
    in `folder` ("." for the folder itself), the name in `streams` (a dict of
    paths to "stdin", "stdout", "stderr") of a standard stream, the signal of
    a signal setting that the program changes, or None for anything else
    (the loader's files, memory, instrumentation)."""
    if call.kind == "sigaction":
        return call.args[0] if call.args and call.args[0] in HANDLED_SIGNALS else None
    paths = call.path_args()
    if not paths:
        return None
    if call.kind == "link" and len(paths) == 2 and paths[0].startswith("/proc/self/fd/"):
        paths = paths[1:]  # a link of an open file itself makes the name it is given
    path = os.path.join(folder, paths[0])  # a relative path is relative to the folder
    return streams[path] if path in streams else strace_log.name_in(folder, path)


def names_in(folder):
    """Everything in `folder`, hidden names too, sorted."""
    return sorted(os.listdir(folder))


def read(path):
    with open(path, "rb") as file:
        return file.read()


def present(folder, name):
    return os.path.lexists(os.path.join(folder, name))


class Sample:
    """A sample folder and the exact files and output of its clean run."""

    def __init__(self, program, make_sample, work, team_records, player_records):
        self.program = os.path.realpath(program)
        self.team_records = team_records
        self.player_records = player_records
        fixture = os.path.join(work, "fixture")
        made = run([os.path.realpath(make_sample), fixture, str(team_records),
                    str(player_records)], work)
        if made.status != 0:
            fail(f"the sample folder maker failed: {made.err.decode(errors='replace')}")
        self.old = {name: read(os.path.join(fixture, name)) for name in OLD_FILES}

        # The clean run every other run is judged against.
        reference = self.fresh_folder(os.path.join(work, "reference"))
        clean = run([self.program], reference)
        if clean.status != 0 or names_in(reference) != CONVERTED_FOLDER or any(
                failure_lines(clean.out, conversion) for conversion in PASSES):
            fail(f"the clean run failed: status {clean.status}, folder {names_in(reference)}, "
                 f"output {clean.out[-300:]!r}")
        self.v3 = {name: read(os.path.join(reference, name)) for name in V3_FILES}
        self.output = clean.out

    def describe(self):
        return (f"TEAM.DAT ({self.team_records} records) and "
                f"PLAYER.DAT ({self.player_records} records)")

    def fresh_folder(self, folder):
        """Makes `folder` hold the old files alone and returns it."""
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        self.restore(folder)
        return folder

    def restore(self, folder):
        """Writes the old files into `folder` (a file may be missing or changed)."""
        for name, data in self.old.items():
            with open(os.path.join(folder, name), "wb") as file:
                file.write(data)

    def damage(self, folder):
        """What is wrong with the data in `folder`: an old file changed or
        missing, a V3 file that is not the complete conversion, or one that
        grants access its old file does not (a refused owner or mode step
        may leave it private, never more open)."""
        problems = []
        for name, data in self.old.items():
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.islink(path) or read(path) != data:
                problems.append(f"{name} changed")
        for old_name, (name, data) in zip(OLD_FILES, self.v3.items()):
            path = os.path.join(folder, name)
            if os.path.lexists(path) and (os.path.islink(path) or not os.path.isfile(path)
                                          or read(path) != data):
                problems.append(f"{name} is there but is not the complete conversion")
            elif os.path.isfile(path) and os.path.isfile(os.path.join(folder, old_name)):
                old_mode = os.stat(os.path.join(folder, old_name)).st_mode & 0o777
                if os.stat(path).st_mode & 0o777 & ~old_mode:
                    problems.append(f"{name} has mode {os.stat(path).st_mode & 0o777:o}, more "
                                    f"open than {old_name}'s {old_mode:o}")
        return problems

    def completion_problems(self, folder, result):
        """What is wrong after a plain run in `folder` that must finish the
        conversion: status 0, nothing on the error stream, no failure
        reported, the old files intact, both V3 files exact and nothing else
        left in the folder."""
        problems = exit_problems(result)
        for conversion in PASSES:
            if failure_lines(result.out, conversion) or count_lines(result.out, conversion.claimed):
                problems.append(f"the output reports a failure of {conversion.old}")
        problems += self.damage(folder)
        problems += [f"{name} is missing" for name in missing_v3_files(folder)]
        if names_in(folder) != CONVERTED_FOLDER:
            problems.append(f"the folder holds {' '.join(names_in(folder))}")
        return problems

    def plain_run_problems(self, folder):
        """Runs the program once more in `folder` and says what is wrong when
        it does not finish the conversion exactly. A V3 file there before the
        run must be reported as found; one that was not, converted."""
        found_before = {name: present(folder, name) for name in V3_FILES}
        result = run([self.program], folder)
        problems = [f"plain run after it: {p}" for p in self.completion_problems(folder, result)]
        for conversion in PASSES:
            if count_lines(result.out, conversion.found) != int(found_before[conversion.v3]):
                problems.append(f"plain run after it: the {conversion.v3} found message does "
                                f"not match the folder")
        return problems


def records_past_two_blocks(per_block):
    """The records, header included, of a sample file whose data records
    (the header is written alone) fill two blocks of `per_block` records and
    then 101 to 200 more: a round number of hundreds (2000 and 3600 records
    for 913 and 1724 a block). Then a fault or a power failure lands after
    whole blocks were written, and a state can hold some blocks of a file and
    not others."""
    return (2 * per_block + 1) // 100 * 100 + 200


def sample_sizes(make_sample, work):
    """The team and player records of the sample folder of the fault
    injection and power loss tests: each file past two of the program's
    blocks, as `make_sample` --records-per-block tells them (run in `work`)."""
    told = run([os.path.realpath(make_sample), "--records-per-block"], work)
    counts = told.out.split()
    if told.status != 0 or len(counts) != 2 or not all(count.isdigit() for count in counts):
        fail(f"{make_sample} --records-per-block gave status {told.status}, "
             f"output {told.out[:100]!r}")
    return tuple(records_past_two_blocks(int(count)) for count in counts)


def work_folder(label):
    """A fresh scratch folder, removed when the test ends."""
    return tempfile.mkdtemp(prefix=f"v3upgrade-{label}.", dir=os.environ.get("TMPDIR", "/tmp"))


def run_test(test, team_records=None, player_records=None):
    """Runs `test(sample, work)` for a script called as
    `SCRIPT PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]`, on a sample folder of
    the given sizes (by default those of sample_sizes) in a scratch folder
    removed afterwards. The test returns its summary lines and whether it
    passed; the summary is printed and, when a file is named, written there
    too. Returns the exit status."""
    if len(sys.argv) not in (3, 4):
        print(f"usage: {os.path.basename(sys.argv[0])} PROGRAM MAKE_SAMPLE_FOLDER [SUMMARY_FILE]",
              file=sys.stderr)
        return 2
    program, make_sample = sys.argv[1:3]
    for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signal_number, end_running)
    started = time.monotonic()
    work = work_folder(os.path.splitext(os.path.basename(sys.argv[0]))[0])
    WORK.append(work)
    try:
        if team_records is None or player_records is None:
            team_records, player_records = sample_sizes(make_sample, work)
        sample = Sample(program, make_sample, work, team_records, player_records)
        lines, passed = test(sample, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    lines.append(f"time: {time.monotonic() - started:.0f} s")
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="utf-8") as file:
            file.write(text)
    return 0 if passed else 1
