#!/usr/bin/python3
"""Puts copies of files into a folder that must be missing or empty, touching nothing else.

Usage: place.py STOP [--new] DIR SHOWN FILE...
  STOP   a file that the caller made, and removes when a request to stop comes: one that came
         before this took requests itself (it starts with them ignored) is known so
  DIR    an absolute path: made if missing (with the missing folders above it); with --new it
         must be missing
  SHOWN  how DIR is named to the user, in the one line (on stderr) that says why nothing was
         placed
Each FILE is copied into DIR under its own name, created there and written through one open
(O_EXCL, no link followed), so that nothing that appears in DIR meanwhile is replaced or
written through. Requests to stop (SIGINT, SIGTERM, SIGHUP) wait until the file in hand is
whole; then, as after any failure, every file and folder this made goes (each only while its
name still holds what this made) and it ends with 128 + n, or 1 and the line.
"""
import errno
import os
import signal
import sys

requested = 0


def take(number, frame):
    global requested
    requested = requested or number


class Refused(Exception):
    pass


def main():
    global requested
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, take)
    stop, arguments = sys.argv[1], sys.argv[2:]
    if not os.path.lexists(stop):
        requested = requested or signal.SIGTERM  # which one, the caller knows
    new = arguments[:1] == ["--new"]
    if new:
        arguments = arguments[1:]
    folder, shown, files = arguments[0], arguments[1], arguments[2:]
    # What this made, each held open until the end, so that its inode cannot pass to a file
    # that another program makes under its name meanwhile.
    made_folders = []  # (parent's descriptor, name, (device, inode)), the highest first
    made_files = []    # (name, (device, inode), descriptor)
    target = None
    try:
        target = open_folder(folder, shown, new, made_folders)
        for path in files:
            if requested:
                break
            copy(path, target, os.path.basename(path), shown, made_files)
        if requested:
            raise Refused(None)
        # Each name still the file made there, not one that took its place meanwhile.
        for name, made, _ in made_files:
            try:
                now = identity(os.stat(name, dir_fd=target, follow_symlinks=False))
            except OSError:
                now = None
            if now != made:
                raise Refused(f"{shown}/{name} changed meanwhile: it is left as it is")
        for name, _, descriptor in made_files:
            try:
                os.close(descriptor)
            except OSError as failure:
                raise Refused(f"writing into {shown} failed ({os.strerror(failure.errno)})")
        return 0
    except Refused as why:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # a second request waits for this too
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        signal.signal(signal.SIGHUP, signal.SIG_IGN)
        for name, made, _ in reversed(made_files):
            remove_if_made(target, name, made, os.unlink)
        for parent, name, made in reversed(made_folders):
            if not remove_if_made(parent, name, made, os.rmdir):
                break
        if requested:
            return 128 + requested
        print(why.args[0], file=sys.stderr)
        return 1


def open_folder(folder, shown, new, made_folders):
    """The descriptor of the folder, once it is missing and made, or there and empty."""
    parts = [part for part in folder.split("/") if part]
    parent = os.open("/", os.O_RDONLY | os.O_DIRECTORY)
    for depth, part in enumerate(parts):
        if requested:
            raise Refused(None)
        last = depth == len(parts) - 1
        try:
            os.mkdir(part, dir_fd=parent)
        except FileExistsError:
            if made_folders:  # one made just now cannot hold another that already was
                raise Refused(f"{shown} cannot be made") from None
            try:
                below = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=parent)
            except OSError:
                raise Refused(f"{shown} is not a folder: name a missing or empty folder"
                              if last else f"{shown} cannot be made") from None
            if last and (new or os.listdir(below)):
                raise Refused(f"{shown} is there already: name a missing folder" if new else
                              f"{shown} is not empty: empty it yourself, or name another "
                              "folder")
            parent = below
            continue
        except OSError as failure:
            raise Refused(f"{shown} cannot be made ({os.strerror(failure.errno)})") from None
        try:
            below = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=parent)
        except OSError:
            raise Refused(f"{shown} cannot be made") from None
        made_folders.append((parent, part, identity(os.fstat(below))))
        parent = below
    if not parts:  # the root, which no release goes into
        raise Refused(f"{shown} cannot be made")
    return parent


def copy(path, target, name, shown, made_files):
    try:
        made = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666,
                       dir_fd=target)
    except OSError as failure:
        if failure.errno in (errno.EEXIST, errno.ELOOP):
            raise Refused(f"{shown}/{name} appeared meanwhile: it is left as it was") from None
        raise Refused(f"writing into {shown} failed ({os.strerror(failure.errno)})") from None
    made_files.append((name, identity(os.fstat(made)), made))
    try:
        with open(path, "rb") as source:
            while block := source.read(1 << 20):
                while block:
                    block = block[os.write(made, block):]
    except OSError as failure:  # the file made, not whole, goes with the rest
        raise Refused(f"writing into {shown} failed ({os.strerror(failure.errno)})") from None


def identity(status):
    return status.st_dev, status.st_ino


def remove_if_made(parent, name, made, remove):
    """Removes NAME in the folder PARENT if it is still what this made; whether it did."""
    try:
        if identity(os.stat(name, dir_fd=parent, follow_symlinks=False)) != made:
            return False
        remove(name, dir_fd=parent)
        return True
    except OSError:
        return False


if __name__ == "__main__":
    sys.exit(main())
