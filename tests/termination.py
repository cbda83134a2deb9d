#!/usr/bin/env python3
"""forest-fire ended from outside, as a desktop may end it: a termination signal at any moment
from its first instant, whether the X server answers or has stopped answering (frozen), the X
server going away (while the program waits on it or writes to it), its window destroyed by
another program, SIGKILL, and two causes at once. Each case runs ROUNDS times (more where a
race needs more), each in a fresh Xvfb, because a crash on the way out depends on what the
program happens to be doing; each round passes only when the program ends within a few seconds
with the status expected and nothing else on stderr, and leaves no shared memory behind and
nothing running. A request that the program can act on must also have shut Allegro down, which
its window shows.

Usage: termination.py PATH/TO/forest-fire CASE [ARTIFACT_DIR] [--wayland] [--preload=LIBRARY]
CASE is one of the keys of CASES below. With --wayland each round runs on a fresh Wayland
desktop (wayland_desktop.py) in place of an Xvfb; the compositor-* cases need it. --preload
names the library that sigkill-before-the-segment-is-attached loads into the program.
"""
import ctypes
import ctypes.util
import os
import random
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from end_to_end import IPC_RMID, START_SECONDS, Desktop, Program, poll
from picture_judge import Failure
from wayland_desktop import processes

ROUNDS = 10
END_SECONDS = 5
# Requests sent during start-up are spread over this much more than the time the window takes
# to appear, so that the last rounds fall on the first passes of the loop.
START_UP_MARGIN = 1.25
PR_SET_CHILD_SUBREAPER = 36
ORPHAN_SECONDS = 5  # for what a program left running as it ended to end in its turn


def adopt_orphans():
    """What a program started and left running as it ended (its watcher, which removes what a
    SIGKILL could leave) comes to this process rather than to the machine's init, to be waited
    for and judged."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def children():
    """This process's children, as (pid, name), zombies included."""
    return [(pid, name) for pid, name, parent, _ in processes() if parent == os.getpid()]


def wait_for_orphans():
    """Once every process the test started itself has ended and been waited for, waits for
    what they left to end too; what is still running after ORPHAN_SECONDS is killed, and
    returned as (pid, name)."""
    deadline = time.monotonic() + ORPHAN_SECONDS
    while True:
        running = []
        for pid, name in children():
            try:
                ended, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                continue  # waited for meanwhile
            if not ended:
                running.append((pid, name))
        if not running or time.monotonic() > deadline:
            break
        time.sleep(0.01)
    for pid, _ in running:
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass
    return running


def check_nothing_left(desktop):
    """Call once the programs and the X server have ended: nothing a program started still
    runs, and nothing is left of what it shared."""
    running = wait_for_orphans()
    if running:
        raise Failure(f"still running {ORPHAN_SECONDS} s after the program ended: " +
                      ", ".join(f"{name} (pid {pid})" for pid, name in running))
    desktop.check_nothing_left()


def burning(program):
    """Holds Enter, so that every pass makes a forest and draws its first generation."""
    program.key("keydown", "Return")
    time.sleep(0.3)


def ending(code):
    """A process's return code as a person reads it: Popen gives a signal as its negative."""
    return f"signal {signal.Signals(-code).name}" if code < 0 else f"status {code}"


def no_core_file():
    """SIGQUIT's default action dumps core: not into the test's folder."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def ignore_sigint():
    """As a shell script does for the programs it starts in the background."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)


EMULATOR_REPORT = re.compile(r"qemu: uncaught target signal (\d+) \([\w ]+\)( - core dumped)?")


def ended(program, statuses):
    """How the program ended, within END_SECONDS: its return code, its stderr (but for QEMU's
    own report of the signal that was to end it, of statuses) and how long after the call it
    ended."""
    sent = time.monotonic()
    code = poll(f"forest-fire to end within {END_SECONDS} s", program.process.poll, END_SECONDS,
                0.01)
    program.stderr.seek(0)
    stderr = program.stderr.read().decode().strip()
    # The program run under QEMU's user-mode emulation (the arm64 build): QEMU's own report of
    # the signal that was to end it is not the program's (of any other, it stays in the failure).
    def expected_report(line):
        report = EMULATOR_REPORT.fullmatch(line)
        return report and -int(report.group(1)) in statuses
    stderr = "\n".join(line for line in stderr.splitlines() if not expected_report(line)).strip()
    return code, stderr, f"{ending(code)} {time.monotonic() - sent:.2f} s later"


