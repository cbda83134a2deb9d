#!/usr/bin/env python3
"""forest-fire.exe, the Windows program, under Wine in a private Xvfb: real key events, and
judgement from screenshots with the same checks as the Linux end-to-end test.

Usage: wine_end_to_end.py PATH/TO/forest-fire.exe [ARTIFACT_DIR [PICTURE]]
                          [--startup-failure | --command-line VERSION | --starts N |
                           --installer VERSION]
--startup-failure checks instead that, with DirectInput disabled, the program shows why it
cannot start in a message box, and exits with status 1 once it is dismissed. --command-line
checks instead the message boxes that answer --help, --version and wrong arguments, and the
exit statuses. --starts N checks
instead that N starts in a row each show the window. --installer takes the installer in place
of forest-fire.exe: run silently, it must install the program, its files, a Start menu shortcut
and an uninstall entry; the installed program must pass the session; the silent uninstall must
leave none of them behind.
Wine runs in a fresh prefix in a temporary folder, with a virtual desktop: without a window
manager the keyboard focus is unreliable, and a click outside the program's window may minimise
it. `wine forest-fire.exe` returns the program's own exit status.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

from end_to_end import COMMAND_SECONDS, Program, fire_burns_out, poll, run_on_desktop
from picture_judge import COLS, HEIGHT, ROWS, WIDTH, Failure, check, judge_burnt_out
import wine_prefix

WINE_START_SECONDS = 180  # a new prefix, then the program's window
WINDOW_SECONDS = 30       # for the window of a program started in a ready prefix
DESKTOP = """REGEDIT4

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"Default"="1024x768"
"""
BLACK_LINE = b"\x00" * (WIDTH * 3)


class Wine:
    """A fresh Wine prefix on the desktop, with a virtual desktop; its wineserver is stopped
    and its folder and socket folder removed at the end."""

    def __init__(self, desktop, disabled_dlls=""):
        self.folder = tempfile.mkdtemp(prefix="forest-fire-wine-")
        self.env = wine_prefix.environment(desktop.env, self.folder, disabled_dlls)
        self.run("wineboot", "--init")
        registry = os.path.join(self.folder, "virtual-desktop.reg")
        with open(registry, "w") as f:
            f.write(DESKTOP)
        self.run("wine", "regedit", "/S", registry)
        self.run("wineserver", "--wait")

    def run(self, *args):
        try:
            done = subprocess.run(args, env=self.env, capture_output=True, text=True,
                                  timeout=WINE_START_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(args)} took over {WINE_START_SECONDS} s") from None
        if done.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {done.stderr.strip()[-500:]}")

    def start(self, exe, stderr=subprocess.DEVNULL):
        """forest-fire.exe started in this prefix; its process ends with the program's status."""
        return subprocess.Popen(["wine", exe], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=stderr)

    def close(self):
        subprocess.run(["wineserver", "--kill"], env=self.env, capture_output=True, timeout=60)
        wine_prefix.remove_server_folder(self.folder)
        shutil.rmtree(self.folder, ignore_errors=True)


def client_area(rgb, width, height):
    """Where the 800x600 all-black picture of a program that has not drawn yet lies in a
    screenshot, framed by the window's border: its top-left corner, or None."""
    line_bytes = width * 3

    def black(x, y):
        return rgb[y * line_bytes + x * 3:y * line_bytes + x * 3 + 3] == b"\x00" * 3

    for y in range(1, height - HEIGHT + 1):
        line = rgb[y * line_bytes:(y + 1) * line_bytes]
        x = line.find(BLACK_LINE)
        while x >= 0 and x % 3:
            x = line.find(BLACK_LINE, x + 1)
        if x < 0:
            continue
        x //= 3
        if x > 0 and not black(x - 1, y) and not black(x, y - 1) and all(rgb[(y + k) * line_bytes + x * 3:(y + k) * line_bytes + (x + WIDTH) * 3]
               == BLACK_LINE for k in range(HEIGHT)):
            return x, y
    return None


