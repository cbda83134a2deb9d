#!/usr/bin/env python3
"""forest-fire as a person uses it: its own Xvfb, real key events (XTEST, through xdotool), and
judgement from screenshots of the window (ImageMagick's import).

Usage: end_to_end.py PATH/TO/forest-fire [ARTIFACT_DIR] [--picture PNG] [--seeding]
                     [--window-class CLASS] [--wayland]
On failure it says what it saw and leaves the screenshots it judged in ARTIFACT_DIR.
--picture also saves the window after the first fire as a PNG file. --seeding checks, instead of
the session, that two runs make different first forests. --window-class also checks that the
window has that class and carries the program's icon. --wayland runs it all on a Wayland
desktop (wayland_desktop.py) in place of a bare Xvfb, and checks the window manager's side too.
"""
import argparse
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

from picture_judge import (COLOURS, COLS, HEIGHT, ROWS, WIDTH, Failure, Picture,
                           burnt_out_errors, check, judge_burnt_out)
from window_identity import window_identity

# Bounds on waits. They are generous so that a slow or loaded machine passes; a program that
# does not do what is waited for still fails with a line that says what it was.
START_SECONDS = 30   # for the window to appear
SETTLE_SECONDS = 600  # for a fire to go out, as long as its picture keeps changing
STALL_SECONDS = 60    # for a picture that stopped changing before it settled as expected
EXIT_SECONDS = 20    # for the program to end after Esc
COMMAND_SECONDS = 60  # for one xdotool or import command
HOLD_SECONDS = 30     # for Enter held down to show two different forests
# Taps of Enter, each as brief as X allows, to make a run's first forest: on a loaded machine
# the program sees few of them (it reads keys by level), and a tap it misses is repeated.
TAPS = 60
# How often a wait looks again. A screenshot costs about a tenth of a second of processor time,
# and the tests run side by side on few cores: a fire that is going out is looked at twice a
# second, which only delays by a moment seeing that it is out.
POLL_SECONDS = 0.1
SETTLE_POLL_SECONDS = 0.5


