#!/usr/bin/python3
"""End-to-end test of the release packages that `cmake --workflow --preset
package` leaves in build-package/ (or the folder given as the argument).

Each package holds exactly its list of files; lintian finds no error in the
.deb; and the program from each package, run on a fresh sample folder (the
Windows one under wine), leaves V3 files identical to those of the build's
own program and prints exactly what it prints, in the system's line ends.
Every check prints what it checked; the exit status is 1 if any failed.
"""
import gzip
import os
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent
BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else SOURCE / "build-package").resolve()
failures = []


def check(passed, what):
    print(("ok   " if passed else "FAIL ") + what, flush=True)
    if not passed:
        failures.append(what)
    return passed


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, **options)


def cache_value(name):
    for line in (BUILD / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    raise SystemExit(f"{name} not in {BUILD}/CMakeCache.txt")


def sample_folder(parent, name):
    """A fresh folder of 40 team and 60 player records, made by the build's
    own sample maker."""
    folder = parent / name
    run(str(BUILD / "make_sample_folder"), str(folder), "40", "60")
    return folder


def v3_files(folder):
    return {name: (folder / name).read_bytes() for name in ("TEAMV3.DAT", "PLAYERV3.DAT")
            if (folder / name).exists()}


def same_run(folder, reference, output, expected_output, program):
    """Checks that a run in `folder` did what the reference run did."""
    check(v3_files(folder) == v3_files(reference) and len(v3_files(folder)) == 2,
          f"{program}: TEAMV3.DAT and PLAYERV3.DAT are byte for byte the build's own")
    check(sorted(os.listdir(folder)) == sorted(os.listdir(reference)),
          f"{program}: leaves exactly the files that the build's own leaves")
    check(output == expected_output,
          f"{program}: prints exactly what the build's own prints ({len(output)} bytes), "
          "nothing more")


version = cache_value("CMAKE_PROJECT_VERSION")
arch = run("dpkg", "--print-architecture").stdout.decode().strip()
cpu = os.uname().machine
deb = BUILD / f"v3upgrade_{version}_{arch}.deb"
tarball = BUILD / f"v3upgrade-{version}-Linux-{cpu}.tar.gz"
zip_package = BUILD / f"v3upgrade-{version}-win64.zip"
for package in (deb, tarball, zip_package):
    made = package.is_file()
    check(made, f"{package.name} was made" + (f" ({package.stat().st_size} bytes)" if made else ""))
if failures:
    sys.exit(1)

scratch = pathlib.Path(tempfile.mkdtemp(prefix="v3upgrade-package-test-"))
try:
    reference = sample_folder(scratch, "reference")
    reference_output = run(str(BUILD / "v3upgrade"), cwd=reference).stdout
    print(f"     reference: {BUILD / 'v3upgrade'} on 40 team and 60 player records")

    # --- The Debian package -------------------------------------------------
    print(f"\n{deb.name}")
    listing = run("dpkg-deb", "--contents", str(deb)).stdout.decode().splitlines()
    files = {line.split()[-1].lstrip(".") for line in listing if not line.startswith("d")}
    check(files == {"/usr/bin/v3upgrade",
                    "/usr/share/man/man1/v3upgrade.1.gz",
                    "/usr/share/doc/v3upgrade/README.md",
                    "/usr/share/doc/v3upgrade/changelog.gz",
                    "/usr/share/doc/v3upgrade/copyright"},
          "dpkg-deb --contents: exactly the program, the man page, README.md, changelog.gz, copyright")
    check(all(line.startswith(("-rwxr-xr-x root/root", "-rw-r--r-- root/root", "drwxr-xr-x root/root"))
              for line in listing),
          "every entry is owned by root, the program 755, other files 644, folders 755")
    fields = {name: run("dpkg-deb", "--field", str(deb), name).stdout.decode().strip()
              for name in ("Package", "Version", "Architecture", "Depends")}
    check(fields["Version"] == version, f"Version is project(VERSION)'s: {fields['Version']}")
    check(fields["Depends"].startswith("libc6 (>="),
          f"Depends computed from the program's libraries: {fields['Depends']}")

    simulated = subprocess.run(["apt-get", "install", "--simulate", "--no-download", str(deb)],
                               capture_output=True, text=True)
    check(simulated.returncode == 0 and f"Inst v3upgrade ({version}" in simulated.stdout,
          "apt-get install --simulate takes the .deb: its dependencies are met")

    unpacked = scratch / "deb"
    run("dpkg-deb", "-x", str(deb), str(unpacked))
    doc = unpacked / "usr/share/doc/v3upgrade"
    check(gzip.decompress((unpacked / "usr/share/man/man1/v3upgrade.1.gz").read_bytes())
          == (SOURCE / "doc/v3upgrade.1").read_bytes(), "the man page is doc/v3upgrade.1, gzipped")
    changelog = gzip.decompress((doc / "changelog.gz").read_bytes())
    check(changelog == (SOURCE / "packaging/changelog").read_bytes()
          and changelog.startswith(f"v3upgrade ({version}) ".encode()),
          f"changelog.gz is packaging/changelog, its newest entry for {version}")
    check((doc / "copyright").read_bytes() == (SOURCE / "packaging/copyright").read_bytes(),
          "copyright is packaging/copyright")

    lintian = subprocess.run(["lintian", "--display-level", ">=info", str(deb)],
                             capture_output=True, text=True)
    findings = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
    for line in findings:
        print("     lintian " + line)
    check(lintian.returncode == 0 and not any(line.startswith("E:") for line in findings),
          f"lintian: no errors ({len(findings)} findings in all, listed above)")

    folder = sample_folder(scratch, "deb-run")
    output = run(str(unpacked / "usr/bin/v3upgrade"), cwd=folder).stdout
    same_run(folder, reference, output, reference_output, "usr/bin/v3upgrade from the .deb")

    # --- The tarball --------------------------------------------------------
    print(f"\n{tarball.name}")
    top = f"v3upgrade-{version}-Linux-{cpu}"
    with tarfile.open(tarball) as archive:
        members = {m.name for m in archive.getmembers() if not m.isdir()}
        check(members == {f"{top}/bin/v3upgrade",
                          f"{top}/share/man/man1/v3upgrade.1",
                          f"{top}/share/doc/v3upgrade/README.md"},
              f"exactly {top}/ bin/v3upgrade, share/man/man1/v3upgrade.1, share/doc/v3upgrade/README.md")
        program = archive.extractfile(f"{top}/bin/v3upgrade").read()
        check(archive.getmember(f"{top}/bin/v3upgrade").mode & 0o111 == 0o111,
              "bin/v3upgrade is executable")
    check(program == (unpacked / "usr/bin/v3upgrade").read_bytes(),
          "bin/v3upgrade is the .deb's program")

    # --- The Windows zip ----------------------------------------------------
    print(f"\n{zip_package.name}")
    top = f"v3upgrade-{version}-win64"
    with zipfile.ZipFile(zip_package) as archive:
        check(sorted(archive.namelist()) == [f"{top}/README.txt", f"{top}/v3upgrade.exe"],
              f"exactly {top}/README.txt and {top}/v3upgrade.exe")
        readme = archive.read(f"{top}/README.txt")
        exe = archive.read(f"{top}/v3upgrade.exe")
    lines = readme.count(b"\n")
    check(lines > 0 and readme.endswith(b"\r\n") and lines == readme.count(b"\r\n")
          and readme.count(b"\r") == lines,
          f"README.txt: every one of its {lines} lines ends in CR LF")
    check(b"v3upgrade.exe" in readme and b"double-click" in readme.lower(),
          "README.txt says to copy v3upgrade.exe into the data folder and double-click it")
    windows = scratch / "windows"
    windows.mkdir()
    (windows / "v3upgrade.exe").write_bytes(exe)
    imports = run("x86_64-w64-mingw32-objdump", "-p", str(windows / "v3upgrade.exe")).stdout.decode()
    dlls = sorted({line.split()[-1].lower() for line in imports.splitlines() if "DLL Name:" in line})
    check(bool(dlls) and not any(d.startswith(("libstdc++", "libgcc", "libwinpthread")) for d in dlls),
          f"v3upgrade.exe is linked statically: it needs only system DLLs ({', '.join(dlls)})")
    folder = sample_folder(scratch, "wine-run")
    wine_run = str(SOURCE / "cmake/wine-run")
    # A prefix of its own in the scratch folder, gone afterwards: a prefix
    # links its drive Z: to the root folder, which tools that walk the
    # source tree (gcovr) would then walk whole.
    prefix = str(scratch / "wine")
    run(wine_run, prefix, "--start")
    try:
        output = run(wine_run, prefix, str(windows / "v3upgrade.exe"), cwd=folder,
                     stdin=subprocess.DEVNULL).stdout
    finally:
        run(wine_run, prefix, "--stop")
    same_run(folder, reference, output, reference_output.replace(b"\n", b"\r\n"),
             "v3upgrade.exe from the zip, under wine")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"\n{'all checks passed' if not failures else f'{len(failures)} checks FAILED'}")
sys.exit(1 if failures else 0)
