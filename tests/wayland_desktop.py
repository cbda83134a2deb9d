"""A Wayland desktop for forest-fire, as GNOME runs one: its compositor, mutter, headless with one
virtual monitor, and the Xwayland that mutter starts and manages as its X window manager. The
program is an X11 client, so that is what it meets on a Wayland desktop. Each desktop runs as
the user the tests run as, with a runtime folder and a session bus of its own, so it never meets
a session of the machine's; it is stopped, with everything it started, however the test ends.
It serves the same calls as end_to_end's Xvfb desktop."""
import ctypes
import glob
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from end_to_end import COMMAND_SECONDS, HEIGHT, START_SECONDS, WIDTH, Desktop, poll
from picture_judge import Failure, check

COMPOSITOR = ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x800"]
# Run by mutter once Xwayland is up, with what a client of the desktop is given: it hands that
# over, mutter's pid (its parent) with it, then waits to be ended.
HAND_OVER = ('env >"$XDG_RUNTIME_DIR/session.part" && echo "COMPOSITOR_PID=$PPID" '
             '>>"$XDG_RUNTIME_DIR/session.part" && '
             'mv "$XDG_RUNTIME_DIR/session.part" "$XDG_RUNTIME_DIR/session" && exec sleep infinity')
CLIENT_VARIABLES = ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR")
# The desktop's session bus: the session's own settings would put its socket in /tmp, where a
# bus that is killed leaves it. Here it goes in the runtime folder, and starts no service.
SESSION_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
# Where X servers keep their sockets. mutter wants it writable by all, sticky, as systemd and
# Xvfb make it, but would make it 0755 itself (and then refuse it) where it is missing.
X11_SOCKETS = "/tmp/.X11-unix"
END_SECONDS = 5
PING_SECONDS = 5  # mutter's check-alive-timeout
PR_SET_CHILD_SUBREAPER = 36


def x11_socket_folder():
    try:
        os.mkdir(X11_SOCKETS)
        os.chmod(X11_SOCKETS, 0o1777)
    except FileExistsError:
        pass
    mode = os.stat(X11_SOCKETS).st_mode & 0o7777
    check(mode & 0o1777 == 0o1777,
          f"{X11_SOCKETS} has mode {mode:o}: mutter needs it writable by all and sticky (1777)")


