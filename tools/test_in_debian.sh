#!/usr/bin/env bash
# The whole test suite in a fresh Debian system of a given release, as a newcomer runs it:
#   tools/test_in_debian.sh debian-13|debian-12 [COMMAND...]    (./dev.sh test-in calls it)
# The system is a minimal chroot made by mmdebstrap, kept between runs in the user's cache
# folder (beside the Allegro cache) and brought up to date with apt at each run. It is made
# from the archives this machine's apt already uses, through the same proxy and with the same
# certificate authorities. The last commit, with the uncommitted changes to tracked files, is
# exported into it as a fresh repository, and COMMAND (by default ./dev.sh test) runs there as
# root. Everything runs in its own mount, PID and IPC namespaces: its mounts, processes and
# System V shared memory end with it, however the run ends, and a trap checks that nothing of
# it is left on the host.
#   tools/test_in_debian.sh RELEASE --package FILE.deb
#     installs the Debian package with apt in a throwaway copy of a minimal system of that
#     release (kept apart from the suite's, to which the suite adds its own packages) and runs
#     the installed program's checks there (tests/installed_package.sh). The package is not
#     ours to trust: the copy's files belong to the foreign range of users below, whose root
#     is root in the copy only, and the copy is the whole file system of what runs in it. An
#     arm64 package (on a PC) goes into an arm64 system of its own, whose programs run through
#     QEMU: only apt runs there, emulated, and the same checks run on this machine as nobody,
#     on the files installed in the system, with the installed program run through a static
#     qemu-aarch64 and the system's libraries
#   tools/test_in_debian.sh RELEASE --arm64-package OUTDIR [COMMIT]
#     cross-builds the Debian package for arm64 (tools/build_arm64_package.sh) in a system of
#     that release kept for it (Allegro's arm64 headers replace the amd64 ones, so never on this
#     machine), from COMMIT (by default the last commit with the uncommitted changes), and
#     copies the package and BUILDINFO-arm64 into OUTDIR, a build folder of the caller's
#   tools/test_in_debian.sh --check RELEASE   only says whether a run could start (root, name)
set -euo pipefail
self=$(realpath "$0")
# A request ends a run however it was started: a script's background job starts with SIGINT
# and SIGQUIT ignored, which a trap cannot undo, so the script starts again without.
if (( 0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status) & 0x6 )); then
    exec env --default-signal=INT,QUIT "$self" "$@"
fi
cd "$(dirname "$self")/.."

declare -A codenames=([debian-12]=bookworm [debian-13]=trixie)
# Root of a throwaway system is this machine's user 2147352576, and the system's other users
# follow it: the range that systemd sets aside for the files of other systems' images, which
# no user of this machine has (0x7FFE0000, 65,536 of them).
foreign=2147352576
# A new user namespace's first process: waits until its uid map is written, then runs COMMAND.
wait_for_map='until read -r _ </proc/self/uid_map; do sleep 0.02; done; exec "$@"'
# COMMAND... prefixed: run with a session keyring of its own, so that it cannot read the keys
# of the session that started the run (keyctl's KEYCTL_JOIN_SESSION_KEYRING, by its number).
own_keyring=(/usr/bin/python3 -c '
import ctypes, os, platform, sys
number = {"x86_64": 250, "aarch64": 219}.get(platform.machine())
if number is None or ctypes.CDLL(None, use_errno=True).syscall(number, 1, None) < 0:
    sys.exit("no session keyring of its own: not running what the package may change")
os.execvp(sys.argv[1], sys.argv[1:])')

# Only standard input, output and error go on to what the package may run: the run's lock, for
# one, would let it end the lock early.
close_others() {
    local fd
    for fd in /proc/$BASHPID/fd/*; do
        fd=${fd##*/}
        [ "$fd" -le 2 ] || eval "exec $fd>&-"
    done
}

# What the package's programs print, passed on to the caller's terminal in plain ASCII, with no
# control character but tab and newline (a terminal acts on 8-bit ones too): they never hold the
# terminal itself, which they could read or set.
relay() {
    LC_ALL=C tr -d '\000-\010\013-\037\177-\377'
}

