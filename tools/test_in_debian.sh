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
#     the installed program's checks there (tests/installed_package.sh)
#   tools/test_in_debian.sh RELEASE --arm64-package OUTDIR [COMMIT]
#     cross-builds the Debian package for arm64 (tools/build_arm64_package.sh) in a system of
#     that release kept for it (Allegro's arm64 headers replace the amd64 ones, so never on this
#     machine), from COMMIT (by default the last commit with the uncommitted changes), and
#     copies the package and BUILDINFO-arm64 into OUTDIR, a build folder of the caller's
#   tools/test_in_debian.sh --check RELEASE   only says whether a run could start (root, name)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."

declare -A codenames=([debian-12]=bookworm [debian-13]=trixie)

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
    if [ "$$" -ne 1 ]; then
        echo "--inside is for the first process of the run's own namespaces" >&2
        exit 2
    fi
    mount --make-rprivate /
    # The system's root a mount point of its own, as a machine's is: so that what runs in it
    # may make namespaces of its own in turn (the arm64 package's system, in the test command).
    mount --bind "$root" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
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
    chroot "$root" /usr/bin/env -i "${environment[@]}" "$@" || status=$?
    exit "$status"
}

case "${1:-}" in
--check)
    check "${2:-}"
    exit 0
    ;;
--inside)
    shift
    inside "$@"
    ;;
esac

release=${1:-}
check "$release"
shift
codename=${codenames[$release]}
package=""
as_owner=()   # runs a command as the owner of OUTDIR
arm64_out=""  # where the arm64 package goes
snapshot=""   # the commit exported
if [ "${1:-}" = --package ]; then
    [ $# -eq 2 ] && [ -f "$2" ] || usage
    package=$(realpath "$2")
    shift 2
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

cache=${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire
mkdir -p "$cache"
cache=$(realpath "$cache")
name=$release
[ -z "$package" ] || name=$release-minimal
[ -z "$arm64_out" ] || name=$release-arm64-build
root=$cache/$name
new=""        # the system being made, until it is whole and renamed to $root
throwaway=""  # the copy of it that a package is checked in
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
    local target
    while read -r _ _ _ _ target _; do
        target=$(printf '%b' "$target")
        if [ "$target" = "$1" ] || [[ $target == "$1"/* ]]; then
            echo "$target"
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
    trap '' INT TERM HUP  # a second request does not cut this short
    set +e
    # The run's own namespaces (one started a moment before a request included): ending their
    # first process ends their processes, mounts and shared memory.
    kill -KILL ${namespace:+"$namespace"} $(jobs -p) 2>/dev/null
    wait 2>/dev/null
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
    for place in ${new:+"$new"} ${throwaway:+"$throwaway"}; do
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

# COMMAND... run in the chroot $root, in new namespaces; its status is returned.
in_chroot() {
    # A script's background job starts with SIGINT ignored: the suite gets it back.
    unshare --mount --pid --ipc --fork --kill-child -- \
        env --default-signal=INT,QUIT "$self" --inside "$root" "$@" &
    namespace=$!
    local status=0
    wait "$namespace" || status=$?
    namespace=""
    return "$status"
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
    unshare --mount --pid --fork --kill-child -- env TMPDIR="$scratch" mmdebstrap --variant=minbase \
        --include=ca-certificates "${options[@]/#/--aptopt=}" \
        --customize-hook='printf "#!/bin/sh\nexit 101\n" >"$1/usr/sbin/policy-rc.d"; chmod 755 "$1/usr/sbin/policy-rc.d"' \
        --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
        "$codename" "$new" "${lists[@]}" &
    namespace=$!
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
# may have made.
for place in etc root usr usr/local usr/local/share usr/local/share/ca-certificates \
             root/forest-fire; do
    if [ -L "$root/$place" ]; then
        echo "$root/$place is a link: not writing through it; remove the system to start afresh." >&2
        exit 1
    fi
done
# The chroot's own resolv.conf is replaced, never written through: it may be a link.
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
copy_local_authorities
echo "Bringing $root up to date"
in_chroot dpkg --configure -a  # after an upgrade that was stopped half-way
in_chroot apt-get update -q
in_chroot env DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q
if [ -n "$package" ]; then
    throwaway=$(mktemp -d "$cache/.$release-package.XXXXXX")
    cp -a "$root/." "$throwaway/"
    root=$throwaway
    command=(tests/installed_package.sh "/root/${package##*/}")
fi

# The commit, as git tracks it now (uncommitted changes to tracked files included), as a new
# repository of one commit in the chroot's /root/forest-fire: the release steps of the test
# command need git. The previous run's copy, builds included, goes first.
if [ -z "$snapshot" ]; then
    snapshot=$(git stash create)
    snapshot=${snapshot:-HEAD}
fi
work=$root/root/forest-fire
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
[ -z "$package" ] || cp --remove-destination "$package" "$root/root/"
echo "In $release ($(git rev-parse --short "$snapshot") exported): ${command[*]}"
ran=$(date +%s)
status=0
in_chroot bash -c 'cd /root/forest-fire && exec "$@"' - "${command[@]}" || status=$?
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
