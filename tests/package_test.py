#!/usr/bin/python3
"""End-to-end test of the release packages that `cmake --workflow --preset
package` leaves in build-package/ (or the folder given as the argument).

For every architecture, the .deb and the tarball hold exactly their lists of
files; lintian finds no error in the .deb, and its dependencies are the
least versions that its program's symbol versions need (and, where the real
symbols files are installed, amd64 and i386 with wine32, exactly what
dpkg-shlibdeps makes of them); the tarball's program is static, and its
notices name the C library and GCC's runtime with their licences and
sources. The texts that CMake writes (the notices, the .deb's copyright file,
the zips' README.txt) hold no CMake list separator and no unexpanded
reference. Each archive holds its top folder as an entry, and every entry has
the fixed time and mode. Each Windows zip (64-bit and 32-bit) holds the same
files, its program carries its version resource and the least Windows
version in its header, and an application manifest that runs it as the
invoker and names every Windows from Vista on as supported. Each tarball's
relink commands from its notices, run as written on a copy of the sources
but for their apt-get line, give its program byte for byte. The program from
each package, run on a fresh sample folder (natively, under qemu-user, the
ARMv6 one as an ARM1176, or, for Windows, under 64-bit or 32-bit wine),
leaves V3 files identical to those of the build's own program and prints
exactly what it prints, in the system's line ends. The README's table names
exactly the packages made, SHA256SUMS checks every package, and a second
package build of the same sources in another folder, with another umask,
time zone, locale and job count, gives the same bytes (left out with
--no-rebuild).
Every check prints what it checked; the exit status is 1 if any failed.

usage: package_test.py [BUILD_FOLDER] [--no-rebuild]
  (BUILD_FOLDER is build-package by default). Needs python3, lintian,
  qemu-user, wine64 and wine32:i386, beyond the package build's own.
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
import time
import xml.etree.ElementTree as ElementTree
import zipfile
from dataclasses import dataclass

SOURCE = pathlib.Path(__file__).resolve().parent.parent
arguments = [a for a in sys.argv[1:] if a != "--no-rebuild"]
REBUILD = "--no-rebuild" not in sys.argv[1:]
BUILD = pathlib.Path(arguments[0] if arguments else SOURCE / "build-package").resolve()
failures = []


@dataclass(frozen=True)
class Architecture:
    deb: str        # Debian's name, in the .deb's name and its Architecture field ("" for none)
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
    # The Raspberry Pi Zero and Pi 1: a tarball alone, run as their processor.
    Architecture("", "armv6l", "ARM, EABI5", False, (), ("qemu-arm", "-cpu", "arm1176")),
)
NATIVE = ARCHITECTURES[0]
# The Debian package that holds each tarball's C library (libc.a), and the
# toolchain file of its cross-build.
LIBC_PACKAGES = {"x86_64": "libc6-dev:amd64", "aarch64": "libc6-dev-arm64-cross",
                 "armv7l": "libc6-dev-armhf-cross", "i686": "libc6-dev-i386-cross",
                 "armv6l": "libc6-dev-armel-cross"}
TOOLCHAINS = {"aarch64": "arm64", "armv7l": "armhf", "i686": "i386", "armv6l": "armv6"}


@dataclass(frozen=True)
class Windows:
    name: str       # in the zip's name
    pe_magic: str   # objdump -p's Magic: 020b for PE32+, 010b for PE32
    wine: tuple     # cmake/wine-run's arguments before the prefix
    runtime: str    # the Debian package of its runtime and winpthreads


WINDOWS = (Windows("win64", "020b", (), "mingw-w64-x86-64-dev"),
           Windows("win32", "010b", ("--win32",), "mingw-w64-i686-dev"))
# The least Windows version, as README.txt and the README state it and the
# program's header holds it (its subsystem version).
LEAST_WINDOWS = ("Vista", 6, 0)
# Functions of Windows 7 or later that a program built with mingw-w64 could
# come to import: a program that says it runs on Vista imports none of them.
NEWER_THAN_VISTA = {
    "GetSystemTimePreciseAsFileTime", "CreateFile2", "CopyFile2", "WaitOnAddress",
    "WakeByAddressSingle", "WakeByAddressAll", "SetThreadDescription", "GetThreadDescription",
    "SetDefaultDllDirectories", "AddDllDirectory", "PrefetchVirtualMemory",
    "TryAcquireSRWLockExclusive", "TryAcquireSRWLockShared", "GetLogicalProcessorInformationEx",
    "GetActiveProcessorCount", "CreateRemoteThreadEx", "GetFileInformationByName",
    "GetProcessMitigationPolicy", "SetProcessMitigationPolicy"}


def check(passed, what):
    print(("ok   " if passed else "FAIL ") + what, flush=True)
    if not passed:
        failures.append(what)
    return passed


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, timeout=600, **options)


def package_version(package):
    return run("dpkg-query", "-W", "-f=${Version}", package).stdout.decode()


def version_needs(program):
    """What `program` needs of each library, from readelf -V: a dict of
    library file name to its version nodes (GLIBC_2.34, GLIBCXX_3.4.29)."""
    needs, library = {}, None
    text = run("readelf", "-V", "--wide", str(program)).stdout.decode()
    for line in text.split("Version needs section", 1)[-1].splitlines():
        if match := re.search(r"File: (\S+)", line):
            library = match.group(1)
        elif (match := re.search(r"Name: (\S+)", line)) and library:
            needs.setdefault(library, set()).add(match.group(1))
    return needs


def newest(nodes, prefix):
    versions = [tuple(int(p) for p in n[len(prefix):].split(".")) for n in nodes
                if re.fullmatch(re.escape(prefix) + r"[0-9.]+", n)]
    return ".".join(map(str, max(versions))) if versions else None


def shlibdeps_from_symbols(program, deb_arch):
    """Depends as dpkg-shlibdeps works them out from the real symbols files
    of the target's own libraries (installed for amd64, and for i386 with
    wine32), or None where those are not installed."""
    for package in ("libc6", "libstdc++6", "libgcc-s1"):
        if not pathlib.Path(f"/var/lib/dpkg/info/{package}:{deb_arch}.symbols").exists():
            return None
    multiarch = run("dpkg-architecture", "-a", deb_arch, "-q",
                    "DEB_HOST_MULTIARCH").stdout.decode().strip()
    work = pathlib.Path(tempfile.mkdtemp(prefix="v3upgrade-shlibdeps-"))
    try:
        (work / "debian").mkdir()
        (work / "debian/control").write_text(
            "Source: v3upgrade\n\nPackage: v3upgrade\nArchitecture: any\n")
        result = subprocess.run(
            ["dpkg-shlibdeps", "-O", f"-l/usr/lib/{multiarch}", f"-e{program}"], cwd=work,
            capture_output=True, text=True, env={**os.environ, "LC_ALL": "C",
                                                 "DEB_HOST_ARCH": deb_arch})
        match = re.search(r"shlibs:Depends=(.+)", result.stdout)
        return match.group(1).replace(f":{deb_arch}", "") if match else None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def ar_modes(deb):
    """The mode field of each member's header in an ar archive (a .deb)."""
    data, modes, at = deb.read_bytes(), [], 8
    while at + 60 <= len(data):
        modes.append(data[at + 40:at + 48].decode().strip())
        size = int(data[at + 48:at + 58].decode())
        at += 60 + size + size % 2
    return modes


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