def ends_with(program, status, stderr_start=None):
    code, stderr, how = ended(program, (status,))
    if code != status:
        raise Failure(f"forest-fire ended by {how}, not {ending(status)}; stderr: {stderr!r}")
    if stderr_start is None and stderr:
        raise Failure(f"forest-fire ended by {how} as it should, but wrote {stderr!r}")
    if stderr_start is not None and (len(stderr.splitlines()) != 1
                                     or not stderr.startswith(stderr_start)):
        raise Failure(f"expected one line on stderr starting {stderr_start!r}, got {stderr!r}")
    return how


def ends_one_way(program, number, line):
    """Two causes at once: either the request's ending (by its signal, nothing on stderr) or
    the failure's (status 1 and that one line), but one of them alone."""
    code, stderr, how = ended(program, (-number,))
    if (code, stderr) not in ((-number, ""), (1, line)):
        raise Failure(f"forest-fire ended by {how} and wrote {stderr!r}: neither "
                      f"{ending(-number)} alone nor status 1 with {line!r} alone")
    return how


class XEvent(ctypes.Structure):
    """The fields that Xlib's XUnmapEvent and XDestroyWindowEvent share, padded to an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("pad", ctypes.c_long * 18)]


class ShutdownWatch:
    """Tells whether the program shut Allegro down before it ended, from the X server. Allegro's
    shutdown unmaps the window it draws into (a child of the one the desktop sees) before it
    destroys it; when a process ends without that shutdown, the X server destroys the window the
    desktop sees, and its child with it, which by the X protocol sends the child no unmap."""
    UNMAP_NOTIFY, STRUCTURE_NOTIFY_MASK = 18, 1 << 17

    def __init__(self, desktop, program):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        window, windows = ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)
        for name, arguments in (
                ("XSelectInput", [window, ctypes.c_long]), ("XSync", [ctypes.c_int]),
                ("XPending", []), ("XNextEvent", [ctypes.POINTER(XEvent)]), ("XCloseDisplay", []),
                ("XQueryTree", [window, windows, windows, ctypes.POINTER(windows),
                                ctypes.POINTER(ctypes.c_uint)])):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p, *arguments]
        self.xlib.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.xlib.XOpenDisplay(desktop.env["DISPLAY"].encode())
        if not self.display:
            raise Failure("cannot open the X display to watch the program's window")
        root, parent, children, count = window(), window(), windows(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.display, int(program.window), ctypes.byref(root),
                                    ctypes.byref(parent), ctypes.byref(children),
                                    ctypes.byref(count)):
            raise Failure("cannot list the windows inside the program's window")
        if count.value != 1:
            raise Failure(f"the program's window holds {count.value} windows, not 1")
        self.child = children[0]
        self.xlib.XFree(children)
        self.xlib.XSelectInput(self.display, self.child, self.STRUCTURE_NOTIFY_MASK)
        self.xlib.XSync(self.display, 0)  # watching from here on

    def check_shut_down(self, how):
        """Call once the program has ended. Its shutdown waits for the X server to have done
        everything it asked before the process ends, so the unmap is here by now if it was."""
        self.xlib.XSync(self.display, 0)
        unmapped = False
        event = XEvent()
        while self.xlib.XPending(self.display) > 0:
            self.xlib.XNextEvent(self.display, ctypes.byref(event))
            unmapped |= event.type == self.UNMAP_NOTIFY and event.window == self.child
        self.close()
        if not unmapped:
            raise Failure(f"forest-fire ended by {how} without shutting Allegro down: the X "
                          "server, not Allegro, destroyed the window it draws into")

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


def by_signal(number):
    def case(desktop, binary, moment, round):
        program = Program(desktop, binary, preexec_fn=no_core_file)
        watch = None
        try:
            burning(program)
            watch = ShutdownWatch(desktop, program)
            program.process.send_signal(number)
            how = ends_with(program, -number)
            watch.check_shut_down(how)
            return how
        finally:
            if watch:
                watch.close()
            desktop.run("xdotool", "keyup", "Return")
            program.kill()
    return case


def sigkill_while_burning(desktop, binary, moment, round):
    """Nothing can stop SIGKILL, nor a crash: what the program shares with the X server must not
    outlive it even then."""
    program = Program(desktop, binary)
    try:
        burning(program)
        program.process.kill()
        return ends_with(program, -signal.SIGKILL)
    finally:
        program.kill()


def sigkill_during_start_up(desktop, binary, moment, round):
    program = Starting(desktop, binary)
    try:
        time.sleep(moment)
        program.process.kill()
        return f"{ends_with(program, -signal.SIGKILL)} ({moment * 1000:.0f} ms after the start)"
    finally:
        program.kill()


def unattached_segment(pid):
    """A shared-memory segment that the process made and nobody holds yet, or None."""
    with open("/proc/sysvipc/shm") as table:
        header = table.readline().split()
        rows = [dict(zip(header, line.split())) for line in table]
    return next((int(row["shmid"]) for row in rows
                 if int(row["cpid"]) == pid and int(row["nattch"]) == 0), None)


# When SIGKILL comes, after the segment is seen made: well inside the moment that the preloaded
# library gives (500 ms), however late this process looks.
KILL_MOMENTS = (0, 0.25)


def sigkill_before_the_segment_is_attached(desktop, binary, moment, round):
    """SIGKILL once the picture's segment is made and before the program has attached it and
    marked it for removal (a moment that --preload makes long): the segment must go all the
    same, once the program has ended. In three rounds of four, the program starts with its
    stdin, stdout or stderr closed, which gives those numbers to the next files it opens."""
    if not PRELOAD:
        raise Failure("this case needs --preload with the library that slows shmget()")
    closed = (None, 0, 1, 2)[round % 4]
    program = Starting(desktop, binary, env=dict(
        desktop.env, LD_PRELOAD=PRELOAD,
        ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"),
        preexec_fn=None if closed is None else lambda: os.close(closed))
    try:
        segment = poll("the program to make its picture's segment",
                       lambda: unattached_segment(program.process.pid), START_SECONDS, 0.001)
        moment = random.uniform(*KILL_MOMENTS)
        time.sleep(moment)
        program.process.kill()
        started = "" if closed is None else f", started with descriptor {closed} closed"
        return (f"{ends_with(program, -signal.SIGKILL)} ({moment * 1000:.0f} ms after segment "
                f"{segment} was made{started})")
    finally:
        program.kill()


def x_server_stops_during_start_up(desktop, binary, moment, round):
    """Before the window is open the program says it cannot start; after, that it lost the X
    server: one line and status 1 either way, and never a hang or a crash."""
    program = Starting(desktop, binary)
    try:
        time.sleep(moment)
        desktop.close()
        return f"{ends_with(program, 1, 'forest-fire: ')} ({moment * 1000:.0f} ms after the start)"
    finally:
        program.kill()


# An X server that stopped answering (frozen, as a dead ssh -X link or a locked-up server
# looks): each request in turn, so that every one is tried in each case.
FROZEN_REQUESTS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


def thawed(desktop, program):
    """After a frozen X server's round: the program ended or killed, the server running again
    to see its client gone and let go of what it shared."""
    program.kill()
    desktop.xvfb.send_signal(signal.SIGCONT)


def x_server_frozen(when):
    """The X server frozen before the program starts, during its start-up (moment after it) or
    while a fire is drawn; then one of the requests."""
    def case(desktop, binary, moment, round):
        number = FROZEN_REQUESTS[round % len(FROZEN_REQUESTS)]
        if when == "before start":
            desktop.xvfb.send_signal(signal.SIGSTOP)
        program = (Program if when == "while burning" else Starting)(desktop, binary)
        try:
            if when == "while burning":
                burning(program)
            else:
                time.sleep(moment)
            if when != "before start":
                desktop.xvfb.send_signal(signal.SIGSTOP)
                time.sleep(0.2)
            program.process.send_signal(number)
            moment_text = "" if when == "while burning" else f", {moment * 1000:.0f} ms after start"
            return f"{ends_with(program, -number)} (server frozen {when}{moment_text})"
        finally:
            thawed(desktop, program)
    return case


class Starting:
    """forest-fire just started, with no window yet, for a request sent during its start-up.
    env, if given, is the program's in place of the desktop's."""

    def __init__(self, desktop, binary, env=None, preexec_fn=None, stderr=None):
        self.stderr = tempfile.TemporaryFile()
        self.process = subprocess.Popen([binary], env=env or desktop.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=stderr or self.stderr, preexec_fn=preexec_fn)
        desktop.pids.add(self.process.pid)

    kill = Program.kill


def start_up_span(artifacts, binary):
    """How long after its start the program's window appears on this machine, measured once,
    times the margin: the span over which the start-up cases send their requests."""
    desktop = Desktop(artifacts)
    program = Starting(desktop, binary)
    try:
        started = time.monotonic()

        def mapped():
            found = desktop.run("xdotool", "search", "--onlyvisible", "--name", "^forest-fire$")
            return time.monotonic() - started if found.returncode == 0 and found.stdout else None

        seconds = poll("the forest-fire window to be mapped", mapped, START_SECONDS, 0.005)
        program.process.terminate()
        ends_with(program, -signal.SIGTERM)
    finally:
        program.kill()
        desktop.close()
    check_nothing_left(desktop)
    print(f"the window appears {seconds * 1000:.0f} ms after the start: requests sent from 0 to "
          f"{seconds * START_UP_MARGIN * 1000:.0f} ms")
    return seconds * START_UP_MARGIN


def sigterm_during_start_up(desktop, binary, moment, round):
    program = Starting(desktop, binary)
    try:
        time.sleep(moment)
        program.process.send_signal(signal.SIGTERM)
        return f"{ends_with(program, -signal.SIGTERM)} ({moment * 1000:.0f} ms after the start)"
    finally:
        program.kill()


def sigint_ignored_during_start_up(desktop, binary, moment, round):
    def request(process):
        time.sleep(moment)
        process.send_signal(signal.SIGINT)

    program = Program(desktop, binary, preexec_fn=ignore_sigint, started=request)
    try:
        time.sleep(0.2)
        program.check_running()
        program.escape()
        return (f"{ends_with(program, 0)}, after SIGINT {moment * 1000:.0f} ms after the start "
                "and Esc")
    finally:
        program.kill()


def x_server_stops(desktop, binary, moment, round):
    program = Program(desktop, binary)
    try:
        burning(program)
        desktop.close()
        return ends_with(program, 1, "forest-fire: lost the connection to the X server")
    finally:
        program.kill()


class Relay:
    """Relays every connection to the desktop's X server from a display of its own (an abstract
    socket, which leaves no file), until told to stop taking what one connection sends. Its next
    request then cannot be written (EPIPE), as when the X server has gone; what it sent before
    is still relayed and answered, so that nothing else tells its client of the loss."""

    def __init__(self, desktop):
        self.server = "/tmp/.X11-unix/X" + desktop.env["DISPLAY"].lstrip(":")
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        for number in range(600, 1000):  # well above the displays that Xvfb picks
            try:
                self.listener.bind(f"\0/tmp/.X11-unix/X{number}")
                break
            except OSError:
                continue
        else:
            raise Failure("no free display number for the relay")
        self.listener.listen()
        self.display = f":{number}"
        self.connections = []  # (client side, server side, client's pid), as they came
        self.cut = []
        self.threads = [threading.Thread(target=self.accept)]
        self.threads[0].start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return  # closed
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                server.connect(self.server)
            except OSError:
                client.close()
                server.close()
                continue
            pid = struct.unpack("3i", client.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                        struct.calcsize("3i")))[0]
            self.connections.append((client, server, pid))
            for pair in ((client, server), (server, client)):
                thread = threading.Thread(target=self.pump, args=pair)
                thread.start()
                self.threads.append(thread)

    def pump(self, source, destination):
        try:
            while data := source.recv(65536):
                destination.sendall(data)
            if source not in self.cut:  # a client that left, or the server: pass it on
                destination.shutdown(socket.SHUT_WR)
        except OSError:
            pass  # closed

    def connections_of(self, pid):
        return [client for client, _, peer in self.connections if peer == pid]

    def stop_reading(self, client):
        self.cut.append(client)
        client.shutdown(socket.SHUT_RD)

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.threads[0].join()
        for client, server, _ in self.connections:
            for side in (client, server):
                try:
                    side.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass  # the other end went first
        for thread in self.threads[1:]:
            thread.join()
        for client, server, _ in self.connections:
            client.close()
            server.close()


def connection_broken_on_write(desktop, binary, moment, round):
    """The X server gone just as the program writes to it, rather than while it waits for an
    answer: as when a Wayland compositor ends, destroying the window's frame before it stops
    the server. Here the program's watch over its window (the connection it opens last, which
    only its main thread writes to) stops being read, and the window is destroyed; the main
    thread, told so, writes there to make sure the server still answers. The line and status 1
    of a lost X server, never SIGPIPE."""
    relay = Relay(desktop)
    program = None
    try:
        program = Program(desktop, binary, env=dict(desktop.env, DISPLAY=relay.display))
        # The window can be seen before the relay has taken the second connection, on a
        # loaded machine or under QEMU.
        def both():
            connections = relay.connections_of(program.process.pid)
            return connections if len(connections) >= 2 else None
        connections = poll("the program's own connection to the X server and its watch over "
                           "the window", both, START_SECONDS)
        # Nor has the watch always begun then: cut before it has, the program's second
        # connection fails to open, which is another ending. Its client alone asks for the
        # window's SubstructureNotify.
        def watching():
            events = desktop.run("xwininfo", "-events", "-id", program.window).stdout
            return True if "SubstructureNotify" in events else None
        poll("the program's watch over the window to begin", watching, START_SECONDS)
        relay.stop_reading(connections[-1])
        desktop.xdotool("windowclose", program.window)
        return ends_with(program, 1, "forest-fire: lost the connection to the X server "
                         + relay.display)
    finally:
        if program:
            program.kill()
        relay.close()


def compositor_ends(number):
    """The Wayland compositor ended by a signal (the session's end, or a crash): Xwayland goes
    with it, and the program has lost its X server. Just before, the window may have gone with
    the frame that the compositor, as window manager, had put it in: either line, but one."""
    def case(desktop, binary, moment, round):
        program = Program(desktop, binary)
        try:
            burning(program)
            desktop.stop_compositor(number)
            how = ends_with(program, 1, ("forest-fire: lost the connection to the X server",
                                         "forest-fire: the window was destroyed by another "
                                         "program"))
            program.stderr.seek(0)
            return f"{how}: {program.stderr.read().decode().strip()!r}"
        finally:
            program.kill()
    return case


class CreateWindowEvent(ctypes.Structure):
    """Xlib's XCreateWindowEvent, padded to an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("parent", ctypes.c_ulong),
                ("window", ctypes.c_ulong), ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("override_redirect", ctypes.c_int), ("pad", ctypes.c_long * 18)]


