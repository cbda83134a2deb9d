#!/usr/bin/env python3
"""forest-fire.exe must be one file that runs with nothing beside it: a 64-bit (PE32+) program
for the Windows GUI subsystem that imports only DLLs every Windows has.

Usage: windows_executable.py PATH/TO/forest-fire.exe OBJDUMP
"""
import re
import subprocess
import sys

SYSTEM_DLLS = {"advapi32.dll", "comdlg32.dll", "ddraw.dll", "dinput.dll", "dinput8.dll",
               "dsound.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll",
               "shell32.dll", "user32.dll", "winmm.dll"}


def main():
    exe, objdump = sys.argv[1], sys.argv[2]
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
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print("PASS: PE32+, Windows GUI subsystem, system DLLs only")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