# What a slip in the CMake code that writes a text leaves in it: list
# separators where a quote ended a quoted string early (";Types:;deb;"), and
# variable references or generator expressions left unexpanded. A ";" of
# prose is followed by a space or a line end.
WRITTEN_TEXT_FAULTS = (
    ("a CMake list separator", re.compile(r";(?=\S)|(?<=\s);|^;", re.M)),
    ("an unexpanded ${...}, $<...> or @...@",
     re.compile(r"\$\{[^}\n]*\}|\$<[^>\n]*>|@[A-Za-z_][A-Za-z0-9_]*@")),
)


def check_written_text(name, text, copied=()):
    """A text that CMake writes into a package (the notices, the copyright
    file, README.txt) holds none of WRITTEN_TEXT_FAULTS. The licence files
    that it copies in whole (`copied`) are left out: they are checked as
    copies, and their words are not CMake's."""
    for whole in copied:
        text = text.replace(whole, "")
    faults = [f"{what} in {text[max(0, m.start() - 30):m.end() + 30]!r}"
              for what, pattern in WRITTEN_TEXT_FAULTS for m in pattern.finditer(text)]
    check(not faults, f"{name}: none of CMake's list separators or unexpanded references"
          + (": " + "; ".join(faults) if faults else ""))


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


def pe_resources(exe):
    """Every resource in a Windows program's bytes, from the resource
    directory of its PE header: {(type, name, language): data}, each of the
    three an ID (names given as strings are returned as such)."""
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    if exe[pe:pe + 4] != b"PE\0\0":
        return {}
    sections, optional_size = struct.unpack_from("<H12xH", exe, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", exe, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    root_rva, root_size = struct.unpack_from("<II", exe, directories + 2 * 8)
    if root_size == 0:
        return {}

    def offset_of(rva):  # the file offset of an address in the loaded image
        for n in range(sections):
            _, size, address, raw_size, raw = struct.unpack_from(
                "<8sIIII", exe, optional + optional_size + 40 * n)
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    root = offset_of(root_rva)

    def entries(table):  # the (ID or name, offset, is a table) of one resource table
        named, numbered = struct.unpack_from("<12xHH", exe, root + table)
        for n in range(named + numbered):
            key, value = struct.unpack_from("<II", exe, root + table + 16 + 8 * n)
            if key & 0x80000000:
                at = root + (key & 0x7FFFFFFF)
                length = struct.unpack_from("<H", exe, at)[0]
                key = exe[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield key, value & 0x7FFFFFFF, bool(value & 0x80000000)

    found = {}
    for kind, names, _ in entries(0):
        for name, languages, _ in entries(names):
            for language, leaf, _ in entries(languages):
                data_rva, size = struct.unpack_from("<II", exe, root + leaf)
                at = offset_of(data_rva)
                found[(kind, name, language)] = exe[at:at + size]
    return found


# The application manifest that the Windows programs carry
# (packaging/v3upgrade.exe.manifest): run as the user who starts them, and
# made for every Windows from the least one on, by the IDs of each.
RT_MANIFEST = 24
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}


def check_manifest(exe, what):
    """Checks that the program `exe` (its bytes) carries exactly one
    application manifest, resource 1 of type RT_MANIFEST, asking to run as
    the invoker and naming every Windows from the least one on."""
    manifests = {k: v for k, v in pe_resources(exe).items() if k[0] == RT_MANIFEST}
    ids = sorted(k[1] for k in manifests)
    if not check(ids == [1], f"{what} carries one application manifest, resource 1 of type "
                             f"RT_MANIFEST (found: {ids})"):
        return
    try:
        root = ElementTree.fromstring(next(iter(manifests.values())))
    except ElementTree.ParseError as error:
        check(False, f"{what}'s manifest is XML: {error}")
        return
    asm_v3 = "{urn:schemas-microsoft-com:asm.v3}"
    levels = [(e.get("level"), e.get("uiAccess"))
              for e in root.iter(f"{asm_v3}requestedExecutionLevel")]
    check(root.tag == "{urn:schemas-microsoft-com:asm.v1}assembly"
          and root.get("manifestVersion") == "1.0" and levels == [("asInvoker", "false")],
          f"{what}'s manifest asks to run as the user who starts it, without UI access "
          f"(requestedExecutionLevel: {levels})")
    compatibility = "{urn:schemas-microsoft-com:compatibility.v1}"
    named = [e.get("Id", "").lower() for e in root.iter(f"{compatibility}supportedOS")]
    check(sorted(named) == sorted(SUPPORTED_OS),
          f"{what}'s manifest names as supported Windows "
          f"{', '.join(SUPPORTED_OS.values())} and nothing else "
          f"({', '.join(SUPPORTED_OS.get(i, i) for i in named)})")


def relink_commands(notices):
    """The commands with which THIRD-PARTY-NOTICES says its program was
    built, each a shell line, but the apt-get line of the packages."""
    block = re.search(r"\n\n( {5}apt-get install .*?)\n\n", notices, re.S)
    if not block:
        return []
    lines = block.group(1).replace("\\\n", " ").splitlines()
    return [line.strip() for line in lines if not line.strip().startswith("apt-get ")]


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


def licence_texts():
    """The full texts of LGPL-2.1, GPL-3 and the GCC Runtime Library Exception
    3.1, which the notices of the tarballs and the zips must hold."""
    return (pathlib.Path("/usr/share/common-licenses/LGPL-2.1").read_text(),
            pathlib.Path("/usr/share/common-licenses/GPL-3").read_text(),
            (SOURCE / "packaging/GCC-RUNTIME-LIBRARY-EXCEPTION-3.1").read_text())


def check_debs(debs, version, scratch, reference, reference_output):
    """The Debian packages: each holds exactly its files, with their owners,
    modes and sources; its fields and least dependency versions are right;
    lintian finds no error in it; and its program converts a sample folder
    as the build's own does."""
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
              f"Depends names the target's own three packages, for {arch.deb}: "
              f"{fields['Depends']}")
        check(ar_modes(deb) == ["100644"] * 3,
              f"its three ar members have mode 644, whatever the builder's umask: {ar_modes(deb)}")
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
        check_written_text("copyright", (doc / "copyright").read_text())
        program = unpacked / "usr/bin/v3upgrade"
        description = run("file", "-b", str(program)).stdout.decode()
        check(arch.elf in description and "dynamically linked" in description,
              f"usr/bin/v3upgrade is a dynamically linked {arch.elf} program")
        # The least versions: libc6 that of the newest GLIBC_ node that the
        # program needs; libstdc++6 one at all (the cross packages' shlibs
        # files give none); and, where the target's own symbols files are
        # installed, exactly what dpkg-shlibdeps makes of them.
        needs = version_needs(program)
        glibc = newest(needs.get("libc.so.6", set()) | needs.get("libm.so.6", set()), "GLIBC_")
        check(f"libc6 (>= {glibc})" in depends,
              f"libc6's least version is {glibc}: GLIBC_{glibc} is the newest the program needs")
        glibcxx = newest(needs.get("libstdc++.so.6", set()), "GLIBCXX_")
        check(any(re.fullmatch(r"libstdc\+\+6 \(>= [0-9.]+\)", d) for d in depends),
              f"libstdc++6 has a least version (the program needs GLIBCXX_{glibcxx})")
        reference_depends = shlibdeps_from_symbols(program, arch.deb)
        if reference_depends is None:
            print(f"     ({arch.deb}'s own symbols files of libc6, libstdc++6 and libgcc-s1 are "
                  "not installed: no dpkg-shlibdeps to compare Depends with)")
        else:
            check(fields["Depends"] == reference_depends,
                  f"Depends is what dpkg-shlibdeps gives from {arch.deb}'s own symbols files: "
                  f"{reference_depends}")

        lintian = subprocess.run(["lintian", "--display-level", ">=info", str(deb)],
                                 capture_output=True, text=True)
        findings = [line for line in lintian.stdout.splitlines() if line[:2] in ("E:", "W:", "I:")]
        for line in findings:
            print("     lintian " + line)
        check(lintian.returncode == 0 and not any(line.startswith("E:") for line in findings),
              f"lintian: no errors ({len(findings)} findings in all, listed above)")

        run_linux_program((*arch.runner, str(program)), f"deb-{arch.deb}-run", scratch,
                          reference, reference_output)