X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# Kept for as long as Xlib may call it.
ignore_x_errors = X_ERROR_HANDLER(lambda display, error: 0)


def errors_ignored(xlib):
    """A window that the test destroys may be gone already, with the program that ended first:
    Xlib's own handler would end this process for it, and leave its X server running."""
    xlib.XSetErrorHandler.argtypes = [X_ERROR_HANDLER]
    xlib.XSetErrorHandler(ignore_x_errors)


class RootClient:
    """An X client of the test's own that hears, on the root window, the events of MASK (the
    windows made there, or the requests to map them), and may destroy a window."""

    def __init__(self, desktop, mask, what):
        self.xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.xlib.XOpenDisplay.restype = ctypes.c_void_p
        self.xlib.XDefaultRootWindow.restype = ctypes.c_ulong
        for name, arguments in (
                ("XDefaultRootWindow", []), ("XSelectInput", [ctypes.c_ulong, ctypes.c_long]),
                ("XSync", [ctypes.c_int]), ("XPending", []),
                ("XNextEvent", [ctypes.POINTER(XEvent)]), ("XDestroyWindow", [ctypes.c_ulong]),
                ("XCloseDisplay", [])):
            getattr(self.xlib, name).argtypes = [ctypes.c_void_p, *arguments]
        self.display = self.xlib.XOpenDisplay(desktop.env["DISPLAY"].encode())
        if not self.display:
            raise Failure(f"cannot open the X display to {what}")
        errors_ignored(self.xlib)
        self.xlib.XSelectInput(self.display, self.xlib.XDefaultRootWindow(self.display), mask)
        self.xlib.XSync(self.display, 0)

    def destroy(self, window):
        self.xlib.XDestroyWindow(self.display, window)
        self.xlib.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