def poll(what, probe, timeout, interval=POLL_SECONDS):
    """Calls probe until it returns something other than None; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result is not None:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"gave up after {timeout} s waiting for {what}")
        time.sleep(interval)


IPC_RMID = 0


def shared_memory_of(pids):
    """The System V shared memory segments that these processes created and that still exist:
    (shmid, bytes, creator pid) each."""
    with open("/proc/sysvipc/shm") as table:
        header = table.readline().split()
        rows = [dict(zip(header, line.split())) for line in table]
    return [(int(row["shmid"]), int(row["size"]), int(row["cpid"])) for row in rows
            if int(row["cpid"]) in pids]


class Desktop:
    """A private Xvfb on a display number it picks itself, stopped whatever happens. It must not
    reset when its last client leaves: a client that connects during a reset is refused.
    It keeps the pids of the programs started on it, to look for what they left behind."""

    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.shots = 0
        self.pids = set()
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=f":{number}")
        print(f"Xvfb on display :{number}")

    def close(self):
        self.xvfb.terminate()
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
            self.xvfb.wait()

    def check_nothing_left(self):
        """Call once the programs and the X server have ended: the picture a program shares
        with the X server (MIT-SHM) is a System V segment that outlives both unless the
        program removed it."""
        left = shared_memory_of(self.pids)
        libc = ctypes.CDLL(None, use_errno=True)
        for shmid, _, _ in left:  # reported, and removed, so that the machine stays clean
            libc.shmctl(shmid, IPC_RMID, None)
        if left:
            raise Failure("shared memory left behind after the program ended: " + ", ".join(
                f"segment {shmid} of {size} bytes made by pid {pid}" for shmid, size, pid in left))

    def window_manager_checks(self, program):
        """Xvfb alone has no window manager."""

    def placed(self, windows):
        """Of these windows, the programs' own that the window manager has placed: Xvfb alone
        has none to frame or move them."""
        return windows

    def run(self, *args, timeout=COMMAND_SECONDS):
        try:
            return subprocess.run(args, env=self.env, capture_output=True, text=True,
                                  timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(args[:4])} did not finish within {timeout} s") from None

    def xdotool(self, *args, timeout=COMMAND_SECONDS):
        done = self.run("xdotool", *args, timeout=timeout)
        if done.returncode != 0:
            raise Failure(f"xdotool {' '.join(args)} failed: {done.stderr.strip()}")
        return done.stdout

    def screenshot(self, window, label, crop=()):
        """The window's picture, or with crop (x, y) the 800x600 area at that point of it."""
        area = ["-crop", f"{WIDTH}x{HEIGHT}+{crop[0]}+{crop[1]}"] if crop else []
        try:
            done = subprocess.run(["import", "-window", window, *area, "-depth", "8", "rgb:-"],
                                  env=self.env, capture_output=True, timeout=COMMAND_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure(f"a screenshot ({label}) took over {COMMAND_SECONDS} s") from None
        if done.returncode != 0:
            raise Failure(f"import failed: {done.stderr.decode().strip()}")
        self.shots += 1
        name = f"{self.shots:03d}-{label}"
        with open(os.path.join(self.artifacts, name + ".rgb"), "wb") as f:
            f.write(done.stdout)
        return Picture(done.stdout, name)


class Program:
    """forest-fire running on the desktop, with its window found, painted and given the
    keyboard. wrapper is a command to run it under (valgrind, say), which gets start_seconds to
    open it. started(process) is called as soon as the process exists. env, if given, is the
    program's in place of the desktop's."""

    def __init__(self, desktop, binary, wrapper=(), start_seconds=START_SECONDS,
                 preexec_fn=None, started=None, env=None):
        self.desktop = desktop
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([*wrapper, binary], env=env or desktop.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr, preexec_fn=preexec_fn)
        desktop.pids.add(self.process.pid)
        if started:
            started(self.process)

        def find_window():
            self.check_running()
            found = desktop.run("xdotool", "search", "--onlyvisible", "--name", "^forest-fire$")
            windows = desktop.placed(found.stdout.split() if found.returncode == 0 else [])
            return windows[0] if windows else None

        self.window = poll("the forest-fire window to be mapped", find_window, start_seconds)
        geometry = desktop.xdotool("getwindowgeometry", "--shell", self.window)
        size = dict(line.split("=") for line in geometry.split())
        if (size["WIDTH"], size["HEIGHT"]) != (str(WIDTH), str(HEIGHT)):
            raise Failure(f"window is {size['WIDTH']}x{size['HEIGHT']}, not {WIDTH}x{HEIGHT}")
        # With no window manager the keyboard follows the pointer: put it over the window.
        desktop.xdotool("mousemove", "--window", self.window, str(WIDTH // 2), str(HEIGHT // 2))
        desktop.xdotool("windowfocus", self.window)

        # X maps the window before the program first paints it, and what it shows until then
        # is not the program's picture.
        def painted():
            self.check_running()
            try:
                return desktop.screenshot(self.window, "first-picture")
            except Failure:
                return None
        poll("the program's first picture in its window", painted, start_seconds)

    def check_running(self):
        if self.process.poll() is not None:
            self.stderr.seek(0)
            raise Failure(f"forest-fire ended with status {self.process.returncode}; stderr: "
                          f"{self.stderr.read().decode().strip()!r}")

    def shot(self, label):
        self.check_running()
        return self.desktop.screenshot(self.window, label)

    def key(self, *args, timeout=COMMAND_SECONDS):
        self.check_running()
        self.desktop.xdotool(*args, timeout=timeout)

    def press(self, key, seconds=0.1):
        """Presses and releases a key as a person does. The program reads keys by level, so a
        press and release that reach it together may pass unseen; a person holds a key longer."""
        self.key("keydown", key)
        time.sleep(seconds)
        self.desktop.xdotool("keyup", key)

    def settled(self, label, unlike=None, timeout=SETTLE_SECONDS):
        """The picture once it stops changing and nothing burns (and differs from unlike).
        A slow machine may take minutes over a fire, so the wait goes on while the picture
        moves; one that stands still for STALL_SECONDS without having settled fails sooner."""
        previous = [None]
        changed_at = [time.monotonic()]

        def probe():
            pic = self.shot(label)
            same = previous[0] is not None and pic.rgb == previous[0].rgb
            done = same and not pic.count("F") and (unlike is None or pic.rgb != unlike.rgb)
            previous[0] = pic
            if done:
                return pic
            if not same:
                changed_at[0] = time.monotonic()
            elif time.monotonic() - changed_at[0] > STALL_SECONDS:
                raise Failure(f"the picture stood still for {STALL_SECONDS} s without settling "
                              f"as expected ({label})")
            return None

        try:
            return poll(f"the fire to go out and the picture to settle ({label})", probe,
                        timeout, SETTLE_POLL_SECONDS)
        except Failure as failure:
            last = previous[0]
            if last is None:
                raise
            red = sorted({x for x in range(COLS) for y in range(ROWS) if last.cells[x][y] == "F"})
            raise Failure(f"{failure}; last screenshot {last.name}: {len(red)} columns with red "
                          f"cells {red[:10]}; the rule would object: "
                          + "; ".join(burnt_out_errors(last)[:5])) from None

    def exits_with(self, status, seconds=EXIT_SECONDS):
        def ended():
            return self.process.poll()
        code = poll(f"forest-fire to exit within {seconds} s", ended, seconds)
        if code != status:
            raise Failure(f"forest-fire exited with status {code}, not {status}")

    def escape(self):
        """Presses Esc until the program ends, four times at most. Keys are read by level, and
        on a loaded machine a press can pass unseen, as a tap of Enter can: a person presses
        again."""
        for _ in range(4):
            self.press("Escape")
            try:
                self.process.wait(EXIT_SECONDS / 4)
                return
            except subprocess.TimeoutExpired:
                continue

    def quits(self):
        """Esc ends the program, with status 0. A program that saw Esc and does not end still
        fails, after four presses."""
        self.escape()
        if self.process.poll() is None:
            raise Failure(f"forest-fire did not end in {EXIT_SECONDS} s after four presses of Esc")
        return self.exits_with(0)

    def presses_until(self, key, what, seen, seconds=5):
        """Presses KEY until seen() is true, four times at most, SECONDS apart: a press that
        passed unseen on a loaded machine is made again, as a person would."""
        for _ in range(4):
            self.press(key)
            try:
                return poll(what, lambda: seen() or None, seconds)
            except Failure:
                continue
        raise Failure(f"four presses of {key}, {seconds} s apart, brought no {what}")

    def kill(self):
        """Ends the program if a failed check left it running: asked first, so that it leaves
        nothing behind (the memory it shares with the X server), forced if it does not end."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(EXIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


# -------------------------------------------------------------------------------------------------
# The checks

def escape_before_any_enter(desktop, binary):
    program = Program(desktop, binary)
    try:
        pic = program.shot("before-any-key")
        check(pic.count(".") == COLS * ROWS, "window is not all black before any key")
        program.quits()
    finally:
        program.kill()
    print("ok: window 800x600, black before any key; Esc before Enter exits with status 0")


def fire_spreads(program):
    """Presses Enter until a fire is seen burning in two different frames of one forest;
    returns the first. On a loaded machine the program may see the key released well after it
    was, and make new forests meanwhile: two frames are of one forest when their column 0,
    which never burns, is the same (a new forest draws it afresh)."""
    for attempt in range(1, 11):
        program.press("Return")
        frames = []
        for i in range(40):
            pic = program.shot(f"burning-{attempt}-{i}")
            if not pic.count("F"):
                break
            frames.append(pic)
            if (len(frames) >= 2 and frames[-1].rgb != frames[-2].rgb
                    and frames[-1].cells[0] == frames[-2].cells[0]):
                first, last = frames[-2], frames[-1]
                reach = lambda p: max(x for x in range(COLS) for y in range(ROWS)
                                      if p.cells[x][y] in "F#")
                print(f"ok: fire burning and moving, seen in forest {attempt} (red cells {first.count('F')} -> "
                      f"{last.count('F')}, ash {first.count('#')} -> {last.count('#')}, "
                      f"reached column {reach(first)} -> {reach(last)})")
                return first
    raise Failure("in 10 forests, never saw a fire burning in two different frames of one forest")


def first_forest(program, label):
    """Taps Enter, as briefly as X allows, until a forest appears; returns it once burnt out.
    Keys are read by level, so a tap that short is seen by very few passes of the loop (or by
    none, and then it is tapped again): the forest is one of the first few that the run makes,
    which are the same in every run unless the random generator is seeded differently."""
    before = program.shot(f"{label}-before")

    def changed():
        pic = program.shot(label)
        return pic if pic.rgb != before.rgb else None

    for _ in range(TAPS):
        program.key("key", "--delay", "0", "Return")
        try:
            poll("a forest after a tap of Enter", changed, 2, 0.1)
        except Failure:
            continue
        return judge_burnt_out(program.settled(label))
    raise Failure(f"{TAPS} taps of Enter made no forest")


def fire_burns_out(program):
    """Presses Enter until a fire is seen burning, and judges the picture once it is out."""
    burning = fire_spreads(program)
    first = judge_burnt_out(program.settled("after-first-fire"))
    check(first.cells[0] == burning.cells[0],
          f"{first.name}: column 0 differs from the same forest's burning frame {burning.name}")
    print(f"ok: fire went out as the rule allows ({first.count('#')} ash, "
          f"{first.count('T')} trees left, column 0 as it was while the fire burnt)")
    return first


def save_png(pic, path):
    subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "-depth", "8", "rgb:-", path],
                   input=pic.rgb, check=True, timeout=COMMAND_SECONDS)
    print(f"saved the window after the first fire as {path}")


# Keys that mean nothing to the program (the keypad's Enter is not Enter).
OTHER_KEYS = ["a", "z", "1", "space", "Tab", "BackSpace", "Delete", "Insert", "Up", "Down",
              "Left", "Right", "Home", "End", "Prior", "Next", "F1", "F5", "F10", "F12",
              "KP_Enter", "KP_5", "shift+a", "ctrl+c", "alt+x", "Shift_L", "Control_R", "Menu"]


def other_keys_change_nothing(program, label):
    before = program.shot(f"{label}-before-other-keys")
    for key in OTHER_KEYS:
        program.press(key, 0.02)
    time.sleep(0.2)
    after = program.shot(f"{label}-after-other-keys")
    check(after.rgb == before.rgb, f"{label}: other keys changed the picture")


def known_to_the_desktop(program, window_class):
    """The window's class is the menu entry's StartupWMClass, for both of its halves (name and
    class: desktops match either), and its icon is the program's picture, not Allegro's."""
    name, klass, icon = window_identity(program.desktop.env["DISPLAY"], program.window)
    check((name, klass) == (window_class, window_class),
          f"WM_CLASS is {name!r}, {klass!r}, not {window_class!r} for both")
    check(icon is not None, "the window carries no icon in its WM_HINTS")
    palette = {int.from_bytes(rgb, "big") for rgb in COLOURS}
    check(set(icon["colours"]) == palette,
          f"the {icon['size'][0]}x{icon['size'][1]} icon has the colours "
          f"{sorted(f'#{c:06x}' for c in icon['colours'])}, not the palette's four")
    print(f"ok: WM_CLASS {name!r}, {klass!r}; a {icon['size'][0]}x{icon['size'][1]} icon in the "
          "palette's four colours")


def full_session(desktop, binary, picture=None, window_class=None):
    program = Program(desktop, binary)
    try:
        if window_class:
            known_to_the_desktop(program, window_class)
        desktop.window_manager_checks(program)
        check(program.shot("start").count(".") == COLS * ROWS, "window not black at start")
        other_keys_change_nothing(program, "start")
        print(f"ok: {len(OTHER_KEYS)} other keys, before any forest, draw nothing")

        first = fire_burns_out(program)
        if picture:
            save_png(first, picture)

        other_keys_change_nothing(program, "burnt-out")
        print("ok: the same keys leave a burnt-out forest as it is")

        program.presses_until("Return", "new forest",
                              lambda: program.shot("after-second-enter").rgb != first.rgb)
        second = judge_burnt_out(program.settled("after-second-fire", unlike=first))
        print("ok: a second Enter makes a different forest, which also burns as the rule allows")

        taps = 2000
        program.key("key", "--repeat", str(taps), "--delay", "1", "Return", timeout=300)
        judge_burnt_out(program.settled("after-enter-tapped", unlike=second))
        print(f"ok: Enter tapped {taps} times in a row, program still running, last forest "
              "burnt out as the rule allows")

        # Held for 2 s, and longer on a machine so loaded that 2 s of screenshots do not yet
        # show two forests.
        program.key("keydown", "Return")
        held = []
        started = time.monotonic()
        while time.monotonic() < started + 2 or (len({pic.rgb for pic in held}) < 2
                                                  and time.monotonic() < started + HOLD_SECONDS):
            held.append(program.shot("enter-held"))
        program.key("keyup", "Return")
        check(len({pic.rgb for pic in held}) > 1,
              f"holding Enter for {HOLD_SECONDS} s did not keep making forests")
        judge_burnt_out(program.settled("after-enter-held"))
        print(f"ok: Enter held for {time.monotonic() - started:.1f} s ({len(held)} screenshots, "
              f"{len({pic.rgb for pic in held})} different), program still running, last "
              "forest burnt out as the rule allows")

        program.quits()
        print("ok: Esc exits with status 0")
    finally:
        program.kill()


def runs_make_different_forests(desktop, binary):
    """The forests come from a seed taken from the clock in seconds: two runs started more
    than a second apart must make different first forests."""
    forests = []
    for run in (1, 2):
        started = time.monotonic()
        program = Program(desktop, binary)
        try:
            forests.append(first_forest(program, f"run-{run}-first-forest"))
            program.quits()
        finally:
            program.kill()
        time.sleep(max(0.0, started + 1.5 - time.monotonic()))
    check(forests[0].rgb != forests[1].rgb,
          f"{forests[0].name} and {forests[1].name}: two runs started over a second apart made "
          "the same first forest: is the random generator seeded from the clock?")
    print("ok: a tap of Enter makes a forest that burns out as the rule allows, and two runs "
          "started over a second apart make different first forests")


def run_on_desktop(artifacts, checks, desktop_kind=Desktop):
    """Runs checks(desktop) on a fresh desktop_kind (an Xvfb by default), then checks that the
    programs left nothing behind; prints PASS, or FAIL with what was seen and where the files it
    judged are. Returns the exit status."""
    # A folder of this run's own inside ARTIFACT_DIR, removed once the run passes: nothing
    # else there is touched.
    os.makedirs(artifacts, exist_ok=True)
    artifacts = tempfile.mkdtemp(prefix="run-", dir=artifacts)
    started = time.monotonic()
    desktop = None
    try:
        desktop = desktop_kind(artifacts)
        checks(desktop)
        desktop.close()
        desktop.check_nothing_left()
    except Exception as failure:  # any failure ends in one line that says what it was
        what = "" if isinstance(failure, Failure) else f"{type(failure).__name__}: "
        print(f"FAIL after {time.monotonic() - started:.1f} s: {what}{failure}")
        print(f"files judged (screenshots are raw 800x600 RGB): {artifacts}")
        return 1
    finally:
        if desktop:
            desktop.close()
    shutil.rmtree(artifacts)
    print(f"PASS in {time.monotonic() - started:.1f} s")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("artifacts", nargs="?")
    parser.add_argument("--picture", help="save the window after the first fire as this PNG")
    parser.add_argument("--seeding", action="store_true",
                        help="instead of the session, check that two runs make different forests")
    parser.add_argument("--window-class",
                        help="check that the window has this WM_CLASS and carries the icon")
    parser.add_argument("--wayland", action="store_true",
                        help="on a Wayland desktop (mutter and Xwayland), not a bare Xvfb")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)

    def checks(desktop):
        if args.seeding:
            runs_make_different_forests(desktop, binary)
            return
        escape_before_any_enter(desktop, binary)
        full_session(desktop, binary, args.picture, args.window_class)

    desktop_kind = Desktop
    if args.wayland:
        from wayland_desktop import WaylandDesktop
        desktop_kind = WaylandDesktop
    return run_on_desktop(args.artifacts or tempfile.mkdtemp(prefix="forest-fire-e2e-"), checks,
                          desktop_kind)


if __name__ == "__main__":
    sys.exit(main())
