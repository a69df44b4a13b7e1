#!/usr/bin/python3
"""End-to-end test of the release packages that `cmake --workflow --preset
package` leaves in build-package/ (or the folder given as the argument).

For every architecture, the .deb and the tarball hold exactly their lists of
files; lintian finds no error in the .deb, and its dependencies are those of
its architecture; the tarball's program is static. The program from each
package, run on a fresh sample folder (natively, under qemu-user or, for
Windows, under wine), leaves V3 files identical to those of the build's own
program and prints exactly what it prints, in the system's line ends. The
Windows program carries its version resource, SHA256SUMS checks every
package, and a second package build of the same sources in another folder
gives the same bytes (left out with --no-rebuild).
Every check prints what it checked; the exit status is 1 if any failed.
"""
import gzip
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from dataclasses import dataclass

SOURCE = pathlib.Path(__file__).resolve().parent.parent
arguments = [a for a in sys.argv[1:] if a != "--no-rebuild"]
REBUILD = "--no-rebuild" not in sys.argv[1:]
BUILD = pathlib.Path(arguments[0] if arguments else SOURCE / "build-package").resolve()
failures = []


@dataclass(frozen=True)
class Architecture:
    deb: str        # Debian's name, in the .deb's name and its Architecture field
    cpu: str        # uname -m of such a machine, in the tarball's name
    elf: str        # how `file` names its processor
    static_pie: bool  # whether its tarball's program is static-pie (else plain static)
    runner: tuple   # runs one of its dynamically linked programs here
    static_runner: tuple  # runs one of its statically linked programs here


ARCHITECTURES = (
    Architecture("amd64", "x86_64", "x86-64", True, (), ()),
    Architecture("arm64", "aarch64", "ARM aarch64", True,
                 ("qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"), ("qemu-aarch64",)),
    Architecture("armhf", "armv7l", "ARM, EABI5", False,
                 ("qemu-arm", "-L", "/usr/arm-linux-gnueabihf"), ("qemu-arm",)),
    # An x86-64 kernel runs i386 programs natively (as the i386 tests do).
    Architecture("i386", "i686", "Intel 80386", False,
                 ("/usr/i686-linux-gnu/lib/ld-linux.so.2", "--library-path",
                  "/usr/i686-linux-gnu/lib"), ()),
)
NATIVE = ARCHITECTURES[0]


def check(passed, what):
    print(("ok   " if passed else "FAIL ") + what, flush=True)
    if not passed:
        failures.append(what)
    return passed


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, timeout=600, **options)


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


def run_linux_program(command, name, scratch, reference, reference_output):
    folder = sample_folder(scratch, name)
    output = run(*command, cwd=folder, stdin=subprocess.DEVNULL).stdout
    same_run(folder, reference, output, reference_output, " ".join(command[-1:]) + f" ({name})")


def license_parts():
    """LICENSE's copyright holders (after "Copyright (c)") and the licence
    text below that line."""
    match = re.fullmatch(r"MIT License\n\nCopyright \(c\) ([^\n]+)\n\n(.+\n)",
                         (SOURCE / "LICENSE").read_text(), re.S)
    if not match:
        raise SystemExit("LICENSE is not the MIT licence with one copyright line")
    return match.group(1), match.group(2)


def check_copyright(text):
    """Checks the .deb's copyright file: Debian's machine-readable format,
    the whole package under the Expat licence, whose text is LICENSE's."""
    holders, license_text = license_parts()
    paragraphs = [dict(re.findall(r"^([A-Za-z-]+): ?(.*(?:\n .*)*)", p, re.M))
                  for p in text.strip("\n").split("\n\n")]
    header, files = paragraphs[0], paragraphs[1] if len(paragraphs) > 1 else {}
    check(len(paragraphs) == 3 and header.get("Format") ==
          "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
          and header.get("Upstream-Name") == "v3upgrade",
          "copyright: machine-readable format 1.0, a header, one Files paragraph, one licence")
    check(files.get("Files") == "*" and files.get("Copyright") == holders
          and files.get("License") == "Expat",
          f"copyright: Files: *, Copyright: {holders}, License: Expat")
    standalone = paragraphs[-1].get("License", "")
    name, _, body = standalone.partition("\n")
    body = "\n".join("" if line == " ." else line[1:] for line in body.split("\n")) + "\n"
    check(name == "Expat" and body == license_text,
          "copyright: the Expat licence's text is LICENSE's, word for word")