# A relay started, its input open in the script as fd $relay_input (the caller closes it once
# the writer has it), its pid kept for the clean-up. Not with the run's lock.
relays=()
start_relay() {
    exec {relay_input}> >(relay 9>&-)
    relays+=("$!")
}
# Once their writers have ended: the relays' last lines written.
drain_relays() {
    [ ${#relays[@]} -eq 0 ] || wait "${relays[@]}" 2>/dev/null || true
    relays=()
}

# A mount point as /proc/self/mountinfo writes it, with space, tab, newline and backslash
# escaped, into $mount_point.
unescape() {
    mount_point=${1//\\040/ }
    mount_point=${mount_point//\\011/$'\t'}
    mount_point=${mount_point//\\012/$'\n'}
    mount_point=${mount_point//\\134/\\}
}

# A /dev of its own in FOLDER, with only the devices that programs open: not this machine's,
# where root could write and others reach its sockets.
own_dev() {
    local device
    mount -t tmpfs -o mode=755,nosuid dev "$1"
    for device in null zero full random urandom; do
        touch "$1/$device"
        mount --bind "/dev/$device" "$1/$device"
    done
    mkdir "$1/pts" "$1/shm"
    touch "$1/ptmx"
    ln -s /proc/self/fd "$1/fd"
    ln -s /proc/self/fd/0 "$1/stdin"
    ln -s /proc/self/fd/1 "$1/stdout"
    ln -s /proc/self/fd/2 "$1/stderr"
}

# The Architecture field of the Debian package $1, read from its control archive as a stream
# (dpkg-deb -f would unpack it into /tmp and open what it finds there: a FIFO would hold it),
# bounded in size and time, and only if it is an architecture's name.
package_architecture() {
    local fields
    [ -f "$1" ] || return 1
    # The control archive's first MB unpacked at most (dpkg-deb dies of the closed pipe), and
    # one Architecture in it.
    fields=$(timeout --foreground 20 dpkg-deb --ctrl-tarfile "$1" 2>/dev/null | head -c 1048576 |
             tar -xO ./control control 2>/dev/null | head -c 65536 |
             sed -n 's/^Architecture:[[:space:]]*//p') || true
    [[ $fields =~ ^[a-z0-9-]+$ ]] || return 1
    echo "$fields"
}

usage() {
    echo "usage: ./dev.sh test-in debian-12|debian-13 [COMMAND...|--package FILE.deb]" >&2
    echo "       tools/test_in_debian.sh debian-12|debian-13 --arm64-package OUTDIR [COMMIT]" >&2
    exit 2
}

check() {
    [ -n "${codenames[${1:-}]:-}" ] || usage
    if [ "$(id -u)" -ne 0 ]; then
        echo "./dev.sh test-in needs root (it makes a chroot and mounts file systems in it): run it as root or with sudo." >&2
        exit 1
    fi
}

# Inside the new namespaces, as their first process: the file systems the suite needs (its own
# /proc for its own processes, a fresh /dev/pts, /dev/shm and /tmp), then COMMAND in the
# chroot, with a newcomer's environment.
inside() {
    local root=$1
    shift
    if [ "$$" -ne 1 ] || [ -z "$machine_user_namespace" ]; then
        echo "--inside is for the first process of the run's own namespaces" >&2
        exit 2
    fi
    mount --make-rprivate /
    # The system's root a mount point of its own, as a machine's is: so that what runs in it
    # may make namespaces of its own in turn (the arm64 package's system, in the test command).
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    local own_user_namespace=""
    [ "$(readlink /proc/self/ns/user)" = "$machine_user_namespace" ] || own_user_namespace=yes
    if [ -z "$own_user_namespace" ]; then
        mount --bind /dev "$root/dev"
    else
        # In a user namespace of the run's (an arm64 system, a throwaway one).
        own_dev "$root/dev"
    fi
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    # In a user namespace of the run's, the system becomes the namespaces' whole file system,
    # this machine's is let go, and this process (PID 1, whose root the system's /proc shows)
    # stays in it: nothing there has a path out. Else a chroot, for what runs there.
    local into=(chroot "$root")
    if [ -n "$own_user_namespace" ]; then
        # The namespace's binfmt_misc (emulation) ends with its last mount: one in the system.
        mount -t binfmt_misc binfmt_misc "$root/proc/sys/fs/binfmt_misc" 2>/dev/null || true
        cd "$root"
        pivot_root . .
        umount --lazy .
        into=()
    fi
    local environment=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 "TERM=${TERM:-dumb}"
                       PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    local name
    for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY \
                SOURCE_DATE_EPOCH; do
        [ -z "${!name:-}" ] || environment+=("$name=${!name}")
    done
    # Not exec: this shell stays the namespace's first process, which reaps the processes
    # that their parents leave behind.
    local status=0
    "${into[@]}" /usr/bin/env -i "${environment[@]}" "$@" || status=$?
    exit "$status"
}

# A throwaway system's commands (in_namespaces starts this as root of this machine in a mount
# namespace of its own): the system, and this script, where the foreign range can reach them
# (the cache may be in /root, which no other user may enter); then COMMAND as the range's first
# user, in a user namespace of its own where in_namespaces maps the range from root up, and
# where that user is then root, after its first exec.
contain() {
    local root=$1
    shift
    if [ -z "$machine_mount_namespace" ] ||
       [ "$(readlink /proc/self/ns/mnt)" = "$machine_mount_namespace" ]; then
        echo "--contain is for a mount namespace of the run's own" >&2
        exit 2
    fi
    mount --make-rprivate /
    # Both held open first: they may be under /tmp, which the new /tmp hides.
    exec 7<"$self" 8<"$root"
    mount -t tmpfs -o mode=755 contained /tmp
    mkdir /tmp/system
    mount --bind /proc/self/fd/8 /tmp/system
    install -m 755 /proc/self/fd/7 /tmp/test_in_debian.sh
    close_others
    cd /tmp
    # A session of its own, with no terminal: what runs there cannot type into the caller's.
    exec "${own_keyring[@]}" setsid setpriv --reuid="$foreign" --regid="$foreign" \
        --clear-groups -- unshare --user -- bash -c "$wait_for_map" - "$@"
}

# QEMU for an arm64 system, in the run's own user namespace (started by in_namespaces) and before
# anything else there: Linux 6.7 and later give each user namespace a binfmt_misc of its own,
# which ends with it, and a static qemu-aarch64 is registered in it for AArch64 programs, with the
# F flag (the kernel opens QEMU now, so that it runs in the chroot too, which has no QEMU). On an
# older kernel this machine's own registration serves, if it has one with that flag; else the
# run stops. Then COMMAND, in the same process.
emulation() {
    local qemu=$1 registered=/proc/sys/fs/binfmt_misc/qemu-aarch64
    shift
    # Never this machine's own binfmt_misc: only in a user namespace of the run's.
    if [ "$$" -ne 1 ] || [ -z "$machine_user_namespace" ] ||
       [ "$(readlink /proc/self/ns/user)" = "$machine_user_namespace" ]; then
        echo "--emulation is for the first process of the run's own user namespace" >&2
        exit 2
    fi
    mount --make-rprivate /
    if mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null; then
        printf '%s' ':qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
            >/proc/sys/fs/binfmt_misc/register
    elif ! { grep -qx enabled "$registered" && grep -qx 'flags: [A-Z]*F[A-Z]*' "$registered"; } \
            2>/dev/null; then
        echo "Running arm64 programs needs Linux 6.7 or later, or qemu-aarch64 registered on this machine with binfmt_misc's F flag (qemu-user-static with systemd-binfmt or binfmt-support)." >&2
        exit 1
    fi
    exec "$@"
}

# The arm64 package's checks, on this machine, as the first process of new mount, PID and IPC
# namespaces: what apt installed (the system's dpkg database), the files, the menu entry and the
# icon installed in the system ROOT, then the end-to-end session with the installed program run
# through QEMU with ROOT's libraries. Run by nobody, from the commit exported in CHECKS (out of
# the system's reach), both read-only: what the package put in the system can neither change
# the checks nor write on this machine. Its X server, its programs, its /tmp and its shared
# memory end with the namespaces, however the run ends.
on_host() {
    local root=$1 qemu=$2 checks=$3 status=0 place
    if [ "$$" -ne 1 ]; then
        echo "--on-host is for the first process of the run's own namespaces" >&2
        exit 2
    fi
    mount --make-rprivate /
    # This machine read-only here, each of its mounts keeping its other options: the checks and
    # the program write only in the file systems of their own below.
    local mounts line options mount_point
    mapfile -t mounts < <(awk '{ print $6, $5 }' /proc/self/mountinfo)
    for line in "${mounts[@]}"; do
        options=${line%% *}
        options=${options#r[ow]}
        unescape "${line#* }"
        mount -o "remount,bind,ro,nosuid$options" "$mount_point"
    done
    # Each of them checked, the last one mounted at each place (the others are out of sight):
    # no check runs with one of them writable.
    if awk '{ options[$5] = $6 }
            END { for (place in options)
                      if (options[place] !~ /(^|,)ro(,|$)/ || options[place] !~ /(^|,)nosuid(,|$)/)
                          exit 0
                  exit 1 }' /proc/self/mountinfo; then
        echo "A file system of this machine stayed writable: not running the checks." >&2
        exit 1
    fi
    mount -t proc proc /proc
    # Both held open first: they may be under /tmp, which the new /tmp hides.
    exec 7<"$checks" 8<"$root"
    # Its own /tmp, /dev (this machine's sockets, FIFOs and devices out of sight), /dev/shm,
    # /var/tmp and /run.
    mount -t tmpfs -o mode=1777,nosuid,nodev tmp /tmp
    mkdir /tmp/dev
    own_dev /tmp/dev
    mount --no-mtab --move /tmp/dev /dev  # this machine's mount table is read-only here
    rmdir /tmp/dev
    for place in /dev/shm /var/tmp /run; do
        mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$place"
    done
    mkdir /tmp/forest-fire /tmp/system
    mount --bind /proc/self/fd/7 /tmp/forest-fire
    mount --bind /proc/self/fd/8 /tmp/system
    close_others
    mount -o remount,bind,ro,nosuid,nodev /tmp/forest-fire
    mount -o remount,bind,ro,nosuid,nodev /tmp/system
    # exec: the program keeps the launcher's process. QEMU's path quoted for the shell.
    quoted() { printf "'%s'" "${1//\'/\'\\\'\'}"; }
    printf '#!/bin/sh\nexec %s -L /tmp/system /tmp/system/usr/bin/forest-fire "$@"\n' \
        "$(quoted "$qemu")" >/tmp/launcher
    chmod 755 /tmp/launcher
    cd /tmp/forest-fire
    # As nobody, in a session of its own with no terminal, and a keyring of its own.
    local as_nobody=("${own_keyring[@]}" setsid setpriv --reuid=nobody --regid=nogroup
                     --clear-groups -- env HOME=/tmp)
    # Bounded: the system's database is the package's to shape, and a request waits for what
    # runs here. Not exec: this shell stays the namespace's first process, which reaps the
    # processes that their parents leave behind.
    timeout 60 "${as_nobody[@]}" dpkg-query --admindir=/tmp/system/var/lib/dpkg -W \
        -f='Installed ${Package} ${Version}, which depends on ${Depends}\n' "forest-fire:arm64" ||
        status=$?
    [ "$status" -ne 0 ] ||
        "${as_nobody[@]}" /usr/bin/python3 tests/staged_install.py --installed /tmp/system/usr . \
            /tmp/screenshots --program /tmp/launcher || status=$?
    exit "$status"
}

# A qemu-aarch64 that needs no library of this machine, which an arm64 system lacks, as the F
# flag needs (qemu-user-static's on Debian 12; Debian 13's qemu-user is one): its path, or fails.
static_qemu() {
    local found headers
    for found in qemu-aarch64-static qemu-aarch64; do
        found=$(command -v "$found") && headers=$(readelf -lW "$found" 2>/dev/null) || continue
        if ! grep -q 'program interpreter' <<<"$headers"; then
            echo "$found"
            return 0
        fi
    done
    return 1
}

# The namespaces that the run started in, which its steps in namespaces of their own compare
# theirs with (PID 1's may be out of reach, in a container): set by the run, for its steps.
machine_user_namespace=${FOREST_FIRE_RUN_USER_NAMESPACE:-}
machine_mount_namespace=${FOREST_FIRE_RUN_MOUNT_NAMESPACE:-}
case "${1:-}" in
--static-qemu)
    static_qemu
    exit
    ;;
--check)
    check "${2:-}"
    exit 0
    ;;
--architecture)
    package_architecture "${2:-}"
    exit
    ;;
--inside)
    shift
    inside "$@"
    ;;
--contain)
    shift
    contain "$@"
    ;;
--emulation)
    shift
    emulation "$@"
    ;;
--on-host)
    shift
    on_host "$@"
    ;;