class CreationWatch(RootClient):
    """Another X client that sees the program's window made (the first window made on the
    root window as Allegro makes its own: managed, at the corner, 320 x 200 until it is sized;
    a window manager, mutter, makes windows of its own there too), so as to destroy it while the
    program is still starting."""
    CREATE_NOTIFY, SUBSTRUCTURE_NOTIFY_MASK = 16, 1 << 19
    ALLEGRO_WINDOW = (0, 0, 320, 200, 0)  # x, y, width, height, override_redirect

    def __init__(self, desktop):
        super().__init__(desktop, self.SUBSTRUCTURE_NOTIFY_MASK, "watch for the program's window")

    def made(self):
        """The first window made on the root window as Allegro makes its own since the watch
        began, or None yet."""
        event = CreateWindowEvent()
        while self.xlib.XPending(self.display) > 0:
            self.xlib.XNextEvent(self.display, ctypes.cast(ctypes.byref(event),
                                                           ctypes.POINTER(XEvent)))
            if event.type == self.CREATE_NOTIFY and (
                    event.x, event.y, event.width, event.height,
                    event.override_redirect) == self.ALLEGRO_WINDOW:
                return event.window
        return None



def window_destroyed_during_start_up(desktop, binary, moment, round):
    """The window destroyed by another program as soon as it is made, or later in the start-up,
    or just after it: Allegro's start-up cannot go on, nor wait for the window to be shown."""
    watch = CreationWatch(desktop)
    program = Starting(desktop, binary)
    try:
        window = poll("the program's window to be made", watch.made, START_SECONDS, 0.001)
        time.sleep(moment)
        watch.destroy(window)
        how = ends_with(program, 1, "forest-fire: the window was destroyed by another program")
        return f"{how} ({moment * 1000:.0f} ms after the window was made)"
    finally:
        watch.close()
        program.kill()


