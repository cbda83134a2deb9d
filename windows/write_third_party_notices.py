#!/usr/bin/env python3
"""Writes windows/THIRD-PARTY-NOTICES.txt: the notices of what forest-fire.exe links
statically, taken word for word from the copyright files of the Debian packages it is built
with and from Allegro's own licence file. Run it again when the cross compiler's packages or
Allegro change.

Usage: write_third_party_notices.py ALLEGRO_SOURCE_DIR [OUTPUT]
"""
import os
import re
import subprocess
import sys

MINGW = "/usr/share/doc/mingw-w64-x86-64-dev/copyright"
GCC = "/usr/share/doc/gcc-mingw-w64-base/copyright"


def package_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True, check=True).stdout


def paragraphs(path):
    """A Debian copyright file (machine-readable format) as a list of paragraphs, each a list
    of lines."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [block.splitlines() for block in re.split(r"\n\s*\n", text) if block.strip()]


def field(paragraph, name):
    for i, line in enumerate(paragraph):
        if line.startswith(f"{name}:"):
            value = [line[len(name) + 1:].strip()]
            for more in paragraph[i + 1:]:
                if not more.startswith((" ", "\t")):
                    break
                value.append(more.strip())
            return value
    return None


def unfold(lines):
    """The body of a licence field: one leading space off, "." lines blank."""
    return "\n".join("" if line.strip() == "." else line[1:] if line.startswith(" ") else line
                     for line in lines)


def files_paragraph(path, pattern):
    for paragraph in paragraphs(path):
        files = field(paragraph, "Files")
        if files and pattern in files:
            return paragraph
    raise SystemExit(f"{path}: no Files paragraph with {pattern}")


def licence_text(path, name):
    """A licence's text: from its stand-alone paragraph, or else from the first Files
    paragraph that gives it in full."""
    for paragraph in paragraphs(path):
        if paragraph[0] == f"License: {name}" and len(paragraph) > 1:
            return unfold(paragraph[1:])
    for paragraph in paragraphs(path):
        for i, line in enumerate(paragraph):
            if line == f"License: {name}" and i + 1 < len(paragraph) and \
                    paragraph[i + 1].startswith(" "):
                body = []
                for more in paragraph[i + 1:]:
                    if not more.startswith(" "):
                        break
                    body.append(more)
                return unfold(body)
    raise SystemExit(f"{path}: no text for the licence {name}")


def stanza(path, pattern, what):
    paragraph = files_paragraph(path, pattern)
    copyright_ = "\n  ".join(field(paragraph, "Copyright"))
    licence = field(paragraph, "License")[0]
    return f"{what}\nCopyright: {copyright_}\nLicence: {licence}\n", licence


def main():
    allegro = sys.argv[1]
    output = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__),
                                                                 "THIRD-PARTY-NOTICES.txt")
    with open(os.path.join(allegro, "docs/txt/license.txt"), encoding="latin-1") as f:
        giftware = f.read().strip("\n")
    rule = "=" * 78
    out = [
        "Third-party notices for forest-fire.exe",
        "",
        "forest-fire.exe is forest-fire (MIT License: see LICENSE) linked statically with the",
        "components below, as Debian 12 builds them for 64-bit Windows. Their notices follow,",
        "word for word as Debian's copyright files and Allegro's licence file give them.",
        "",
    ]

    out += [rule, "Allegro 4.4.3.1 (the game library), built from Debian's source of",
            "allegro4.4 4.4.3.1: the giftware licence, from its docs/txt/license.txt", rule, "",
            giftware, ""]

    mingw_version = package_version("mingw-w64-x86-64-dev")
    out += [rule, f"MinGW-w64 10.0.0 run-time: the C run-time start-up code and libmingwex",
            f"(Debian's mingw-w64-x86-64-dev {mingw_version})", rule, ""]
    licences = []
    for pattern, what in (("*", "The MinGW-w64 run-time as a whole"),
                          ("mingw-w64-crt/crt/*", "Its start-up code and headers"),
                          ("mingw-w64-crt/gdtoa/*", "Its number conversions (gdtoa)"),
                          ("mingw-w64-crt/gdtoa/qnan.c", "gdtoa's qnan.c"),
                          ("mingw-w64-crt/math/s_erf.c", "Its erf()"),
                          ("mingw-w64-crt/misc/basename.c", "Its basename()"),
                          ("mingw-w64-crt/misc/getopt.c", "Its getopt()"),
                          ("mingw-w64-crt/stdio/strtok_r.c", "Its strtok_r()")):
        text, licence = stanza(MINGW, pattern, what)
        out.append(text)
        licences += [name for name in re.split(r" and | or ", licence) if name not in licences]

    out += [rule, f"winpthreads, MinGW-w64 10.0.0's POSIX threads (Debian's",
            f"mingw-w64-x86-64-dev {mingw_version})", rule, ""]
    for pattern, what in (("mingw-w64-libraries/winpthreads/*", "winpthreads"),
                          ("mingw-w64-libraries/winpthreads/include/pthread.h",
                           "Its pthread.h"),
                          ("mingw-w64-libraries/winpthreads/src/clock.c",
                           "Its clock.c and nanosleep.c"),
                          ("mingw-w64-libraries/winpthreads/src/libgcc/dll_math.c",
                           "Its dll_math.c")):
        text, licence = stanza(MINGW, pattern, what)
        out.append(text)
        if licence not in licences:
            licences.append(licence)

    out += [rule, "The licences named above, as mingw-w64-x86-64-dev's copyright file gives "
            "them", rule, ""]
    for name in licences:
        out += [f"--- {name} ---", "", licence_text(MINGW, name), ""]

    gcc_version = package_version("gcc-mingw-w64-x86-64-posix-runtime")
    with open(GCC, encoding="utf-8") as f:
        gcc = f.read()
    exception = gcc[gcc.index("GCC RUNTIME LIBRARY EXCEPTION"):]
    exception = exception[:exception.index("\n\n\n")] if "\n\n\n" in exception else exception
    out += [rule, "GCC 12.2.0 run-time libraries: libgcc and libstdc++ (Debian's",
            f"gcc-mingw-w64-x86-64-posix-runtime {gcc_version})", rule, "",
            "Copyright: Free Software Foundation, Inc.",
            "Licence: GPL-3.0-or-later with the GCC Runtime Library Exception, version 3.1,",
            "which lets a program compiled by GCC be distributed under terms of its own choice.",
            "Its text, from gcc-mingw-w64-base's copyright file:", "",
            exception.strip("\n"), ""]

    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out).replace("\r", "").rstrip("\n") + "\n")


if __name__ == "__main__":
    main()