esac

release=${1:-}
check "$release"
FOREST_FIRE_RUN_USER_NAMESPACE=$(readlink /proc/self/ns/user)
FOREST_FIRE_RUN_MOUNT_NAMESPACE=$(readlink /proc/self/ns/mnt)
export FOREST_FIRE_RUN_USER_NAMESPACE FOREST_FIRE_RUN_MOUNT_NAMESPACE
shift
codename=${codenames[$release]}
package=""
emulated=""   # arm64 for an arm64 package, whose system's programs run through QEMU here
qemu=""       # a static qemu-aarch64, then
as_owner=()   # runs a command as the owner of OUTDIR
arm64_out=""  # where the arm64 package goes
snapshot=""   # the commit exported
if [ "${1:-}" = --package ]; then
    [ $# -eq 2 ] && [ -f "$2" ] || usage
    package=$(realpath "$2")
    shift 2
    if ! architecture=$(package_architecture "$package"); then
        echo "$(printf %q "$package") has no Architecture that can be read: not a Debian package to check." >&2
        exit 1
    fi
    # Debian's own Python gives the throwaway copy's files to the foreign range.
    if [ ! -x /usr/bin/python3 ]; then
        echo "The package's check needs Debian's python3 on this machine (./dev.sh test-in installs it)." >&2
        exit 1
    fi
    if [ "$architecture" != all ] && [ "$architecture" != "$(dpkg --print-architecture)" ]; then
        if [ "$architecture" != arm64 ]; then
            echo "$(printf %q "$package") is for $architecture: only packages for this machine and for arm64 are checked." >&2
            exit 1
        fi
        emulated=arm64
        # What runs on this machine: QEMU, mmdebstrap's check that arm64 programs run, and the
        # checks. Debian's package names, by the command looked for.
        qemu=$(static_qemu) || true
        missing=()
        [ -n "$qemu" ] || missing+=(qemu-user-static)
        for need in arch-test:arch-test \
                    Xvfb:xvfb xdotool:xdotool import:imagemagick identify:imagemagick \
                    desktop-file-validate:desktop-file-utils; do
            command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
        done
        if [ ${#missing[@]} -gt 0 ]; then
            echo "The arm64 package's check needs on this machine: $(printf '%s\n' "${missing[@]}" | sort -u | xargs) (./dev.sh test-in installs them)." >&2
            exit 1
        fi
    fi
elif [ "${1:-}" = --arm64-package ]; then
    [ $# -eq 2 ] || [ $# -eq 3 ] || usage
    [ -d "$2" ] && [ ! -L "$2" ] || usage
    arm64_out=$(realpath -- "$2")
    owner=$(stat -c '%u %g' "$arm64_out")
    as_owner=(setpriv --reuid="${owner% *}" --regid="${owner#* }" --clear-groups --)
    snapshot=$(git rev-parse --verify "${3:-HEAD}^{commit}") || usage
    [ $# -eq 3 ] || snapshot=""
    shift $#
    set -- tools/build_arm64_package.sh
fi
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(./dev.sh test)

# Only root, or the user whose sudo started the run (who may change this script anyway), may
# change the cache folder, a folder above it or a link on the way there: anyone else could swap
# a system, or the copy being checked, for a link between a check here and a write. Each part
# of PATH that exists, from PATH up to /.
refuse_others() {
    local folder=$1 owner mode kind
    while :; do
        if read -r owner mode kind < <(stat -c '%u %a %F' -- "$folder" 2>/dev/null); then
            if { [ "$owner" -ne 0 ] && [ "$owner" != "${SUDO_UID:-0}" ]; } ||
               { [ "$kind" != "symbolic link" ] && (( 8#$mode & 8#022 )) &&
                 ! (( 8#$mode & 8#1000 )); }; then
                echo "$folder may be changed by another user than root${SUDO_USER:+ or $SUDO_USER}: not keeping systems under it (set XDG_CACHE_HOME to a folder of your own)." >&2
                exit 1
            fi
        fi
        [ "$folder" != / ] || return 0
        folder=$(dirname -- "$folder")
    done
}
# The path as given (its links included) before anything is made there, then as it is.
cache=$(realpath -ms -- "${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire")
refuse_others "$cache"
mkdir -p "$cache"
cache=$(realpath "$cache")
refuse_others "$cache"
name=$release
[ -z "$package" ] || name=$release-minimal
[ -z "$emulated" ] || name=$release-$emulated-minimal
[ -z "$arm64_out" ] || name=$release-arm64-build
root=$cache/$name
new=""        # the system being made, until it is whole and renamed to $root
throwaway=""  # the copy of it that a package is checked in
checks=""     # the commit exported for an arm64 package's checks here
contained=""  # the copy's files given to the foreign range: what runs there is contained
namespace=""  # the pid of unshare, while something runs in the namespaces
scratch=""    # mmdebstrap's own temporary files, while it makes the system
part=""       # a file being copied into the arm64 package's OUTDIR, until renamed

# What marks a system as made here: a folder of that name without it is not one of ours, and
# nothing is run, killed or removed in it.
mark=etc/forest-fire-test-system
if [ -e "$root" ] && { [ -L "$root" ] || [ ! -f "$root/$mark" ]; }; then
    echo "$root was not made by ./dev.sh test-in: move it away, or set XDG_CACHE_HOME." >&2
    exit 1
fi

# One run at a time in one system.
if [ -L "$cache/$name.lock" ]; then
    echo "$cache/$name.lock is a link: not one of ours." >&2
    exit 1
fi
exec 9>>"$cache/$name.lock"
if ! flock -n 9; then
    echo "Another run is using $root: wait for it to end." >&2
    exit 1
fi

# Mount points at or under $1, as the host sees them, deepest first.
mounts_under() {
    local target mount_point
    while read -r _ _ _ _ target _; do
        unescape "$target"
        if [ "$mount_point" = "$1" ] || [[ $mount_point == "$1"/* ]]; then
            echo "$mount_point"
        fi
    done </proc/self/mountinfo | sort -r
}

# Processes whose root folder is $1 or under it.
processes_in() {
    local link pid found
    for link in /proc/[0-9]*/root; do
        found=$(readlink "$link" 2>/dev/null) || continue
        pid=${link#/proc/}
        pid=${pid%/root}
        if [ "$found" = "$1" ] || [[ $found == "$1"/* ]]; then
            echo "$pid"
        fi
    done
}

# Whatever way the run ends: the namespaces' processes killed (ending the namespaces ends their
# mounts and shared memory), then anything left of the chroot on the host killed or unmounted,
# then the half-made system removed if it was being made.
clean_up() {
    local status=$? tries pids place mount
    trap - EXIT
    trap '' INT TERM HUP QUIT  # a second request does not cut this short
    set +e
    # The run's own namespaces (one started a moment before a request included): ending their
    # first process ends their processes, mounts and shared memory. Disowned first, so that no
    # notice of their end is written (a full pipe would hold it), and the relays with them.
    local jobs
    jobs=$(jobs -p)
    disown -a
    kill -KILL ${namespace:+"$namespace"} $jobs "${relays[@]}" 2>/dev/null
    # What was being made: anything still in it or mounted under it. (The kept system is left
    # alone: what runs in it or is mounted there now is someone else's.)
    for place in ${new:+"$new"} ${throwaway:+"$throwaway"}; do
        for tries in 1 2 3 4 5 6 7 8 9 10; do
            mapfile -t pids < <(processes_in "$place")
            [ ${#pids[@]} -eq 0 ] && break
            kill -KILL "${pids[@]}" 2>/dev/null
            sleep 0.5
        done
        while read -r mount; do
            umount --lazy "$mount" || status=1
        done < <(mounts_under "$place")
    done
    [ -z "$part" ] || "${as_owner[@]}" rm -f -- "$part"
    [ -z "$scratch" ] || rm -rf --one-file-system "$scratch"
    for place in ${new:+"$new"} ${throwaway:+"$throwaway"} ${checks:+"$checks"}; do
        [ -d "$place" ] || continue
        if [ -z "$(mounts_under "$place")" ]; then
            rm -rf --one-file-system "$place"
        else
            echo "Left $place in place: something is still mounted under it." >&2
            status=1
        fi
    done
    exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 131' QUIT  # a quit too ends the run through the clean-up

# COMMAND... started in the background in new mount, PID and IPC namespaces, its unshare's pid
# in $namespace. For an arm64 system, in a user namespace of its own first, where root is root:
# every uid and gid mapped to itself, written here once the namespace exists and before
# anything runs there as root (unshare's own --map-users goes through newuidmap, which wants
# root's ranges in /etc/subuid), with QEMU registered there (emulation). For a throwaway
# system, in a user namespace whose root is the foreign range's first user (contain), with QEMU
# for an arm64 one.
in_namespaces() {
    local script=$self
    if [ -z "$emulated" ] && [ -z "$contained" ]; then
        unshare --mount --pid --ipc --fork --kill-child -- "$@" &
        namespace=$!
        return
    fi
    [ -z "$contained" ] || script=/tmp/test_in_debian.sh
    [ -z "$emulated" ] || set -- "$script" --emulation "$qemu" "$@"
    set -- unshare --mount --pid --ipc --fork --kill-child -- "$@"
    # The user namespace by a process of its own, which waits for the map and then becomes the
    # unshare of the other namespaces: one process throughout, which the clean-up kills, and
    # whose unshare kills the namespaces' first process when it dies. (Made by one unshare, that
    # first process would gain root's capabilities by an exec once mapped, and the kernel then
    # drops the signal that --kill-child asked for.)
    local map
    if [ -n "$contained" ]; then
        start_relay
        unshare --mount -- "$self" --contain "$root" "$@" </dev/null >&"$relay_input" 2>&1 &
        exec {relay_input}>&-
        map="0 $foreign 65536"
    else
        unshare --user -- bash -c "$wait_for_map" - "$@" &
        map="0 0 4294967295"
    fi
    namespace=$!
    local ours tries
    ours=$(readlink /proc/self/ns/user)
    for tries in $(seq 500); do
        [ "$(readlink "/proc/$namespace/ns/user" 2>/dev/null)" = "$ours" ] || break
        sleep 0.02
    done
    echo "$map" >"/proc/$namespace/uid_map"
    echo "$map" >"/proc/$namespace/gid_map"
}

# COMMAND... run in the chroot $root, in new namespaces; its status is returned.
in_chroot() {
    local script=$self system=$root
    [ -z "$contained" ] || { script=/tmp/test_in_debian.sh; system=/tmp/system; }
    # A script's background job starts with SIGINT ignored: the suite gets it back.
    in_namespaces env --default-signal=INT,QUIT "$script" --inside "$system" "$@"
    local status=0
    wait "$namespace" || status=$?
    namespace=""
    drain_relays
    return "$status"
}

# The copy's files, each owned by the same user and group of the foreign range, as the copy's
# own root makes them when it runs there (its modes kept: a change of owner clears set-user-ID
# bits; each inode once: hard links). Nothing runs in the copy meanwhile.
give_to_foreign_range() {
    /usr/bin/python3 - "$1" "$foreign" <<'EOF'
import os, stat, sys
top, base = sys.argv[1], int(sys.argv[2])
done = set()
def give(path):
    st = os.lstat(path)
    if (st.st_dev, st.st_ino) in done:
        return
    done.add((st.st_dev, st.st_ino))
    if st.st_uid >= 65536 or st.st_gid >= 65536:
        sys.exit(f"{path} is owned by {st.st_uid}:{st.st_gid}: not a system's own user")
    os.lchown(path, base + st.st_uid, base + st.st_gid)
    if not stat.S_ISLNK(st.st_mode):
        os.chmod(path, stat.S_IMODE(st.st_mode))
give(top)
for folder, folders, files in os.walk(top):
    for name in folders + files:
        give(os.path.join(folder, name))
EOF
}

# The settings of this machine's apt for reaching the archive and trusting what it serves:
# proxies, and whether the Release files' dates are checked. One apt option per line.
apt_options() {
    apt-config dump --no-empty --format '%f "%v";%n' |
        grep -E '^Acquire::((https?|ftp)::Proxy|Check-Valid-Until|Check-Date|Max-FutureTime)[: ]' ||
        true
}

# The Debian archives this machine's apt uses: the main one and the security one, as sources
# for $codename.
sources() {
    local uri label release main="" security=""
    while read -r uri label release; do
        case "$label" in
        Debian) [[ $release == *-* ]] || main=${main:-$uri} ;;
        Debian-Security) security=${security:-$uri} ;;
        esac
    done < <(apt-get indextargets --format '$(REPO_URI) $(LABEL) $(RELEASE)' \
                 'Identifier: Packages' | sort -u)
    if [ -z "$main" ]; then
        echo "This machine's apt uses no Debian archive to make the $release system from." >&2
        return 1
    fi
    echo "deb $main $codename main"
    echo "deb $main $codename-updates main"
    [ -z "$security" ] || echo "deb $security $codename-security main"
}

# This machine's own certificate authorities, those that Debian's list lacks (a proxy's, say),
# added to the chroot's list as update-ca-certificates adds a machine's own.
copy_local_authorities() {
    local target=$root/usr/local/share/ca-certificates/forest-fire-host
    local found=()
    [ -d /usr/local/share/ca-certificates ] &&
        mapfile -t found < <(find /usr/local/share/ca-certificates -name '*.crt' -type f)
    [ ${#found[@]} -gt 0 ] || return 0
    # Made afresh: never written through a link that something in the system made (to the
    # folder, or to a file in it).
    rm -rf --one-file-system "$target"
    mkdir "$target"
    cp -t "$target" "${found[@]}"
    in_chroot update-ca-certificates >/dev/null
}

started=$(date +%s)
if [ ! -d "$root" ]; then
    echo "Making a minimal $release ($codename) system in $root"
    mapfile -t lists < <(sources)
    [ ${#lists[@]} -gt 0 ] || exit 1
    mapfile -t options < <(apt_options)
    new=$(mktemp -d "$cache/.$name.new.XXXXXX")
    rmdir "$new"
    # Its temporary files (a GnuPG home) in a folder removed however the run ends: mmdebstrap
    # killed cannot remove them itself.
    scratch=$(mktemp -d "$cache/.$name.tmp.XXXXXX")
    made=$(date +%s)
    in_namespaces env TMPDIR="$scratch" mmdebstrap --variant=minbase \
        ${emulated:+"--architectures=$emulated"} \
        --include=ca-certificates "${options[@]/#/--aptopt=}" \
        --customize-hook='printf "#!/bin/sh\nexit 101\n" >"$1/usr/sbin/policy-rc.d"; chmod 755 "$1/usr/sbin/policy-rc.d"' \
        --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
        "$codename" "$new" "${lists[@]}"
    wait "$namespace"
    namespace=""
    rm -rf "$scratch"
    scratch=""
    echo "made by ./dev.sh test-in on $(date -u +%F)" >"$new/$mark"
    mv -T "$new" "$root"
    new=""
    echo "Made in $(($(date +%s) - made)) s; $(du -sh --one-file-system "$root" | cut -f1) on disk."
fi
# The host writes into these folders of the system: not through a link that something in it
# may have made. Checked again after each time the system's programs ran, nothing running there.
refuse_links() {
    local place
    for place in etc root usr usr/local usr/local/share usr/local/share/ca-certificates \
                 root/forest-fire; do
        if [ -L "$root/$place" ]; then
            echo "$root/$place is a link: not writing through it; remove the system to start afresh." >&2
            exit 1
        fi
    done
}
refuse_links
# The chroot's own resolv.conf is replaced, never written through: it may be a link.
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
copy_local_authorities
echo "Bringing $root up to date"
in_chroot dpkg --configure -a  # after an upgrade that was stopped half-way
in_chroot apt-get update -q
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q
if [ -n "$package" ]; then
    throwaway=$(mktemp -d "$cache/.$release${emulated:+-$emulated}-package.XXXXXX")
    # The copy one level down: no other user may enter the throwaway folder, nor so reach
    # the copy's set-user-ID programs, which the foreign range's root owns.
    cp -a "$root" "$throwaway/system"
    root=$throwaway/system
    # Its programs (apt's, the package's scripts) have not run yet.
    # Under a name of ours: the file's own, its giver's choice, could carry a terminal's codes.
    command=(tests/installed_package.sh /root/package.deb)
    [ -z "$emulated" ] ||
        command=("apt-get install /root/package.deb (emulated), then tests/staged_install.py --installed here")
fi

# The commit, as git tracks it now (uncommitted changes to tracked files included), as a new
# repository of one commit in the chroot's /root/forest-fire: the release steps of the test
# command need git. The previous run's copy, builds included, goes first. (The arm64 package's
# checks run here, and export it themselves.)
if [ -z "$snapshot" ]; then
    snapshot=$(git stash create)
    snapshot=${snapshot:-HEAD}
fi
refuse_links
work=$root/root/forest-fire
if [ -z "$emulated" ]; then
    if [ -e "$work" ]; then
        if [ -n "$(mounts_under "$work")" ]; then
            echo "Something is mounted under $work: not removing it." >&2
            exit 1
        fi
        rm -rf --one-file-system "$work"
    fi
    mkdir -p "$work"
    git archive --format=tar "$snapshot" | tar --no-unquote -x -C "$work"
    (
        cd "$work"
        # Only the new repository: none that the caller's environment names.
        unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR \
            GIT_ALTERNATE_OBJECT_DIRECTORIES GIT_NAMESPACE GIT_CEILING_DIRECTORIES
        export GIT_AUTHOR_NAME=forest-fire GIT_AUTHOR_EMAIL=forest-fire@example.org
        export GIT_COMMITTER_NAME=forest-fire GIT_COMMITTER_EMAIL=forest-fire@example.org
        GIT_AUTHOR_DATE=$(git -C "$OLDPWD" log -1 --format=%cI "$snapshot")
        export GIT_AUTHOR_DATE GIT_COMMITTER_DATE=$GIT_AUTHOR_DATE
        git init -q
        git add -A
        git commit -q -m "$(git -C "$OLDPWD" log -1 --format=%s "$snapshot")"
    )
fi
if [ -n "$package" ]; then
    cp --remove-destination "$package" "$root/root/package.deb"
    give_to_foreign_range "$root"
    contained=yes
fi
echo "In $release ($(git rev-parse --short "$snapshot") exported): ${command[*]}"
ran=$(date +%s)
status=0
if [ -z "$emulated" ]; then
    in_chroot bash -c 'cd /root/forest-fire && exec "$@"' - "${command[@]}" || status=$?
else
    # Only apt runs emulated, in the system. The checks run here (emulated, Python, the X
    # server and ImageMagick were too slow): what apt installed, read in the system's dpkg
    # database, the installed files and the installed program, run through QEMU.
    in_chroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q /root/package.deb ||
        status=$?
    echo "apt-get install took $(($(date +%s) - ran)) s"
    if [ "$status" -eq 0 ]; then
        checked=$(date +%s)
        checks=$(mktemp -d "$cache/.$name-checks.XXXXXX")
        chmod 755 "$checks"
        git archive --format=tar "$snapshot" | tar --no-unquote -x -C "$checks"
        # A script's background job starts with SIGINT ignored: the checks get it back.
        start_relay
        unshare --mount --pid --ipc --net --fork --kill-child -- \
            env --default-signal=INT,QUIT "$self" --on-host "$root" "$qemu" "$checks" \
            </dev/null >&"$relay_input" 2>&1 &
        namespace=$!
        exec {relay_input}>&-
        wait "$namespace" || status=$?
        namespace=""
        drain_relays
        echo "The checks here took $(($(date +%s) - checked)) s"
    fi
fi
took=$(($(date +%s) - ran))
# The arm64 package and what built it, out of the system into the caller's build folder: only
# plain files (not a link that something in the system made), each replacing the name rather
# than writing through it, owned as the folder is.
if [ -n "$arm64_out" ] && [ "$status" -eq 0 ]; then
    for file in "$work"/build-arm64/forest-fire_*_arm64.deb "$work"/build-arm64/BUILDINFO-arm64; do
        if [ -L "$file" ] || [ ! -f "$file" ]; then
            echo "$file is not a plain file: not copied." >&2
            status=1
            continue
        fi
        # Written by the folder's owner (sudo's caller, say), never by root: into a new file of
        # its own, renamed into place whole, so that a run stopped half-way leaves no part of it.
        part=$("${as_owner[@]}" mktemp "$arm64_out/.${file##*/}.XXXXXX")
        "${as_owner[@]}" dd of="$part" status=none <"$file"
        "${as_owner[@]}" chmod 644 "$part"
        "${as_owner[@]}" mv -T "$part" "$arm64_out/${file##*/}"
        part=""
    done
fi
echo "$release: '${command[*]}' $([ "$status" -eq 0 ] && echo passed || echo "failed (status $status)")" \
     "in $((took / 60)) min $((took % 60)) s; the whole run took $(($(date +%s) - started)) s;" \
     "the system takes $(du -sh --one-file-system "$root" | cut -f1) on disk."
exit "$status"