def window_destroyed(desktop, binary, moment, round):
    program = Program(desktop, binary)
    try:
        desktop.xdotool("windowclose", program.window)
        return ends_with(program, 1, "forest-fire: the window was destroyed by another program")
    finally:
        program.kill()


WINDOW_LINE = "forest-fire: the window was destroyed by another program"
class StandInManager(RootClient):
    """A window manager's part that matters here, as an X client that takes the root window's
    SubstructureRedirect: a client's request to map a window comes to it, and the window is
    shown only if it maps it. This one never does: it destroys the window instead, once asked,
    as another program may do between a request and a real manager's map."""
    MAP_REQUEST = 20
    SUBSTRUCTURE_REDIRECT_MASK = 1 << 20

    def __init__(self, desktop):
        # On a fresh Xvfb no other client holds it (if one did, no request would come here, and
        # the case would fail waiting for one).
        super().__init__(desktop, self.SUBSTRUCTURE_REDIRECT_MASK, "manage its windows")

    def asked_to_map(self):
        """The first window whose map request has come, or None yet. (In XMapRequestEvent the
        parent stands where XEvent's event is.)"""
        event = XEvent()
        while self.xlib.XPending(self.display) > 0:
            self.xlib.XNextEvent(self.display, ctypes.byref(event))
            if event.type == self.MAP_REQUEST:
                return event.window
        return None


