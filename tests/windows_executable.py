#!/usr/bin/env python3
"""forest-fire.exe must be one file that runs with nothing beside it: a 64-bit (PE32+) program
for the Windows GUI subsystem that imports only DLLs every Windows has. It carries its icon, as
the icon group that Allegro's window class loads, and a version resource with the project's
version; and no link time, so that the same source gives the same file.

Usage: windows_executable.py PATH/TO/forest-fire.exe OBJDUMP WRESTOOL VERSION
"""
import re
import struct
import subprocess
import sys
import time

SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "ddraw.dll", "dinput.dll", "dinput8.dll",
               "dsound.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
               "shell32.dll", "user32.dll", "winmm.dll"}


ICON_SIZES = [16, 32, 48, 256]
ICON_GROUP = 14
VERSION_INFO = 16


def link_time(exe):
    """The COFF header's TimeDateStamp, in seconds since 1970 UTC, read from the file itself:
    objdump prints it in local time, so that a zero shows as "01:00:00" in Paris."""
    with open(exe, "rb") as f:
        head = f.read(4096)
    pe = struct.unpack_from("<I", head, 0x3C)[0]
    if head[pe:pe + 4] != b"PE\0\0":
        return None
    return struct.unpack_from("<I", head, pe + 8)[0]  # after Machine and NumberOfSections


def resource(wrestool, exe, kind, name):
    return subprocess.run([wrestool, "-x", "--raw", f"--type={kind}", f"--name={name}", exe],
                          capture_output=True, check=True).stdout


def icon_sizes(group):
    """The sizes listed in an icon group (GRPICONDIR): a width of 0 means 256."""
    if len(group) < 6:
        return []
    count = struct.unpack_from("<H", group, 4)[0]
    return sorted(group[6 + 14 * i] or 256 for i in range(count))


def version_info(blob):
    """The fixed file and product versions, and the strings, of a VS_VERSIONINFO."""
    strings = {}

    def walk(at, end):
        while at + 6 <= end:
            length, value_length, is_text = struct.unpack_from("<HHH", blob, at)
            if length == 0:
                break
            key_end = blob.index(b"\0\0", at + 6)
            while (key_end - at - 6) % 2:
                key_end = blob.index(b"\0\0", key_end + 1)
            key = blob[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if is_text and value_length:
                value = blob[value_at:value_at + 2 * value_length].decode("utf-16-le")
                strings[key] = value.rstrip("\0")
            children = (value_at + (value_length if not is_text else 2 * value_length) + 3) & ~3
            walk(children, at + length)
            at = (at + length + 3) & ~3

    walk(0, len(blob))
    fixed = blob.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        return None, None, strings
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", blob, fixed + 8)

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    return dotted(file_ms, file_ls), dotted(product_ms, product_ls), strings


def resource_failures(exe, wrestool, version):
    listing = subprocess.run([wrestool, "-l", exe], capture_output=True, text=True,
                             check=True).stdout
    failures = []
    if f"--type={ICON_GROUP} --name='ALLEGRO_ICON'" not in listing:
        failures.append("no icon group named allegro_icon, which Allegro's window loads")
    else:
        sizes = icon_sizes(resource(wrestool, exe, ICON_GROUP, "ALLEGRO_ICON"))
        if sizes != ICON_SIZES:
            failures.append(f"the icon's sizes are {sizes}, not {ICON_SIZES}")
        print(f"icon allegro_icon: {', '.join(map(str, sizes))} pixels")
    if f"--type={VERSION_INFO} " not in listing:
        failures.append("no version resource")
        return failures
    fixed_file, fixed_product, strings = version_info(resource(wrestool, exe, VERSION_INFO, 1))
    print(f"version: file {fixed_file}, product {fixed_product}; {strings}")
    for what, got in (("file version", fixed_file), ("product version", fixed_product)):
        if got != f"{version}.0":
            failures.append(f"the fixed {what} is {got}, not {version}.0")
    expected = {"FileVersion": version, "ProductVersion": version,
                "OriginalFilename": "forest-fire.exe", "ProductName": "Forest Fire",
                "FileDescription": "Forest Fire"}
    for key, value in expected.items():
        if strings.get(key) != value:
            failures.append(f"the version's {key} is {strings.get(key)!r}, not {value!r}")
    if "2026 the forest-fire authors" not in strings.get("LegalCopyright", ""):
        failures.append(f"the copyright is {strings.get('LegalCopyright')!r}")
    return failures


def main():
    exe, objdump, wrestool, version = sys.argv[1:5]
    headers = subprocess.run([objdump, "-p", exe], capture_output=True, text=True,
                             check=True).stdout
    dlls = sorted(set(re.findall(r"DLL Name: (\S+)", headers)))
    print(f"imports: {', '.join(dlls)}")
    failures = []
    if not re.search(r"^Magic\s+020b\s+\(PE32\+\)", headers, re.M):
        failures.append("not a PE32+ (64-bit) executable")
    if not re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", headers, re.M):
        failures.append("not for the Windows GUI subsystem (a console window would open)")
    others = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    if others:
        failures.append(f"imports DLLs that Windows does not have: {', '.join(others)}")
    stamp = link_time(exe)
    if stamp is None:
        failures.append("no PE header where the DOS header points")
    elif stamp != 0:
        failures.append("the header has a link time: " +
                        time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(stamp)))
    failures += resource_failures(exe, wrestool, version)
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("PASS: PE32+, Windows GUI subsystem, system DLLs only, no link time; the icon "
              "and the version")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