def check_tarballs(tarballs, version, epoch, scratch, reference, reference_output):
    """The tarballs: each holds exactly its files in one folder, with their
    owners, modes and fixed time; its notices name the C library and GCC's
    runtime with their licences, and how to relink; its program is static
    and converts a sample folder as the build's own does. Returns each
    architecture's relink commands and program, for check_relink_commands."""
    lgpl, gpl3, exception = licence_texts()
    relinks = {}  # arch -> (the notices' build commands, the tarball's program)
    for arch, tarball in tarballs.items():
        print(f"\n{tarball.name}")
        top = f"v3upgrade-{version}-Linux-{arch.cpu}"
        expected = {"bin/v3upgrade": None, "share/man/man1/v3upgrade.1": "doc/v3upgrade.1",
                    "LICENSE": "LICENSE", "README.md": "README.md",
                    "changelog": "packaging/changelog", "THIRD-PARTY-NOTICES": None}
        with tarfile.open(tarball) as archive:
            members = archive.getmembers()
            check(all(m.name == top or m.name.startswith(top + "/") for m in members),
                  f"unpacks into the one folder {top}/")
            check({m.name for m in members if not m.isdir()} == {f"{top}/{n}" for n in expected},
                  f"exactly {', '.join(expected)}")
            check(members[0].name == top and members[0].isdir() and members[0].mode == 0o755,
                  f"its first entry is the folder {top}/ itself, mode 755")
            check(archive.getmember(f"{top}/bin/v3upgrade").mode == 0o755
                  and all(m.mode == 0o644 for m in members if m.isfile()
                          and m.name != f"{top}/bin/v3upgrade")
                  and all(m.mode == 0o755 for m in members if m.isdir())
                  and all(m.uname == m.gname == "root" for m in members),
                  "owned by root; bin/v3upgrade and the folders 755, the other files 644")
            check(all(m.mtime == epoch for m in members),
                  f"every entry, the top folder too, has the time {epoch} (SOURCE_DATE_EPOCH)")
            contents = {n: archive.extractfile(f"{top}/{n}").read() for n in expected}
        check(all(contents[n] == (SOURCE / s).read_bytes() for n, s in expected.items() if s),
              "LICENSE, README.md, changelog and the man page are the source's")
        notices = contents["THIRD-PARTY-NOTICES"].decode()
        libc_version = package_version(LIBC_PACKAGES[arch.cpu])
        glibc_source = re.sub(r"cross[0-9]+$", "", libc_version)
        check(f"GNU C Library (glibc) {glibc_source.split('-')[0]}," in notices
              and "LGPL-2.1-or-later" in notices
              and f"{LIBC_PACKAGES[arch.cpu].split(':')[0]} {libc_version}" in notices
              and f"Debian's source package glibc {glibc_source}:" in notices
              and f"https://snapshot.debian.org/package/glibc/{glibc_source}/" in notices,
              f"THIRD-PARTY-NOTICES: glibc, LGPL-2.1-or-later, from {LIBC_PACKAGES[arch.cpu]} "
              f"{libc_version}, its source glibc {glibc_source}")
        toolchain = TOOLCHAINS.get(arch.cpu)
        check("--target v3upgrade_static" in notices and "build/static/v3upgrade" in notices
              and (f"-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-{toolchain}.cmake" in notices
                   if toolchain else "CMAKE_TOOLCHAIN_FILE" not in notices),
              "THIRD-PARTY-NOTICES: how to relink, with the static build's commands"
              + (f" (toolchain-{toolchain}.cmake)" if toolchain else ""))
        check("libstdc++" in notices and "libgcc" in notices
              and "GCC Runtime Library Exception, version 3.1" in notices
              and lgpl in notices and gpl3 in notices and exception in notices,
              "THIRD-PARTY-NOTICES: libstdc++ and libgcc under GPL-3 with the GCC Runtime "
              "Library Exception; the full texts of LGPL-2.1, GPL-3 and the exception")
        check_written_text("THIRD-PARTY-NOTICES", notices, (lgpl, gpl3, exception))
        description = elf_description(contents["bin/v3upgrade"], scratch, f"static-{arch.cpu}")
        kind = "static-pie linked" if arch.static_pie else "statically linked"
        check(arch.elf in description and kind in description,
              f"bin/v3upgrade is a {kind} {arch.elf} program")
        relinks[arch] = (relink_commands(notices), contents["bin/v3upgrade"])
        program = scratch / f"tar-{arch.cpu}" / "v3upgrade"
        program.parent.mkdir()
        program.write_bytes(contents["bin/v3upgrade"])
        program.chmod(0o755)
        run_linux_program((*arch.static_runner, str(program)), f"tar-{arch.cpu}-run", scratch,
                          reference, reference_output)
    return relinks