def window_destroyed_before_it_is_mapped(desktop, binary, moment, round):
    """Under a window manager the program asks for its window to be shown, and the manager
    shows it; destroyed in between, the window is never shown, and no request of the program's
    fails. It must still end, as after any other destruction of its window."""
    manager = StandInManager(desktop)
    program = Starting(desktop, binary)
    try:
        window = poll("the program's request to map its window", manager.asked_to_map,
                      START_SECONDS, 0.001)
        time.sleep(moment)
        manager.destroy(window)
        how = ends_with(program, 1, WINDOW_LINE)
        return f"{how} ({moment * 1000:.0f} ms after the request to map the window)"
    finally:
        manager.close()
        program.kill()


# The requests that a desktop or a terminal sends, in turn from round to round.
REQUESTS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# A request sent from this long before the window is destroyed to this long after: the program
# looks at its window ten times a second and then shuts Allegro down, so a request that comes
# up to 150 ms after the window went can still meet that ending under way.
REQUEST_OFFSETS = (-0.05, 0.15)

def picture_let_go(pid):
    """Whether the process has let go of the picture it shares with the X server, as Allegro's
    shutdown does early on: neither still holds its segment."""
    with open("/proc/sysvipc/shm") as table:
        header = table.readline().split()
        rows = [dict(zip(header, line.split())) for line in table]
    return all(int(row["nattch"]) < 2 for row in rows if int(row["cpid"]) == pid) or None


def window_destroyed_with_a_request(desktop, binary, moment, round):
    """Two causes so close that either ending is right, but only one: a termination request
    and the window destroyed by another program, at a random offset from each other in one
    round, in the next as soon as the ending that the destruction brings is under way (the
    program has let go of its picture)."""
    number = REQUESTS[round % len(REQUESTS)]
    offset = random.uniform(*REQUEST_OFFSETS) if round % 2 else None
    program = Program(desktop, binary)
    other = None
    try:
        other = CreationWatch(desktop)
        errors_ignored(other.xlib)  # the request may end the program, and its window, first
        if offset is None:
            other.destroy(int(program.window))
            poll("the program to let go of its picture",
                 lambda: picture_let_go(program.process.pid), END_SECONDS, 0.001)
            program.process.send_signal(number)
            when = "as the ending began"
        elif offset < 0:
            program.process.send_signal(number)
            time.sleep(-offset)
            other.destroy(int(program.window))
            when = f"{offset * 1000:+.0f} ms from the window's destruction"
        else:
            other.destroy(int(program.window))
            time.sleep(offset)
            program.process.send_signal(number)
            when = f"{offset * 1000:+.0f} ms from the window's destruction"
        how = ends_one_way(program, number, WINDOW_LINE)
        return f"{how} ({signal.Signals(number).name} {when})"
    finally:
        if other:
            other.close()
        program.kill()


