#!/usr/bin/python3
"""Figures of the read lease that keeps writers off an old file (Linux).

usage: lease_bench.py [--delays] PROGRAM MAKE_SAMPLE_FOLDER DISK_FOLDER
                      [BREAKS [ROUNDS [STOPPED_BREAKS [SYNC_BREAKS]]]]

Prints, as Markdown:
- the delay of another program's open of TEAM.DAT for writing while a run
  reads it (the run waits on its unread output), over BREAKS lease breaks
  (default 200): the time the system holds that open back until the run
  gives up its lease;
- the same over STOPPED_BREAKS runs (default 100) stopped by SIGTSTP while
  they read, the open made once the run is stopped (a run that keeps its
  lease while stopped holds the open back for the system's lease break
  time, /proc/sys/fs/lease-break-time);
- the same over SYNC_BREAKS runs (default 100) whose sync of the V3 team
  file strace slows by half a second (delay_enter), the open made during
  that sync (strace needed);
- the time of a run with a lease and without one (hyperfine, when it is
  installed): without one by writing 0 to /proc/sys/fs/leases-enable, which
  needs root and is set back to what it was however the script ends;
- ROUNDS (default 40) rounds, in tmpfs (/dev/shm) and in DISK_FOLDER, of a
  save of a whole new version of TEAM.DAT with one write as a run starts: how
  many V3 files were all of one version, how many mixed the two, and how many
  runs refused; with leases and, as root, without them.

With --delays only the writer delays are measured. The report is a section
of doc/performance.md. As root, run it where no other test relies on
leases: leases are off for the runs without one.

Python 3 standard library only; installs nothing.
"""

import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

# Paths in the report are shown relative to the source tree, never as this
# machine's own.
SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LEASES = "/proc/sys/fs/leases-enable"
IN_USE = b"TEAM.DAT is open in another program - not converted."
CHANGED = b"TEAM.DAT changed while it was being converted - not converted."
TEAM_SIZE = 496