def check_relink_commands(relinks, scratch):
    """The notices' relink commands: run as written (the packages they name
    are this build's) on a copy of the sources, each tarball's commands must
    give its program's bytes."""
    relink_source = scratch / "relink" / "v3upgrade"
    source_copy(relink_source)
    for arch, (commands, shipped) in relinks.items():
        shutil.rmtree(relink_source / "build", ignore_errors=True)
        made = subprocess.run(["bash", "-ec", "\n".join(commands)], cwd=relink_source,
                              capture_output=True, text=True, timeout=1200)
        relinked = relink_source / "build/static/v3upgrade"
        if not check(commands and made.returncode == 0 and relinked.is_file()
                     and relinked.read_bytes() == shipped,
                     f"THIRD-PARTY-NOTICES ({arch.cpu}): its commands give bin/v3upgrade, "
                     "byte for byte"):
            print("\n".join(commands) + "\n" + made.stdout[-2000:] + made.stderr[-2000:])


def check_zips(zips, version, epoch, scratch, reference, reference_output):
    """The Windows zips: each holds exactly its files in one folder, with the
    fixed time and CR LF line ends; its README, notices, version resource,
    manifest and header are right; its program is linked statically, imports
    nothing newer than the least Windows, and converts a sample folder under
    wine as the build's own does."""
    _, gpl3, exception = licence_texts()
    mingw_copyright = pathlib.Path("/usr/share/doc/mingw-w64-common/copyright").read_text()
    zip_time = time.gmtime(epoch)[:6]
    for windows, zip_package in zips.items():
        print(f"\n{zip_package.name}")
        top = f"v3upgrade-{version}-{windows.name}"
        names = ["README.txt", "changelog.txt", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                 "v3upgrade.exe"]
        with zipfile.ZipFile(zip_package) as archive:
            infos = archive.infolist()
            check(sorted(i.filename for i in infos)
                  == sorted([f"{top}/"] + [f"{top}/{n}" for n in names]),
                  f"exactly the folder {top}/ and in it {', '.join(names)}")
            check(infos[0].filename == f"{top}/" and infos[0].external_attr >> 16 == 0o40755,
                  f"its first entry is the folder {top}/ itself, mode 755")
            check(all(i.date_time == zip_time for i in infos),
                  f"every entry has the time "
                  f"{time.strftime('%Y-%m-%d %H:%M:%S', time.gmtime(epoch))}, "
                  "SOURCE_DATE_EPOCH in UTC, whatever the builder's time zone")
            texts = {n: archive.read(f"{top}/{n}") for n in names}
        exe = texts.pop("v3upgrade.exe")
        for name, text in texts.items():
            lines = text.count(b"\n")
            check(lines > 0 and text.endswith(b"\r\n") and lines == text.count(b"\r\n")
                  and text.count(b"\r") == lines,
                  f"{name}: every one of its {lines} lines ends in CR LF")
        readme = texts["README.txt"].decode().replace("\r\n", "\n")
        check("v3upgrade.exe" in readme and "double-click" in readme.lower()
              and "converts the folder it is started in" in readme
              and "Double-clicked, it is started in the folder it stands in" in readme,
              "README.txt: copy v3upgrade.exe into the data folder; it converts the folder it "
              "is started in, when double-clicked the one it stands in")
        editions = "64-bit" if windows.name == "win64" else "32-bit and 64-bit"
        check(f"It runs on {editions} Windows {LEAST_WINDOWS[0]} or later."
              in " ".join(readme.split()),
              f"README.txt: it runs on {editions} Windows {LEAST_WINDOWS[0]} or later")
        check(texts["LICENSE.txt"] == (SOURCE / "LICENSE").read_bytes().replace(b"\n", b"\r\n"),
              "LICENSE.txt is LICENSE")
        check(texts["changelog.txt"] ==
              (SOURCE / "packaging/changelog").read_bytes().replace(b"\n", b"\r\n"),
              "changelog.txt is packaging/changelog")
        notices = texts["THIRD-PARTY-NOTICES.txt"].decode().replace("\r\n", "\n")
        runtime_version = package_version(windows.runtime)
        check("mingw-w64's runtime" in notices and "winpthreads" in notices
              and f"{windows.runtime} {runtime_version}" in notices
              and mingw_copyright in notices and gpl3 in notices and exception in notices,
              f"THIRD-PARTY-NOTICES.txt: mingw-w64's runtime and winpthreads ({windows.runtime} "
              f"{runtime_version}) with Debian's copyright file of mingw-w64 in full; "
              "libstdc++ and libgcc with GPL-3 and the GCC Runtime Library Exception")
        check_written_text("THIRD-PARTY-NOTICES.txt", notices, (mingw_copyright, gpl3, exception))
        check_written_text("README.txt", readme)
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
        check_manifest(exe, f"v3upgrade.exe from the {windows.name} zip")
        folder_exe = scratch / windows.name
        folder_exe.mkdir()
        (folder_exe / "v3upgrade.exe").write_bytes(exe)
        headers = run("x86_64-w64-mingw32-objdump", "-p",
                      str(folder_exe / "v3upgrade.exe")).stdout.decode()
        header = dict(re.findall(r"^(Magic|MajorSubsystemVersion|MinorSubsystemVersion)\s+(\S+)",
                                 headers, re.M))
        check(header.get("Magic") == windows.pe_magic
              and (header.get("MajorSubsystemVersion"), header.get("MinorSubsystemVersion"))
              == tuple(str(v) for v in LEAST_WINDOWS[1:]),
              f"v3upgrade.exe is {'PE32+' if windows.name == 'win64' else 'PE32'}, its subsystem "
              f"version {LEAST_WINDOWS[1]}.{LEAST_WINDOWS[2]} (Windows {LEAST_WINDOWS[0]}): "
              f"{header}")
        dlls = sorted({line.split()[-1].lower() for line in headers.splitlines()
                       if "DLL Name:" in line})
        check(bool(dlls) and not any(d.startswith(("libstdc++", "libgcc", "libwinpthread"))
                                     for d in dlls),
              f"v3upgrade.exe is linked statically: it needs only system DLLs ({', '.join(dlls)})")
        imported = set(re.findall(r"^\s+[0-9a-f]+\s+[0-9]+\s+(\w+)$", headers, re.M))
        newer = sorted(imported & NEWER_THAN_VISTA)
        check(bool(imported) and not newer,
              f"v3upgrade.exe imports no function of Windows 7 or later ({len(imported)} imports)"
              + (f": {', '.join(newer)}" if newer else ""))
        folder = sample_folder(scratch, f"wine-{windows.name}-run")
        wine_run = str(SOURCE / "cmake/wine-run")
        # A prefix of its own in the scratch folder, gone afterwards: a prefix
        # links its drive Z: to the root folder, which tools that walk the
        # source tree (gcovr) would then walk whole. 32-bit wine gets a
        # 32-bit prefix.
        prefix = str(scratch / f"wine-{windows.name}")
        run(wine_run, *windows.wine, prefix, "--start")
        try:
            output = run(wine_run, *windows.wine, prefix, str(folder_exe / "v3upgrade.exe"),
                         cwd=folder, stdin=subprocess.DEVNULL).stdout
        finally:
            run(wine_run, *windows.wine, prefix, "--stop")
        same_run(folder, reference, output, reference_output.replace(b"\n", b"\r\n"),
                 f"v3upgrade.exe from the {windows.name} zip, under "
                 f"{'64' if windows.name == 'win64' else '32'}-bit wine")