class WineProgram(Program):
    """forest-fire.exe on Wine's virtual desktop; screenshots are its 800x600 client area."""

    def __init__(self, desktop, wine, exe):
        self.desktop = desktop
        self.stderr = tempfile.TemporaryFile()
        self.process = wine.start(exe, stderr=self.stderr)

        # Wine may make its desktop window more than once while the program starts, so each
        # look finds it afresh, and only a window holding the program's picture is kept.
        self.seen = "nothing yet"
        self.last_desktop = None
        try:
            self.window, self.origin = poll(
                "the program's black 800x600 client area on Wine's desktop",
                self.find_client_area, WINE_START_SECONDS, 0.5)
        except Failure as failure:
            if self.last_desktop:
                rgb, width, height = self.last_desktop
                subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-",
                                os.path.join(desktop.artifacts, "wine-desktop.png")],
                               input=rgb, timeout=COMMAND_SECONDS)
            names = desktop.run("xdotool", "search", "--onlyvisible", "--name", ".",
                                "getwindowname", "%@").stdout.split("\n")
            raise Failure(f"{failure}; last seen: {self.seen}; visible windows: "
                          + ", ".join(sorted(set(n for n in names if n)))) from None
        # A click inside the client area gives the program the keyboard.
        desktop.xdotool("mousemove", "--window", self.window, str(self.origin[0] + WIDTH // 2),
                        str(self.origin[1] + HEIGHT // 2), "click", "1")
        time.sleep(0.5)

    def find_client_area(self):
        """(Wine's desktop window, the client area's top-left corner in it), or None."""
        self.check_running()
        if not self.desktop.run("xdotool", "search", "--name", "^forest-fire$").stdout:
            self.seen = "no window named forest-fire"
            return None
        desktops = self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                    "Wine desktop").stdout.split()
        self.seen = "no visible Wine desktop window"
        for window in desktops:
            geometry = self.desktop.run("xdotool", "getwindowgeometry", "--shell", window)
            if geometry.returncode != 0:
                self.seen = f"Wine desktop window {window} gone before it was measured"
                continue
            size = dict(line.split("=") for line in geometry.stdout.split())
            width, height = int(size["WIDTH"]), int(size["HEIGHT"])
            try:
                done = subprocess.run(["import", "-window", window, "-depth", "8", "rgb:-"],
                                      env=self.desktop.env, capture_output=True,
                                      timeout=COMMAND_SECONDS)
            except subprocess.TimeoutExpired:
                self.seen = f"a screenshot of Wine desktop window {window} took too long"
                continue
            if done.returncode != 0 or len(done.stdout) != width * height * 3:
                self.seen = f"no {width}x{height} screenshot of Wine desktop window {window}"
                continue
            origin = client_area(done.stdout, width, height)
            if origin:
                return window, origin
            self.seen = (f"no black 800x600 area framed by a border in the {width}x{height} "
                         f"Wine desktop window {window}")
            self.last_desktop = done.stdout, width, height
        return None

    def shot(self, label):
        self.check_running()
        return self.desktop.screenshot(self.window, label, crop=self.origin)


def session(desktop, exe, picture, wine=None):
    own_wine = wine is None
    if own_wine:
        wine = Wine(desktop)
    try:
        program = WineProgram(desktop, wine, exe)
        try:
            start = program.shot("start")
            check(start.count(".") == COLS * ROWS, "client area not black at start")
            print(f"ok: window's 800x600 client area black at start, at {program.origin} "
                  "on Wine's desktop")

            first = fire_burns_out(program)
            if picture:
                subprocess.run(["import", "-window", program.window, picture], env=desktop.env,
                               check=True, timeout=60)

            program.press("Return")
            judge_burnt_out(program.settled("after-second-fire", unlike=first))
            print("ok: a second Enter makes a different forest, which also burns as the rule "
                  "allows")

            program.press("Escape")
            program.exits_with(0)
            print("ok: Esc exits with status 0")
        finally:
            program.kill()
    finally:
        if own_wine:
            wine.close()


INSTALLED_FILES = ["forest-fire.exe", "README.md", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt",
                   "uninstall.exe"]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\forest-fire"
UNINSTALL_SECONDS = 60  # the uninstaller runs on from a copy of itself, after it returns


def installed_state(wine):
    """What the installer leaves in the prefix: the program's folder and the files in it, the
    Start menu shortcut, and the uninstall entry's values."""
    users = glob.glob(os.path.join(wine.folder, "drive_c/users/*/AppData/Local"))
    users = [path for path in users if "/Public/" not in path]
    check(len(users) == 1, f"expected one user's AppData in the prefix, found {users}")
    home = os.path.dirname(os.path.dirname(users[0]))
    folder = os.path.join(home, "AppData/Local/Programs/forest-fire")
    shortcut = os.path.join(home, "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/"
                            "Forest Fire.lnk")
    query = subprocess.run(["wine", "reg", "query", UNINSTALL_KEY], env=wine.env,
                           capture_output=True, text=True, timeout=WINE_START_SECONDS)
    entry = {}
    for line in query.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            entry[parts[0]] = parts[2].strip()
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else None
    return folder, files, os.path.isfile(shortcut), entry


def installer(desktop, setup, version, artifacts):
    wine = Wine(desktop)
    try:
        wine.run("wine", setup, "/S")
        folder, files, shortcut, entry = installed_state(wine)
        check(files == sorted(INSTALLED_FILES),
              f"the program's folder {folder} holds {files}, not {sorted(INSTALLED_FILES)}")
        check(shortcut, "no Start menu shortcut 'Forest Fire'")
        expected = {"DisplayName": "Forest Fire", "DisplayVersion": version,
                    "Publisher": "the forest-fire authors"}
        for name, value in expected.items():
            check(entry.get(name) == value,
                  f"the uninstall entry's {name} is {entry.get(name)!r}, not {value!r}")
        check(entry.get("UninstallString", "").endswith('\\uninstall.exe"'),
              f"the uninstall entry's UninstallString is {entry.get('UninstallString')!r}")
        print(f"ok: the silent install made {', '.join(files)} in the user's programs folder, "
              f"a Start menu shortcut and an uninstall entry for version {version}")

        session(desktop, os.path.join(folder, "forest-fire.exe"),
                os.path.join(artifacts, "installed.png"), wine)
        print("ok: the installed forest-fire.exe passes the session")

        wine.run("wine", os.path.join(folder, "uninstall.exe"), "/S")

        def all_gone():
            state = installed_state(wine)
            return True if state[1:] == (None, False, {}) else None
        try:
            poll("the uninstaller to remove the files, the shortcut and the entry", all_gone,
                 UNINSTALL_SECONDS, 0.5)
        except Failure:
            _, files, shortcut, entry = installed_state(wine)
            raise Failure(f"after the silent uninstall, left behind: files {files}, "
                          f"shortcut {shortcut}, uninstall entry {entry}") from None
        print("ok: the silent uninstall removed the files, the folder, the shortcut and the "
              "uninstall entry")
    finally:
        wine.close()


def message_box(desktop, process, screenshot, narrowest=150):
    """Waits for the program's message box, at least narrowest pixels wide, checks that the
    program waits for it, saves the screen in screenshot, dismisses the box and returns the
    program's exit status."""
    def shown():
        if process.poll() is not None:
            raise Failure(f"forest-fire.exe ended with status {process.returncode} "
                          "without showing a message box")
        found = desktop.run("xdotool", "search", "--onlyvisible", "--name", "^forest-fire$")
        for window in found.stdout.split():
            geometry = desktop.xdotool("getwindowgeometry", "--shell", window)
            size = dict(line.split("=") for line in geometry.split())
            # Allegro's own window, before it is shown, is a 112x27 one off screen.
            if (narrowest <= int(size["WIDTH"]) < WIDTH // 2 and int(size["X"]) >= 0
                    and int(size["Y"]) >= 0):
                return window
        return None

    poll("a message box titled forest-fire", shown, WINE_START_SECONDS, 0.5)
    time.sleep(2)
    check(process.poll() is None, "the program did not wait for its message box to be "
          f"dismissed: it ended with status {process.returncode}")
    subprocess.run(["import", "-window", "root", screenshot], env=desktop.env, timeout=60)
    desktop.xdotool("key", "Return")  # the box's OK button
    return poll("forest-fire.exe to end once its message box is dismissed", process.poll, 20,
                0.2)


def startup_failure(desktop, exe, artifacts):
    """Without DirectInput, install_keyboard() fails: a GUI program has no console, so the
    reason must wait in a message box until the user dismisses it."""
    wine = Wine(desktop, disabled_dlls="dinput,dinput8")
    try:
        process = wine.start(exe)
        try:
            code = message_box(desktop, process, os.path.join(artifacts, "startup-failure.png"))
            check(code == 1, f"forest-fire.exe exited with status {code}, not 1")
            print("ok: with DirectInput disabled, a message box titled forest-fire, then exit "
                  "status 1 (the box: startup-failure.png)")
        finally:
            if process.poll() is None:
                process.kill()
    finally:
        wine.close()


def command_line(desktop, exe, version, artifacts):
    """With no console, forest-fire.exe answers its command line in a message box, before
    Allegro starts: --help and --version end with status 0 once it is dismissed, a wrong
    argument with 2. Wine's trace of message boxes gives the text, cut after 300 characters
    or so."""
    usage = "Usage: forest-fire [--help | --version]\n"
    cases = [  # arguments, the text's start, exit status
        (["--help"], usage + "A forest fire as a cellular automaton", 0),
        (["--version"], f"forest-fire {version}\n", 0),
        (["--bogus"], f"forest-fire: unknown option '--bogus'\n{usage}", 2),
        (["--help", "forest"], f"forest-fire: unexpected argument 'forest'\n{usage}", 2),
    ]
    wine = Wine(desktop)
    try:
        for number, (args, start, status) in enumerate(cases, 1):
            with tempfile.TemporaryFile() as trace:
                process = subprocess.Popen(["wine", exe, *args],
                                           env=dict(wine.env, WINEDEBUG="trace+msgbox"),
                                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                           stderr=trace)
                try:
                    # Allegro never starts, so any window of that name is the box.
                    code = message_box(desktop, process,
                                       os.path.join(artifacts, f"command-line-{number}.png"),
                                       narrowest=1)
                finally:
                    if process.poll() is None:
                        process.kill()
                trace.seek(0)
                shown = [line.split('MSGBOX_OnInit L"', 1)[1].rsplit('"', 1)[0]
                         for line in trace.read().decode(errors="replace").splitlines()
                         if 'MSGBOX_OnInit L"' in line]
            text = shown[0].encode().decode("unicode_escape") if shown else ""
            print(f"{args}: a message box saying {text[:70]!r}..., then status {code}")
            check(text.startswith(start),
                  f"{args}: the message box says {text!r}, which should start {start!r}")
            check(code == status, f"{args}: forest-fire.exe exited with status {code}, not "
                  f"{status}")
        print("ok: --help, --version and wrong arguments answered in message boxes, with "
              "the right statuses")
    finally:
        wine.close()


def starts_every_time(desktop, exe, starts):
    """Allegro's start-up on Windows has had a rare deadlock between its threads (about one
    start in 25 under Wine), which left the program running with no window. Each start must
    show the window; the program is then ended, and the next start waits for it to be gone."""
    wine = Wine(desktop)
    try:
        def shown():
            found = desktop.run("xdotool", "search", "--onlyvisible", "--name", "^forest-fire$")
            return True if found.stdout.strip() else None

        for start in range(1, starts + 1):
            process = wine.start(exe)
            try:
                def window():
                    if process.poll() is not None:
                        raise Failure(f"start {start} of {starts}: forest-fire.exe ended with "
                                      f"status {process.returncode} before showing its window")
                    return shown()

                # The first start in a fresh prefix also sets Wine's own processes up.
                poll(f"the window of start {start} of {starts} (a program that starts "
                     f"without one hangs in its start-up)", window,
                     WINE_START_SECONDS if start == 1 else WINDOW_SECONDS, 0.1)
            finally:
                process.kill()
                process.wait()
            poll(f"the window of start {start} to go", lambda: None if shown() else True,
                 WINDOW_SECONDS, 0.1)
        print(f"ok: {starts} starts in a row, each showed its window")
    finally:
        wine.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exe")
    parser.add_argument("artifacts", nargs="?")
    parser.add_argument("picture", nargs="?", help="save Wine's desktop after the first fire")
    parser.add_argument("--startup-failure", action="store_true",
                        help="instead of the session, check the message box of a failed start")
    parser.add_argument("--starts", type=int,
                        help="instead of the session, start the program this many times")
    parser.add_argument("--command-line", metavar="VERSION",
                        help="instead of the session, check the answers to the command line of "
                             "the program of this version")
    parser.add_argument("--installer", metavar="VERSION",
                        help="the file is the installer, of this version: install it, run the "
                             "installed program, uninstall it")
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    artifacts = args.artifacts or tempfile.mkdtemp(prefix="forest-fire-wine-")
    if args.startup_failure:
        return run_on_desktop(artifacts, lambda desktop: startup_failure(desktop, exe,
                                                                        artifacts))
    if args.command_line:
        return run_on_desktop(artifacts, lambda desktop: command_line(desktop, exe,
                                                                     args.command_line,
                                                                     artifacts))
    if args.installer:
        return run_on_desktop(artifacts, lambda desktop: installer(desktop, exe, args.installer,
                                                                  artifacts))
    if args.starts:
        return run_on_desktop(artifacts, lambda desktop: starts_every_time(desktop, exe,
                                                                          args.starts))
    return run_on_desktop(artifacts, lambda desktop: session(desktop, exe, args.picture))


if __name__ == "__main__":
    sys.exit(main())