# A request and then the X server stopped: each in turn frozen first, so that the program
# certainly has the request before its connection drops, or answering, with the server stopped
# this long after the request, while the program is still ending.
STOP_OFFSETS = {"frozen": (0.1, 0.5), "answering": (0.01, 0.04)}


def sigterm_then_x_server_stops(desktop, binary, moment, round):
    """The request came first: the program ends by it, not with the lost server's line."""
    state = list(STOP_OFFSETS)[round % len(STOP_OFFSETS)]
    offset = random.uniform(*STOP_OFFSETS[state])
    program = Program(desktop, binary)
    try:
        burning(program)
        if state == "frozen":
            desktop.xvfb.send_signal(signal.SIGSTOP)
            time.sleep(0.2)
        program.process.send_signal(signal.SIGTERM)
        time.sleep(offset)
        desktop.xvfb.terminate()
        desktop.xvfb.send_signal(signal.SIGCONT)
        how = ends_with(program, -signal.SIGTERM)
        return f"{how} (X server {state}, stopped {offset * 1000:.0f} ms after SIGTERM)"
    finally:
        desktop.xvfb.send_signal(signal.SIGCONT)
        program.kill()


def sigint_ignored(desktop, binary, moment, round):
    """A program started in the background by a shell script has SIGINT ignored: it stays so."""
    program = Program(desktop, binary, preexec_fn=ignore_sigint)
    try:
        burning(program)
        program.process.send_signal(signal.SIGINT)
        time.sleep(0.5)
        program.key("keyup", "Return")
        program.check_running()
        before = program.shot("after-ignored-sigint")
        program.presses_until("Return", "new forest after the ignored SIGINT",
                              lambda: program.shot("new-forest").rgb != before.rgb)
        program.escape()
        return ends_with(program, 0)
    finally:
        program.kill()


def sigterm_while_the_failure_is_written(desktop, binary, moment, round):
    """A start-up failure, whose line the program cannot write (its stderr a pipe that takes
    no more), then a termination request: the failure came first and decides the ending, status
    1, and the request still ends the program within its 3 s."""
    reading, writing = os.pipe()
    try:
        os.set_blocking(writing, False)
        try:
            while True:
                os.write(writing, b"x" * 4096)
        except BlockingIOError:
            pass
        os.set_blocking(writing, True)
        without_display = {name: value for name, value in desktop.env.items()
                           if name != "DISPLAY"}
        program = Starting(desktop, binary, env=without_display, stderr=writing)
    finally:
        os.close(writing)
    try:
        def held_up():
            with open(f"/proc/{program.process.pid}/wchan") as wchan:
                return "pipe_write" in wchan.read() or None
        poll("the program to be held up writing its line", held_up, START_SECONDS, 0.01)
        program.process.send_signal(signal.SIGTERM)
        return ends_with(program, 1)
    finally:
        program.kill()
        os.close(reading)