def make_folder(make_sample, parent, teams, players):
    folder = tempfile.mkdtemp(prefix="v3upgrade-lease.", dir=parent)
    subprocess.run([make_sample, folder, str(teams), str(players)], check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def remove_v3_files(folder):
    for name in ("TEAMV3.DAT", "PLAYERV3.DAT", "TEAMV3.TMP", "PLAYERV3.TMP"):
        if os.path.lexists(os.path.join(folder, name)):
            os.unlink(os.path.join(folder, name))


def writer_delays(program, folder, breaks):
    """The delay of each open for writing made while a run reads TEAM.DAT."""
    delays = []
    team = os.path.join(folder, "TEAM.DAT")
    temp = os.path.join(folder, "TEAMV3.TMP")
    for _ in range(breaks):
        remove_v3_files(folder)
        run = subprocess.Popen([program], cwd=folder, stdout=subprocess.PIPE)
        while not os.path.exists(temp) and run.poll() is None:
            time.sleep(0.0005)
        start = time.perf_counter()
        fd = os.open(team, os.O_WRONLY)
        delays.append(time.perf_counter() - start)
        os.close(fd)
        out, _ = run.communicate()
        if IN_USE not in out:
            sys.exit("a run read on while TEAM.DAT was opened for writing")
    return delays


def wait_until_stopped(pid):
    """Waits, at most ten seconds, until process `pid` is stopped."""
    for _ in range(1000):
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            if stat.read().rsplit(")", 1)[1].split()[0] == "T":
                return
        time.sleep(0.01)
    sys.exit("a run sent SIGTSTP did not stop")


def timed_open(path):
    """The time an open of `path` for writing takes, in seconds."""
    start = time.perf_counter()
    fd = os.open(path, os.O_WRONLY)
    took = time.perf_counter() - start
    os.close(fd)
    return took


def stopped_delays(program, folder, breaks):
    """The delay of each open for writing made while a run that read
    TEAM.DAT is stopped by SIGTSTP."""
    delays = []
    team = os.path.join(folder, "TEAM.DAT")
    temp = os.path.join(folder, "TEAMV3.TMP")
    for _ in range(breaks):
        remove_v3_files(folder)
        # A process group of its own, whose parent (this process) is in
        # another group of the session, as a shell's job is: the system
        # discards a terminal's stop signal sent to an orphaned group.
        run = subprocess.Popen([program], cwd=folder, stdout=subprocess.PIPE,
                               preexec_fn=os.setpgrp)  # pylint: disable=subprocess-popen-preexec-fn
        while not os.path.exists(temp) and run.poll() is None:
            time.sleep(0.0005)
        run.send_signal(signal.SIGTSTP)
        wait_until_stopped(run.pid)
        delays.append(timed_open(team))
        run.send_signal(signal.SIGCONT)
        out, _ = run.communicate()
        if IN_USE not in out:
            sys.exit("a stopped run read on while TEAM.DAT was opened for writing")
    return delays


SYNC_DELAY_S = 0.5


def slow_sync_delays(program, folder, breaks):
    """The delay of each open for writing made while a run syncs its V3 team
    file, the sync slowed by strace; and how many runs then converted."""
    delays = []
    converted = 0
    team = os.path.join(folder, "TEAM.DAT")
    temp = os.path.join(folder, "TEAMV3.TMP")
    with open(team, "rb") as old:
        records = int.from_bytes(old.read(2), "little", signed=True)
    v3_size = records * 574
    for _ in range(breaks):
        remove_v3_files(folder)
        run = subprocess.Popen(["strace", "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                                f"inject=fsync:delay_enter={int(SYNC_DELAY_S * 1e6)}:when=1",
                                program], cwd=folder, stdout=subprocess.DEVNULL)
        while run.poll() is None:
            if os.path.exists(temp) and os.path.getsize(temp) == v3_size:
                break
            time.sleep(0.0005)
        time.sleep(SYNC_DELAY_S / 5)
        delays.append(timed_open(team))
        run.wait()
        converted += os.path.exists(os.path.join(folder, "TEAMV3.DAT"))
    return delays, converted


def delay_line(what, delays):
    """A sentence of the least, median and worst of `delays` (seconds)."""
    delays = sorted(delays)
    return (f"{what}, {len(delays)} runs: the open was held back {delays[0] * 1000:.3f} ms at "
            f"least, {statistics.median(delays) * 1000:.3f} ms in the median and "
            f"**{delays[-1] * 1000:.3f} ms** at worst.")


def leases(value=None):
    """The setting of /proc/sys/fs/leases-enable; with `value`, set first."""
    if value is not None:
        with open(LEASES, "w", encoding="ascii") as setting:
            setting.write(value)
    with open(LEASES, encoding="ascii") as setting:
        return setting.read().strip()


def hyperfine_mean(program, folder):
    """The mean wall time of a run in `folder`, in ms, by hyperfine."""
    export = os.path.join(folder, "..", os.path.basename(folder) + ".json")
    subprocess.run(["hyperfine", "-N", "--warmup", "5", "--runs", "60", "--prepare",
                    f"rm -f {folder}/TEAMV3.DAT {folder}/PLAYERV3.DAT", "--export-json", export,
                    "--output", "null", f"sh -c 'cd {folder} && exec {program}'"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(export, encoding="utf-8") as result:
        mean = json.load(result)["results"][0]["mean"] * 1000
    os.unlink(export)
    return mean


def save_rounds(program, make_sample, parent, rounds):
    """Counts of what became of TEAMV3.DAT when a save lands as the run starts."""
    source = make_folder(make_sample, parent, 20000, 2)
    with open(os.path.join(source, "TEAM.DAT"), "rb") as old:
        first = old.read()
    second = bytearray(first)
    for at in range(TEAM_SIZE, len(second), 7):
        second[at] ^= 0x5A
    second = bytes(second)
    counts = {"first": 0, "second": 0, "mixed": 0, "in use": 0, "changed": 0}
    expected = {}
    for name, data in (("first", first), ("second", second)):
        folder = make_folder(make_sample, parent, 2, 2)
        with open(os.path.join(folder, "TEAM.DAT"), "wb") as old:
            old.write(data)
        subprocess.run([program], cwd=folder, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(folder, "TEAMV3.DAT"), "rb") as v3:
            expected[name] = v3.read()
        shutil.rmtree(folder)
    for round_number in range(rounds):
        remove_v3_files(source)
        with open(os.path.join(source, "TEAM.DAT"), "wb") as old:
            old.write(first)

        # The run starts at `start`; the save from 3 ms before it (under way
        # as the run opens the file: the kernel stamps the times as a write
        # begins) to well into its read.
        start = time.monotonic() + 0.005

        def save():
            time.sleep(max(0.0, start - 0.003 + 0.00025 * round_number - time.monotonic()))
            fd = os.open(os.path.join(source, "TEAM.DAT"), os.O_WRONLY)
            os.write(fd, second)
            os.close(fd)

        saver = threading.Thread(target=save)
        saver.start()
        time.sleep(max(0.0, start - time.monotonic()))
        run = subprocess.Popen([program], cwd=source, stdout=subprocess.PIPE)
        out, _ = run.communicate()
        saver.join()
        v3_path = os.path.join(source, "TEAMV3.DAT")
        if os.path.exists(v3_path):
            with open(v3_path, "rb") as v3:
                made = v3.read()
            counts["first" if made == expected["first"] else
                   "second" if made == expected["second"] else "mixed"] += 1
        elif IN_USE in out:
            counts["in use"] += 1
        elif CHANGED in out:
            counts["changed"] += 1
        else:
            sys.exit(f"no TEAMV3.DAT and no line saying why: {out[-200:]!r}")
    shutil.rmtree(source)
    return counts


def main():
    args = sys.argv[1:]
    delays_only = bool(args) and args[0] == "--delays"
    if delays_only:
        args = args[1:]
    if len(args) not in range(3, 8):
        sys.exit(__doc__)
    program = os.path.realpath(args[0])
    make_sample = os.path.realpath(args[1])
    disk = args[2]
    breaks = int(args[3]) if len(args) > 3 else 200
    rounds = int(args[4]) if len(args) > 4 else 40
    stopped_breaks = int(args[5]) if len(args) > 5 else 100
    sync_breaks = int(args[6]) if len(args) > 6 else 100
    os.makedirs(disk, exist_ok=True)
    started_with = leases()
    can_switch = os.geteuid() == 0 and os.access(LEASES, os.W_OK)
    if started_with != "1":
        sys.exit(f"{LEASES} is {started_with}: leases are off, nothing to measure")
    places = (("tmpfs", "/dev/shm"), ("disk", disk))
    commit = subprocess.run(["git", "-C", os.path.dirname(os.path.abspath(__file__)), "rev-parse",
                             "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo", encoding="utf-8")
                if line.startswith("model name")), "unknown CPU")
    lines = ["## The read lease", "",
             f"Measured {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, commit "
             f"{commit or 'unknown'}, {os.uname().machine}, {cpu}, {len(os.sched_getaffinity(0))} "
             f"of {os.cpu_count()} cores (Linux {os.uname().release}; load average "
             f"{' '.join(f'{x:.2f}' for x in os.getloadavg())} at the start). Made by "
             "bench/lease_bench.py; the disk folder is "
             f"{os.path.relpath(os.path.realpath(disk), SOURCE_TREE)}.", ""]
    try:
        folder = make_folder(make_sample, "/dev/shm", 32767, 2)
        delays = sorted(writer_delays(program, folder, breaks))
        shutil.rmtree(folder)
        lines += [f"Another program's open of TEAM.DAT for writing while a run reads it (32767 "
                  f"records, tmpfs; the run waits on its unread output), {breaks} lease breaks: "
                  f"the open was held back {delays[0] * 1000:.3f} ms at least, "
                  f"{statistics.median(delays) * 1000:.3f} ms in the median, "
                  f"{delays[int(len(delays) * 0.99) - 1] * 1000:.3f} ms at the 99th percentile "
                  f"and **{delays[-1] * 1000:.3f} ms** at worst. Every run then refused the file.",
                  ""]
        with open("/proc/sys/fs/lease-break-time", encoding="ascii") as setting:
            break_time = setting.read().strip()
        if stopped_breaks > 0:
            folder = make_folder(make_sample, "/dev/shm", 32767, 2)
            lines += [delay_line("The same open made while the run is stopped by SIGTSTP (Ctrl-Z) "
                                 f"in mid-read (lease break time {break_time} s)",
                                 stopped_delays(program, folder, stopped_breaks))
                      + " Every run, once continued, refused the file.", ""]
            shutil.rmtree(folder)
        if sync_breaks > 0 and shutil.which("strace"):
            folder = make_folder(make_sample, disk, 3000, 2)
            delays, converted = slow_sync_delays(program, folder, sync_breaks)
            lines += [delay_line("The same open made while the run syncs its V3 team file (3000 "
                                 f"records, the sync slowed by {SYNC_DELAY_S * 1000:.0f} ms by "
                                 "strace's delay_enter)", delays)
                      + f" {converted} runs then converted (the writer wrote nothing).", ""]
            shutil.rmtree(folder)
        if delays_only:
            print("\n".join(lines))
            return
        if shutil.which("hyperfine") and can_switch:
            lines += ["A run converting 32767 team and 32767 player records (mean wall ms of 60 "
                      "runs by hyperfine), with a lease on each old file and with leases turned "
                      f"off ({LEASES} 0):", "",
                      "| folder | with a lease | without | ratio |", "|---|---:|---:|---:|"]
            for label, parent in places:
                folder = make_folder(make_sample, parent, 32767, 32767)
                leases("1")
                with_lease = hyperfine_mean(program, folder)
                leases("0")
                without = hyperfine_mean(program, folder)
                leases(started_with)
                shutil.rmtree(folder)
                lines.append(f"| {label} | {with_lease:.1f} | {without:.1f} | "
                             f"{with_lease / without:.2f} |")
            lines.append("")
        lines += [f"A save of a whole new version of TEAM.DAT (20000 records) with one write as "
                  f"a run starts, begun from 3 ms before the run, 0.25 ms later in each of {rounds} rounds: what became of "
                  "TEAMV3.DAT (converted whole, mixing the two versions, or refused with the "
                  "in-use or the changed line):", "",
                  "| folder | leases | whole, before the save | whole, the saved version | "
                  "**mixed** | in use | changed |", "|---|---|---:|---:|---:|---:|---:|"]
        for label, parent in places:
            for setting in (("1", "0") if can_switch else ("1",)):
                if can_switch:
                    leases(setting)
                counts = save_rounds(program, make_sample, parent, rounds)
                lines.append(f"| {label} | {'on' if setting == '1' else 'off'} | "
                             f"{counts['first']} | {counts['second']} | **{counts['mixed']}** | "
                             f"{counts['in use']} | {counts['changed']} |")
        lines.append("")
    finally:
        if can_switch:
            leases(started_with)
    print("\n".join(lines))


if __name__ == "__main__":
    main()