def check_readme_table(packages):
    """The README's table of downloads names exactly the packages made, and
    the README states the least Windows."""
    print("\nREADME.md")
    readme_md = (SOURCE / "README.md").read_text()
    table = re.search(r"^\| Machine \|.*?\n(?:\|.*\n)+", readme_md, re.M)
    named = set(re.findall(r"`(v3upgrade[-_][^`]+)`", table.group(0) if table else ""))
    check(named == {p.name for p in packages},
          f"its table of downloads names exactly the {len(packages)} packages made"
          + ("" if named == {p.name for p in packages}
             else f" (extra: {sorted(named - {p.name for p in packages})}, "
                  f"missing: {sorted({p.name for p in packages} - named)})"))
    check(f"Windows {LEAST_WINDOWS[0]} or later" in " ".join(readme_md.split()),
          f"it says the Windows programs run on Windows {LEAST_WINDOWS[0]} or later")


def check_sha256sums(packages, zips, scratch):
    """SHA256SUMS lists every package in order and checks each, and names a
    damaged one."""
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
    zip_package = zips[WINDOWS[0]]
    with open(damaged / zip_package.name, "r+b") as file:
        file.seek(100)
        byte = file.read(1)
        file.seek(100)
        file.write(bytes([byte[0] ^ 1]))
    rejected = subprocess.run(["sha256sum", "--check", "--quiet", "SHA256SUMS"], cwd=damaged,
                              capture_output=True, text=True)
    check(rejected.returncode == 1 and rejected.stdout == f"{zip_package.name}: FAILED\n",
          "sha256sum --check names a package with one bit changed, and only that one")