def segment_of_an_earlier_process_with_the_same_id(desktop, binary, moment, round):
    """A segment left by an earlier process that had the program's process id (as ipcmk leaves
    one) is not the program's: however the program ends, it stays. The ids are made to meet in
    a PID namespace of the test's own, whose next id can be set."""
    user = [] if os.geteuid() == 0 else ["--user", "--map-root-user"]
    number = (signal.SIGTERM, signal.SIGKILL)[round % 2]
    made = tempfile.NamedTemporaryFile()
    # Process 2 makes the segment and ends; the program is then process 2 in its turn. The
    # namespace's first process outlives it a moment, for its watcher to end first.
    script = ('ipcmk -M 4096 >"$1" || exit; echo 1 >/proc/sys/kernel/ns_last_pid || exit; '
              '"$0" & wait; sleep 1')
    process = subprocess.Popen(["unshare", *user, "--pid", "--fork", "--mount-proc", "sh", "-c",
                                script, binary, made.name], env=desktop.env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        def program_pid():
            for pid, name, _, _ in processes():
                try:
                    with open(f"/proc/{pid}/status") as status:
                        inner = status.read().split("NSpid:")[1].split("\n")[0].split()
                except (OSError, IndexError):
                    continue
                if name == "forest-fire" and inner[1:] == ["2"]:
                    return pid
            return None
        pid = poll("the program, as process 2 of its namespace", program_pid, START_SECONDS)
        desktop.pids.add(pid)
        earlier = re.search(rb"id: *(\d+)", made.read())
        if not earlier:
            raise Failure("ipcmk made no segment before the program")
        earlier = int(earlier.group(1))
        time.sleep(moment)
        os.kill(pid, number)
        process.wait(END_SECONDS)
        with open("/proc/sysvipc/shm") as segments:
            stayed = any(line.split()[1] == str(earlier) for line in segments.readlines()[1:])
        if not stayed:
            raise Failure(f"segment {earlier}, an earlier process 2's, went with the program")
        ctypes.CDLL(None, use_errno=True).shmctl(earlier, IPC_RMID, None)
        return (f"{signal.Signals(number).name} {moment:.2f} s after the start; segment "
                f"{earlier}, an earlier process 2's, stayed")
    finally:
        process.kill()
        process.wait()
        made.close()

# Each case with whether it sends its request during start-up, and its number of rounds where
# a race needs more than ROUNDS to be seen.
CASES = {
    "sigterm-while-burning": (by_signal(signal.SIGTERM), False),
    "sigint-while-burning": (by_signal(signal.SIGINT), False),
    "sighup-while-burning": (by_signal(signal.SIGHUP), False),
    "sigquit-while-burning": (by_signal(signal.SIGQUIT), False),
    "sigterm-during-start-up": (sigterm_during_start_up, True),
    "sigint-ignored-by-parent-during-start-up": (sigint_ignored_during_start_up, True),
    "x-server-stops-while-burning": (x_server_stops, False),
    "connection-broken-on-write": (connection_broken_on_write, False),
    "window-destroyed-while-idle": (window_destroyed, False),
    "window-destroyed-during-start-up": (window_destroyed_during_start_up, True),
    "sigint-ignored-by-parent": (sigint_ignored, False),
    "sigkill-while-burning": (sigkill_while_burning, False),
    "sigkill-during-start-up": (sigkill_during_start_up, True),
    "x-server-stops-during-start-up": (x_server_stops_during_start_up, True),
    "x-server-frozen-before-start": (x_server_frozen("before start"), True),
    "x-server-frozen-during-start-up": (x_server_frozen("during start-up"), True),
    "x-server-frozen-while-burning": (x_server_frozen("while burning"), False),
    "compositor-ends-while-burning": (compositor_ends(signal.SIGTERM), False),
    "compositor-killed-while-burning": (compositor_ends(signal.SIGKILL), False),
    "window-destroyed-before-it-is-mapped": (window_destroyed_before_it_is_mapped, True),
    "window-destroyed-with-a-request": (window_destroyed_with_a_request, False, 30),
    "sigterm-then-x-server-stops": (sigterm_then_x_server_stops, False, 20),
    "sigkill-before-the-segment-is-attached": (sigkill_before_the_segment_is_attached, False),
    "sigterm-while-the-failure-is-written": (sigterm_while_the_failure_is_written, False),
    "segment-of-an-earlier-process-with-the-same-id":
        (segment_of_an_earlier_process_with_the_same_id, False),
}
# The library that --preload names, loaded into the program (by the case that needs it).
PRELOAD = None


def main():
    global PRELOAD
    arguments = [argument for argument in sys.argv[1:] if argument != "--wayland"]
    wayland = len(arguments) < len(sys.argv) - 1
    preloads = [argument for argument in arguments if argument.startswith("--preload=")]
    arguments = [argument for argument in arguments if argument not in preloads]
    if preloads:
        PRELOAD = os.path.abspath(preloads[-1][len("--preload="):])
    desktop_kind = Desktop
    if wayland:
        from wayland_desktop import WaylandDesktop
        desktop_kind = WaylandDesktop
    binary, (case, at_start_up, *more) = os.path.abspath(arguments[0]), CASES[arguments[1]]
    rounds = more[0] if more else ROUNDS
    artifacts = arguments[2] if len(arguments) > 2 else tempfile.mkdtemp(prefix="forest-fire-end-")
    os.makedirs(artifacts, exist_ok=True)
    adopt_orphans()
    started = time.monotonic()
    span = 0
    for round in range(1, rounds + 1):
        desktop = None
        try:
            if at_start_up and not span:
                span = start_up_span(artifacts, binary)
            # One moment in each tenth of the span, so that the rounds cover all of it.
            moment = span * (round - 1 + random.random()) / rounds
            desktop = desktop_kind(artifacts)
            how = case(desktop, binary, moment, round)
            desktop.close()
            check_nothing_left(desktop)
        except Exception as failure:  # any failure ends in one line that says what it was
            what = "" if isinstance(failure, Failure) else f"{type(failure).__name__}: "
            print(f"FAIL in round {round} of {rounds}: {what}{failure}")
            return 1
        finally:
            if desktop:
                desktop.close()
        print(f"round {round}: ended by {how}")
    print(f"PASS: {rounds} rounds of {arguments[1]} in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
