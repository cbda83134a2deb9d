#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt for forest-fire.exe, at build time: the notices of what the
executable links statically, word for word as the copyright files of the Debian packages that
the build used give them, and Allegro's licence file from its source tarball. The run-time
libraries are those that the cross compiler itself says it links; the packages are those that
dpkg says hold them, with the versions installed now. So the notices name the toolchain that
built the executable, on whichever Debian release it was built.

Usage: write_third_party_notices.py CXX_COMPILER ALLEGRO_TARBALL ALLEGRO_VERSION OUTPUT
"""
import os
import re
import subprocess
import sys
import tarfile
import textwrap

# What a static C++ program of MinGW-w64's GCC (POSIX threads) links besides its own code.
RUN_TIME = (
    ("crt2.o", "the start-up code"),
    ("libmingw32.a", "the run-time's support library (libmingw32)"),
    ("libmingwex.a", "the C library's extensions (libmingwex)"),
    ("libmoldname.a", "the C library's old names (libmoldname)"),
    ("libwinpthread.a", "winpthreads, the POSIX threads"),
    ("libstdc++.a", "the C++ standard library (libstdc++)"),
    ("libgcc.a", "GCC's support library (libgcc)"),
    ("libgcc_eh.a", "GCC's exception handling (libgcc_eh)"),
)
# What the source packages are called in the notices.
NAMES = {"mingw-w64": "MinGW-w64", "gcc-mingw-w64": "GCC"}
RULE = "=" * 78


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout.strip()


def package_of(path):
    """The Debian package that holds a file; dpkg may know it by its path without /usr."""
    path = os.path.realpath(path)
    for candidate in (path, path.removeprefix("/usr")):
        found = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True,
                               text=True).stdout
        for line in found.splitlines():
            if not line.startswith("diversion"):
                return line.split(":")[0]
    raise SystemExit(f"write_third_party_notices: no Debian package holds {path}")


def upstream_version(version):
    """12.2.0 from 12.2.0-14+deb12u1+25.2+b1, 10.0.0 from 10.0.0-3."""
    match = re.match(r"(?:\d+:)?(\d+(?:\.\d+)*)", version)
    if not match:
        raise SystemExit(f"write_third_party_notices: no upstream version in {version}")
    return match.group(1)


def gcc_exception(text, path):
    """The GCC Runtime Library Exception, from a copyright file of GCC's."""
    start = text.find("GCC RUNTIME LIBRARY EXCEPTION")
    if start < 0:
        raise SystemExit(f"{path}: no GCC Runtime Library Exception")
    exception = text[start:]
    end = exception.find("\n\n\n")
    return (exception[:end] if end >= 0 else exception).strip("\n")


def main():
    compiler, tarball, allegro_version, output = sys.argv[1:5]

    # Each package that holds a piece of the run-time, with the pieces it holds.
    packages = {}
    for name, what in RUN_TIME:
        path = run(compiler, f"-print-file-name={name}")
        if not os.path.isabs(path):
            raise SystemExit(f"write_third_party_notices: {compiler} links no {name}")
        packages.setdefault(package_of(path), []).append(what)

    with tarfile.open(tarball) as source:
        licence = next(member for member in source.getmembers()
                       if member.name.endswith("/docs/txt/license.txt"))
        giftware = source.extractfile(licence).read().decode("latin-1").strip("\n")
    out = [
        "Third-party notices for forest-fire.exe",
        "",
        "forest-fire.exe is forest-fire (MIT License: see LICENSE) linked statically with the",
        "components below, as the Debian packages named with them build them for 64-bit",
        "Windows. Their notices follow, word for word as Debian's copyright files and",
        "Allegro's licence file give them.",
        "",
        RULE,
        f"Allegro {allegro_version} (the game library), built from Debian's source of",
        f"allegro4.4 {allegro_version}: the giftware licence, from its docs/txt/license.txt",
        RULE,
        "",
        giftware,
        "",
    ]

    # One part per copyright file: the packages of one source share one.
    parts = {}
    for package, pieces in packages.items():
        copyright_ = os.path.realpath(f"/usr/share/doc/{package}/copyright")
        version = run("dpkg-query", "-W", "-f=${Version}", package)
        source = run("dpkg-query", "-W", "-f=${source:Package}", package)
        part = parts.setdefault(copyright_, {"source": source, "packages": [], "pieces": [],
                                             "version": upstream_version(version)})
        part["packages"].append(f"{package} {version}")
        part["pieces"] += pieces
    for path, part in parts.items():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        name = NAMES.get(part["source"], part["source"])
        heading = (f"{name} {part['version']}: " + ", ".join(part["pieces"]) + " (Debian's " +
                   ", ".join(part["packages"]) + ")")
        out += [RULE, *textwrap.wrap(heading, 78, break_on_hyphens=False), RULE, ""]
        if "GCC RUNTIME LIBRARY EXCEPTION" in text:
            # GCC's copyright file covers the whole compiler; its run-time libraries are
            # under the GPL with this exception.
            out += ["Copyright: Free Software Foundation, Inc.",
                    "Licence: GPL-3.0-or-later with the GCC Runtime Library Exception, version "
                    "3.1,",
                    "which lets a program compiled by GCC be distributed under terms of its own "
                    "choice.",
                    f"Its text, from {path}:", "", gcc_exception(text, path), ""]
        else:
            out += [f"{path}, whole:", "", text.strip("\n"), ""]

    with open(output + ".part", "w", encoding="utf-8") as f:
        f.write("\n".join(out).replace("\r", "").rstrip("\n") + "\n")
    os.replace(output + ".part", output)


if __name__ == "__main__":
    main()