def check_rebuild(packages, scratch):
    """A second package build, of a copy of the sources in another folder and
    with other builder's settings, gives the same bytes."""
    # Another folder, and builder's settings other than this run's: a
    # group-writable umask, a time zone far from UTC with a half-hour
    # offset, another locale and another number of jobs.
    other = scratch / "elsewhere" / "v3upgrade"
    time_zone = "Asia/Kathmandu" if os.environ.get("TZ") != "Asia/Kathmandu" else "UTC"
    locale = "C.UTF-8" if os.environ.get("LC_ALL") != "C.UTF-8" else "C"
    jobs = "2" if os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") != "2" else "3"
    print(f"\nA second package build, of a copy of the sources in {other}, with umask 002, "
          f"TZ={time_zone}, LC_ALL={locale}, CMAKE_BUILD_PARALLEL_LEVEL={jobs}")
    source_copy(other)
    built = subprocess.run(["cmake", "--workflow", "--preset", "package"], cwd=other,
                           capture_output=True, text=True, timeout=3600,
                           preexec_fn=lambda: os.umask(0o002),
                           env={**os.environ, "TZ": time_zone, "LC_ALL": locale,
                                "CMAKE_BUILD_PARALLEL_LEVEL": jobs})
    if check(built.returncode == 0, "cmake --workflow --preset package passed there"):
        different = [p.name for p in [*packages, BUILD / "SHA256SUMS"]
                     if (other / "build-package" / p.name).read_bytes() != p.read_bytes()]
        check(not different, "every package and SHA256SUMS is byte for byte the same"
              + (f" (not: {', '.join(different)})" if different else ""))
    else:
        print(built.stdout[-3000:] + built.stderr[-3000:])