def elf_description(data, scratch, name):
    path = scratch / name
    path.write_bytes(data)
    return run("file", "-b", str(path)).stdout.decode()


def version_resource(exe):
    """The fixed file and product versions and the strings of the version
    resource in a Windows program's bytes, or None if it has none."""
    key = "VS_VERSION_INFO\0".encode("utf-16-le")
    at = exe.find(key)
    if at < 6:
        return None
    start = at - 6

    def node(offset):  # one VS_VERSIONINFO, StringFileInfo, StringTable or String
        length, value_length, kind = struct.unpack_from("<HHH", exe, offset)
        end = exe.index(b"\0\0", offset + 6)
        while (end - offset - 6) % 2:
            end = exe.index(b"\0\0", end + 1)
        name = exe[offset + 6:end].decode("utf-16-le")
        value_at = offset + (end + 2 - offset + 3) // 4 * 4
        size = value_length * (2 if kind == 1 else 1)
        value = exe[value_at:value_at + size]
        children = []
        child = value_at + (size + 3) // 4 * 4
        while child < offset + length:
            children.append(node(child))
            child += (struct.unpack_from("<H", exe, child)[0] + 3) // 4 * 4
        return name, kind, value, children

    _, _, fixed, children = node(start)
    if len(fixed) < 24 or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        return None
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, entries in tables:
                for key, _, value, _ in entries:
                    strings[key] = value.decode("utf-16-le").rstrip("\0")
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def source_copy(target):
    """Copies the sources, as they are in the working tree, to `target`:
    the files git tracks where the sources are a clone, else all of them
    but the build folders."""
    if (SOURCE / ".git").exists():
        names = run("git", "-C", str(SOURCE), "ls-files", "-z").stdout.decode().split("\0")
        for name in filter(None, names):
            if (SOURCE / name).is_file():
                (target / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(SOURCE / name, target / name)
    else:
        shutil.copytree(SOURCE, target, ignore=shutil.ignore_patterns("build*"))


version = cache_value("CMAKE_PROJECT_VERSION")
debs = {a: BUILD / f"v3upgrade_{version}_{a.deb}.deb" for a in ARCHITECTURES}
tarballs = {a: BUILD / f"v3upgrade-{version}-Linux-{a.cpu}.tar.gz" for a in ARCHITECTURES}
zip_package = BUILD / f"v3upgrade-{version}-win64.zip"
packages = [*debs.values(), *tarballs.values(), zip_package]
for package in packages:
    made = package.is_file()
    check(made, f"{package.name} was made" + (f" ({package.stat().st_size} bytes)" if made else ""))
if failures:
    sys.exit(1)

scratch = pathlib.Path(tempfile.mkdtemp(prefix="v3upgrade-package-test-"))
try:
    reference = sample_folder(scratch, "reference")
    reference_output = run(str(BUILD / "v3upgrade"), cwd=reference).stdout
    print(f"     reference: {BUILD / 'v3upgrade'} on 40 team and 60 player records")

    # --- The Debian packages ------------------------------------------------
    for arch, deb in debs.items():
        print(f"\n{deb.name}")
        listing = run("dpkg-deb", "--contents", str(deb)).stdout.decode().splitlines()
        files = {line.split()[-1].lstrip(".") for line in listing if not line.startswith("d")}
        check(files == {"/usr/bin/v3upgrade",
                        "/usr/share/man/man1/v3upgrade.1.gz",
                        "/usr/share/doc/v3upgrade/README.md",
                        "/usr/share/doc/v3upgrade/changelog.gz",
                        "/usr/share/doc/v3upgrade/copyright"},
              "dpkg-deb --contents: exactly the program, the man page, README.md, changelog.gz, "
              "copyright")
        check(all(line.startswith(("-rwxr-xr-x root/root", "-rw-r--r-- root/root",
                                   "drwxr-xr-x root/root")) for line in listing),
              "every entry is owned by root, the program 755, other files 644, folders 755")
        fields = {name: run("dpkg-deb", "--field", str(deb), name).stdout.decode().strip()
                  for name in ("Package", "Version", "Architecture", "Depends")}
        check(fields["Version"] == version and fields["Architecture"] == arch.deb,
              f"Version is project(VERSION)'s, Architecture {arch.deb}: "
              f"{fields['Version']}, {fields['Architecture']}")
        # The C++ program needs the C library, the C++ library and GCC's
        # runtime, by the names of the target's own packages: no cross
        # package, no architecture qualifier.
        depends = [d.strip() for d in fields["Depends"].split(",")]
        names = [re.match(r"[a-z0-9+.-]+", d).group(0) for d in depends]
        check(sorted(names) == ["libc6", "libgcc-s1", "libstdc++6"] and depends[0].startswith(
                  "libc6 (>= ") and not re.search(r"cross|:", fields["Depends"]),
              f"Depends from dpkg-shlibdeps, for {arch.deb}: {fields['Depends']}")
        if arch is NATIVE:
            simulated = subprocess.run(
                ["apt-get", "install", "--simulate", "--no-download", str(deb)],
                capture_output=True, text=True)
            check(simulated.returncode == 0 and f"Inst v3upgrade ({version}" in simulated.stdout,
                  "apt-get install --simulate takes the .deb: its dependencies are met")

        unpacked = scratch / f"deb-{arch.deb}"
        run("dpkg-deb", "-x", str(deb), str(unpacked))
        doc = unpacked / "usr/share/doc/v3upgrade"
        check(gzip.decompress((unpacked / "usr/share/man/man1/v3upgrade.1.gz").read_bytes())
              == (SOURCE / "doc/v3upgrade.1").read_bytes(),
              "the man page is doc/v3upgrade.1, gzipped")
        changelog = gzip.decompress((doc / "changelog.gz").read_bytes())
        check(changelog == (SOURCE / "packaging/changelog").read_bytes()
              and changelog.startswith(f"v3upgrade ({version}) ".encode()),
              f"changelog.gz is packaging/changelog, its newest entry for {version}")
        check((doc / "README.md").read_bytes() == (SOURCE / "README.md").read_bytes(),
              "README.md is the source's")
        check_copyright((doc / "copyright").read_text())
        program = unpacked / "usr/bin/v3upgrade"
        description = run("file", "-b", str(program)).stdout.decode()
        check(arch.elf in description and "dynamically linked" in description,
              f"usr/bin/v3upgrade is a dynamically linked {arch.elf} program")

        lintian = subprocess.run(["lintian", "--display-level", ">=info", str(deb)],
                                 capture_output=True, text=True)
        findings = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
        for line in findings:
            print("     lintian " + line)
        check(lintian.returncode == 0 and not any(line.startswith("E:") for line in findings),
              f"lintian: no errors ({len(findings)} findings in all, listed above)")

        run_linux_program((*arch.runner, str(program)), f"deb-{arch.deb}-run", scratch,
                          reference, reference_output)

    # --- The tarballs -------------------------------------------------------
    for arch, tarball in tarballs.items():
        print(f"\n{tarball.name}")
        top = f"v3upgrade-{version}-Linux-{arch.cpu}"
        expected = {"bin/v3upgrade": None, "share/man/man1/v3upgrade.1": "doc/v3upgrade.1",
                    "LICENSE": "LICENSE", "README.md": "README.md",
                    "changelog": "packaging/changelog"}
        with tarfile.open(tarball) as archive:
            members = archive.getmembers()
            check(all(m.name == top or m.name.startswith(top + "/") for m in members),
                  f"unpacks into the one folder {top}/")
            check({m.name for m in members if not m.isdir()} == {f"{top}/{n}" for n in expected},
                  f"exactly {', '.join(expected)}")
            check(archive.getmember(f"{top}/bin/v3upgrade").mode == 0o755
                  and all(m.mode == 0o644 for m in members if m.isfile()
                          and m.name != f"{top}/bin/v3upgrade")
                  and all(m.uname == m.gname == "root" for m in members),
                  "owned by root; bin/v3upgrade 755, the other files 644")
            contents = {n: archive.extractfile(f"{top}/{n}").read() for n in expected}
        check(all(contents[n] == (SOURCE / s).read_bytes() for n, s in expected.items() if s),
              "LICENSE, README.md, changelog and the man page are the source's")
        description = elf_description(contents["bin/v3upgrade"], scratch, f"static-{arch.cpu}")
        kind = "static-pie linked" if arch.static_pie else "statically linked"
        check(arch.elf in description and kind in description,
              f"bin/v3upgrade is a {kind} {arch.elf} program")
        program = scratch / f"tar-{arch.cpu}" / "v3upgrade"
        program.parent.mkdir()
        program.write_bytes(contents["bin/v3upgrade"])
        program.chmod(0o755)
        run_linux_program((*arch.static_runner, str(program)), f"tar-{arch.cpu}-run", scratch,
                          reference, reference_output)

    # --- The Windows zip ----------------------------------------------------
    print(f"\n{zip_package.name}")
    top = f"v3upgrade-{version}-win64"
    with zipfile.ZipFile(zip_package) as archive:
        check(sorted(archive.namelist()) ==
              [f"{top}/LICENSE.txt", f"{top}/README.txt", f"{top}/v3upgrade.exe"],
              f"exactly {top}/LICENSE.txt, README.txt and v3upgrade.exe")
        readme = archive.read(f"{top}/README.txt")
        license_txt = archive.read(f"{top}/LICENSE.txt")
        exe = archive.read(f"{top}/v3upgrade.exe")
    for name, text in (("README.txt", readme), ("LICENSE.txt", license_txt)):
        lines = text.count(b"\n")
        check(lines > 0 and text.endswith(b"\r\n") and lines == text.count(b"\r\n")
              and text.count(b"\r") == lines,
              f"{name}: every one of its {lines} lines ends in CR LF")
    check(b"v3upgrade.exe" in readme and b"double-click" in readme.lower(),
          "README.txt says to copy v3upgrade.exe into the data folder and double-click it")
    check(license_txt == (SOURCE / "LICENSE").read_bytes().replace(b"\n", b"\r\n"),
          "LICENSE.txt is LICENSE")
    resource = version_resource(exe)
    numeric = ".".join((version.split(".") + ["0"] * 4)[:4])
    copyright_line = f"Copyright (c) {license_parts()[0]}"
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "v3upgrade",
              "FileDescription": cache_value("CMAKE_PROJECT_DESCRIPTION"),
              "LegalCopyright": copyright_line, "OriginalFilename": "v3upgrade.exe"}
    check(resource is not None and resource[:2] == (numeric, numeric)
          and all(resource[2].get(k) == v for k, v in wanted.items()),
          f"v3upgrade.exe's version resource: file and product version {numeric}, "
          f"{', '.join(f'{k} {v!r}' for k, v in wanted.items())}"
          + ("" if resource else " (none found)"))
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

    # --- SHA256SUMS ---------------------------------------------------------
    print("\nSHA256SUMS")
    sums = (BUILD / "SHA256SUMS").read_text() if (BUILD / "SHA256SUMS").is_file() else ""
    listed = [line.split("  ", 1)[-1] for line in sums.splitlines()]
    check(listed == sorted(p.name for p in packages),
          f"lists exactly the {len(packages)} packages, by name, in order")
    verified = subprocess.run(["sha256sum", "--check", "--strict", "SHA256SUMS"], cwd=BUILD,
                              capture_output=True, text=True)
    check(verified.returncode == 0 and verified.stdout.count(": OK\n") == len(packages),
          "sha256sum --check --strict SHA256SUMS: every package OK")
    damaged = scratch / "damaged"
    damaged.mkdir()
    shutil.copy2(BUILD / "SHA256SUMS", damaged)
    for package in packages:
        shutil.copy2(package, damaged)
    with open(damaged / zip_package.name, "r+b") as file:
        file.seek(100)
        byte = file.read(1)
        file.seek(100)
        file.write(bytes([byte[0] ^ 1]))
    rejected = subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=damaged,
                              capture_output=True, text=True)
    check(rejected.returncode == 1 and rejected.stdout == f"{zip_package.name}: FAILED\n",
          "sha256sum --check names a package with one bit changed, and only that one")

    # --- The same bytes from another folder ---------------------------------
    if REBUILD:
        other = scratch / "elsewhere" / "v3upgrade"
        print(f"\nA second package build, of a copy of the sources in {other}")
        source_copy(other)
        built = subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=other,
                               capture_output=True, text=True, timeout=3600)
        if check(built.returncode == 0, "cmake --workflow --preset package passed there"):
            different = [p.name for p in [*packages, BUILD / "SHA256SUMS"]
                         if (other / "build-package" / p.name).read_bytes() != p.read_bytes()]
            check(not different, "every package and SHA256SUMS is byte for byte the same"
                  + (f" (not: {', '.join(different)})" if different else ""))
        else:
            print(built.stdout[-3000:] + built.stderr[-3000:])
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"\n{'all checks passed' if not failures else f'{len(failures)} checks FAILED'}")
sys.exit(1 if failures else 0)