def processes():
    """(pid, name, parent, process group) of every process, zombies included."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    name, fields = stat.read().split(" (", 1)[1].rsplit(") ", 1)
            except (OSError, ValueError):
                continue  # ended meanwhile
            fields = fields.split()
            found.append((int(entry), name, int(fields[1]), int(fields[2])))
    return found


def ours(pid, runtime):
    """Whether the process runs with this runtime folder, as everything the desktop starts
    does (a zombie's environment is gone: its process group tells)."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            return f"XDG_RUNTIME_DIR={runtime}".encode() in environ.read().split(b"\0")
    except OSError:
        return False


def interrupted(number, frame):
    """A request to end the test ends it through its clean-up, as Ctrl+C does."""
    raise SystemExit(128 + number)


REQUESTS = (signal.SIGTERM, signal.SIGHUP)


class WaylandDesktop(Desktop):
    def __init__(self, artifacts):
        self.artifacts = artifacts
        self.shots = 0
        self.pids = set()
        self.compositor = None
        self.compositor_pid = None
        self.seen = set()  # every process of the desktop's that close() has ended
        self.log = None
        self.own_authority = ""
        for number in REQUESTS:
            signal.signal(number, interrupted)
        # What mutter leaves when it dies is given to this process, which reaps it: nothing of
        # it outlives the test, whatever the machine's init does with orphans.
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.runtime = tempfile.mkdtemp(prefix="forest-fire-wayland-")
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        x11_socket_folder()
        self.log = open(os.path.join(self.artifacts, "compositor.log"), "ab")
        environment = {key: value for key, value in os.environ.items()
                       if key not in CLIENT_VARIABLES + ("DBUS_SESSION_BUS_ADDRESS",)}
        environment["XDG_RUNTIME_DIR"] = self.runtime
        bus = os.path.join(self.runtime, "session-bus.conf")
        with open(bus, "w") as settings:
            settings.write(SESSION_BUS.format(runtime=self.runtime))
        self.compositor = subprocess.Popen(
            ["dbus-run-session", f"--config-file={bus}", "--", *COMPOSITOR, "--", "sh", "-c",
             HAND_OVER],
            env=environment, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
            start_new_session=True)
        session = os.path.join(self.runtime, "session")

        def handed_over():
            if self.compositor.poll() is not None:
                raise Failure(f"mutter ended with status {self.compositor.returncode} before "
                              f"Xwayland was up: see {self.log.name}")
            return os.path.exists(session) or None
        poll("mutter and Xwayland to start", handed_over, START_SECONDS)
        with open(session) as handed:
            given = dict(line.rstrip("\n").split("=", 1) for line in handed if "=" in line)
        self.compositor_pid = int(given["COMPOSITOR_PID"])
        self.env = dict(os.environ, **{key: given[key] for key in CLIENT_VARIABLES})
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        # This process is a client too (Xlib through ctypes, which reads the environment).
        self.own_authority = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = given["XAUTHORITY"]
        print(f"mutter (pid {self.compositor_pid}) with Xwayland on display {given['DISPLAY']}")

    def stop_compositor(self, number):
        """The compositor ended by a signal, as a session's end or a crash ends it."""
        os.kill(self.compositor_pid, number)

    def _processes(self):
        group = self.compositor.pid if self.compositor else None
        return [pid for pid, _, _, in_group in processes()
                if pid != os.getpid() and (in_group == group or ours(pid, self.runtime))]

    def close(self):
        """The compositor asked to end (it then ends Xwayland and removes its sockets), then
        whatever is left of what it started ended, however far the start went, and its files
        removed. A request to end the test that comes meanwhile waits for it to finish."""
        requests = []
        held = {number: signal.signal(number, lambda number, _: requests.append(number))
                for number in REQUESTS}
        try:
            self._close()
        finally:
            for number, handler in held.items():
                signal.signal(number, handler)
        if requests:
            raise SystemExit(128 + requests[0])

    def _close(self):
        if self.compositor_pid:
            self.seen.add(self.compositor_pid)
            if self.compositor and self.compositor.poll() is None:
                try:
                    os.kill(self.compositor_pid, signal.SIGTERM)
                    self.compositor.wait(END_SECONDS)
                except (ProcessLookupError, subprocess.TimeoutExpired):
                    pass
        deadline = time.monotonic() + END_SECONDS
        while left := self._processes():
            self.seen.update(left)
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                    os.waitpid(pid, os.WNOHANG)
                except (ProcessLookupError, ChildProcessError):
                    pass
            if time.monotonic() > deadline:
                raise Failure(f"the compositor's processes {left} did not end")
            time.sleep(0.05)
        if self.compositor:
            self.compositor.wait()
            self.compositor = None
        if self.own_authority != "":
            os.environ.pop("XAUTHORITY")
            if self.own_authority is not None:
                os.environ["XAUTHORITY"] = self.own_authority
            self.own_authority = ""
        self._remove_x_files()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if self.log:
            self.log.close()

    def _x_locks(self):
        """The lock files of X displays that name a process of the desktop's, by number."""
        held = {}
        for lock in glob.glob("/tmp/.X*-lock"):
            number = lock[len("/tmp/.X"):-len("-lock")]
            try:
                with open(lock) as content:
                    if number.isdigit() and int(content.read().strip() or 0) in self.seen:
                        held[number] = lock
            except (OSError, ValueError):
                pass  # gone meanwhile
        return held

    def _remove_x_files(self):
        """A compositor killed, or stopped before it handed its displays over, has no time to
        remove the lock files and sockets of its X displays, and mutter, asked to end,
        sometimes leaves them too: they are removed for it."""
        for number, lock in self._x_locks().items():
            for path in (f"{X11_SOCKETS}/X{number}", lock):
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass

    def check_nothing_left(self):
        super().check_nothing_left()
        left = list(self._x_locks().values())
        left += [self.runtime] if os.path.exists(self.runtime) else []
        left += [str(pid) for pid in self._processes()]
        check(not left, f"the compositor left {', '.join(left)}")

    # The window manager's side, which Xvfb alone does not have.

    def parent(self, window):
        """The window's parent, or None while it is the root window's child (or is gone)."""
        tree = self.run("xwininfo", "-children", "-id", window).stdout
        ids = dict(re.findall(r"(Root|Parent) window id: (0x[0-9a-f]+)", tree))
        return ids["Parent"] if len(ids) == 2 and ids["Parent"] != ids["Root"] else None

    def placed(self, windows):
        """The programs' windows that mutter has put in their frames: each is unmapped for a
        moment as it goes in, and mutter since 44 draws the frames in a client of its own,
        which names each one as the window inside and marks it as a frame."""
        return [window for window in windows
                if "_MUTTER_FRAME_FOR(WINDOW)" not in
                self.run("xprop", "-id", window, "_MUTTER_FRAME_FOR").stdout
                and self.parent(window) is not None]

    def frame(self, window):
        """The frame mutter put the window in, and the visible borders it adds around it
        (left, right, top, bottom), as mutter states them."""
        extents = self.run("xprop", "-id", window, "-notype", "_NET_FRAME_EXTENTS").stdout
        borders = re.fullmatch(r"_NET_FRAME_EXTENTS = (\d+), (\d+), (\d+), (\d+)\s*", extents)
        check(borders is not None, f"mutter states no frame extents: {extents.strip()!r}")
        frame = self.parent(window)
        check(frame is not None, f"mutter has put window {window} in no frame")
        return frame, tuple(int(b) for b in borders.groups())

    def ask_to_close(self, window):
        """What the close button does: mutter is asked to close the window (EWMH's
        _NET_CLOSE_WINDOW, as a task bar asks it) and asks the window in turn. The button itself
        cannot be clicked from here: XTEST's clicks stay inside Xwayland, and mutter takes its
        frames' input from its own devices."""
        self.run("wmctrl", "-i", "-c", window)

    def root_windows(self, name):
        """The windows that mutter lists in the root window's property NAME (EWMH's)."""
        listed = self.run("xprop", "-root", "-notype", name).stdout
        return [int(window, 16) for window in re.findall(r"0x[0-9a-f]+", listed)]

    def window_manager_checks(self, program):
        """The compositor manages the window (it lists it as a client, framed, and gives it the
        keyboard), and its close button does what Allegro does by default there: nothing."""
        clients = self.root_windows("_NET_CLIENT_LIST")
        check(int(program.window) in clients,
              f"mutter does not list the window among its clients {clients}")
        active = self.root_windows("_NET_ACTIVE_WINDOW")
        check(active == [int(program.window)],
              f"mutter has given the keyboard to {active}, not to the window")
        frame, borders = self.frame(program.window)
        print(f"ok: mutter manages the window, framed ({frame}, borders {borders}), and gives "
              "it the keyboard")

        # The request must close a window that asks for it, or it proves nothing.
        control = subprocess.Popen(["xmessage", "-name", "close-control", "-center", "control"],
                                   env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            def control_window():
                found = self.run("xdotool", "search", "--onlyvisible", "--classname",
                                 "^close-control$")
                return found.stdout.split()[0] if found.returncode == 0 and found.stdout else None
            self.ask_to_close(poll("the control window", control_window, START_SECONDS))
            try:
                control.wait(END_SECONDS)
            except subprocess.TimeoutExpired:
                raise Failure("mutter, asked to close xmessage's window, did not close it") \
                    from None
        finally:
            if control.poll() is None:
                control.kill()
                control.wait()

        before = program.shot("before-close-button")
        self.ask_to_close(program.window)
        # Longer than mutter waits for an answer to a ping before it offers to force a quit:
        # the program offers no pings, so no such offer may come.
        time.sleep(PING_SECONDS + 1)
        program.check_running()
        check(program.shot("after-close-button").rgb == before.rgb,
              "the close button changed the picture")
        clients = self.root_windows("_NET_CLIENT_LIST")
        check(clients == [int(program.window)],
              f"after the close button, mutter's clients are {clients}, not the window alone")
        # Its offer would be a dialog of zenity's, a Wayland client: no such program started
        # (but Xwayland, the hand-over's sleep and, since mutter 44, the client that draws its
        # frames, whose name the kernel cuts to 15 characters).
        started = sorted(name for _, name, parent, _ in processes()
                         if parent == self.compositor_pid
                         and name not in ("Xwayland", "sleep", "mutter-x11-frames"[:15]))
        check(not started, f"after the close button, mutter started {started}")
        self.xdotool("mousemove", "--window", program.window, str(WIDTH // 2), str(HEIGHT // 2))
        self.xdotool("windowactivate", "--sync", program.window, timeout=COMMAND_SECONDS)
        print("ok: asked to close the window, as by its close button, mutter closes xmessage's "
              f"but the program runs on, its picture unchanged, and {PING_SECONDS + 1} s later "
              "mutter has shown nothing else")