def main():
    """Checks every package of BUILD, section by section, in a scratch folder
    removed at the end. Returns the exit status."""
    version = cache_value("CMAKE_PROJECT_VERSION")
    debs = {a: BUILD / f"v3upgrade_{version}_{a.deb}.deb" for a in ARCHITECTURES if a.deb}
    tarballs = {a: BUILD / f"v3upgrade-{version}-Linux-{a.cpu}.tar.gz" for a in ARCHITECTURES}
    zips = {w: BUILD / f"v3upgrade-{version}-{w.name}.zip" for w in WINDOWS}
    packages = [*debs.values(), *tarballs.values(), *zips.values()]
    epoch = int(cache_value("V3UPGRADE_SOURCE_DATE_EPOCH"))
    for package in packages:
        made = package.is_file()
        check(made,
              f"{package.name} was made" + (f" ({package.stat().st_size} bytes)" if made else ""))
    if failures:
        return 1

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="v3upgrade-package-test-"))
    try:
        reference = sample_folder(scratch, "reference")
        reference_output = run(str(BUILD / "v3upgrade"), cwd=reference).stdout
        print(f"     reference: {BUILD / 'v3upgrade'} on 40 team and 60 player records")
        check_debs(debs, version, scratch, reference, reference_output)
        relinks = check_tarballs(tarballs, version, epoch, scratch, reference, reference_output)
        check_relink_commands(relinks, scratch)
        check_zips(zips, version, epoch, scratch, reference, reference_output)
        check_readme_table(packages)
        check_sha256sums(packages, zips, scratch)
        if REBUILD:
            check_rebuild(packages, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    print(f"\n{'all checks passed' if not failures else f'{len(failures)} checks FAILED'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
