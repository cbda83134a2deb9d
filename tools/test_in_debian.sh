#!/usr/bin/env bash
# The whole test suite in a fresh Debian system of a given release, as a newcomer runs it:
#   tools/test_in_debian.sh debian-13|debian-12 [COMMAND...]    (./dev.sh test-in calls it)
# The system is a minimal one made by mmdebstrap, kept between runs in the user's cache folder
# and brought up to date with apt at each run. What git tracks in this checkout (uncommitted
# changes included) is copied into it as a fresh repository of one commit, and COMMAND (by
# default ./dev.sh test) runs there as root. The commit is the project's own, so this keeps the
# machine clean rather than guarding it: the run is the first process of its own mount, PID and
# IPC namespaces, where the system is the root of the file system (so that sbuild and
# autopkgtest may make user namespaces in turn). Its mounts, processes and System V shared
# memory end with it, however it ends.
#   tools/test_in_debian.sh --check RELEASE   only says whether a run could start (root, name)
set -euo pipefail
self=$(realpath "$0")
# A request ends a run however it was started: a script's background job starts with SIGINT
# and SIGQUIT ignored, which a trap cannot undo, so the script starts again without.
ignored=$((0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status)))
if (( ignored & 0x6 )); then
    exec env --default-signal=INT,QUIT "$self" "$@"
fi
hang_up=,HUP  # the command's SIGHUP as this script's: ignored under nohup
if (( ignored & 0x1 )); then hang_up=""; fi
cd "$(dirname "$self")/.."

declare -A codenames=([debian-12]=bookworm [debian-13]=trixie)

check() {
    if [ -z "${codenames[${1:-}]:-}" ]; then
        echo "usage: ./dev.sh test-in debian-12|debian-13 [COMMAND...]" >&2
        exit 2
    fi
    if [ "$(id -u)" -ne 0 ]; then
        echo "./dev.sh test-in needs root (it makes a Debian system and mounts file systems in it): run it as root or with sudo." >&2
        exit 1
    fi
}

# The first process of the run's namespaces: the file systems the suite needs in the system
# ROOT (its own /proc, a fresh /dev/pts, /dev/shm and /tmp), the system made the root, then
# COMMAND with a newcomer's environment. Not exec: this shell stays the namespaces' first
# process, which reaps the processes that their parents leave behind.
inside() {
    local root=$1 name status=0
    shift
    [ "$$" -eq 1 ] || { echo "--inside is for the first process of new namespaces" >&2; exit 2; }
    mount --make-rprivate /
    mount --bind "$root" "$root"  # pivot_root wants a mount point
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    # The certificate authorities that this machine adds to Debian's (those of a proxy that
    # inspects TLS, say), read where the system looks for them: what reaches the network from
    # here does from the system too.
    local authorities=usr/local/share/ca-certificates
    if [ -d "/$authorities" ] && [ -d "$root/$authorities" ]; then
        mount --bind -o ro "/$authorities" "$root/$authorities"
    fi
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
    mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmp "$root/tmp"
    cd "$root"
    pivot_root . .
    umount --lazy .
    cd /
    local environment=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 "TERM=${TERM:-dumb}"
                       PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
        [ -z "${!name:-}" ] || environment+=("$name=${!name}")
    done
    /usr/bin/env -i "${environment[@]}" "$@" || status=$?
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
command=("$@")
[ ${#command[@]} -gt 0 ] || command=(./dev.sh test)

cache=$(realpath -m -- "${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire")
mkdir -p "$cache"
root=$cache/$release
# What marks a system as made here: a folder of that name without it is not one of ours, and
# nothing is run or removed in it.
mark=etc/forest-fire-test-system
if [ -e "$root" ] && { [ -L "$root" ] || [ ! -f "$root/$mark" ]; }; then
    echo "$root was not made by ./dev.sh test-in: move it away, or set XDG_CACHE_HOME." >&2
    exit 1
fi
# One run at a time in one system.
exec 9>>"$cache/$release.lock"
if ! flock -n 9; then
    echo "Another run is using $root: wait for it to end." >&2
    exit 1
fi

new=""        # the system being made, until it is whole and renamed to $root
scratch=""    # mmdebstrap's own temporary files (a GnuPG home), while it makes the system
# However the run ends: the namespaces' processes killed (which ends their mounts and shared
# memory too), and a half-made system removed.
clean_up() {
    local status=$? job=${!:-} pid deadline
    trap '' INT TERM HUP QUIT  # a second request does not cut this short
    trap - EXIT
    set +e
    # The namespaces' processes but their first, a shell that then ends as its command has and
    # is reaped by unshare, which then ends too (killed, the first would linger as a zombie
    # until this machine's init reaped it, and unshare would complain). Again while unshare
    # runs: one started a moment before the request may start processes meanwhile. Then the
    # first processes too, should one not have ended (its command stuck in the kernel), and at
    # last whatever unshare is left.
    deadline=$((SECONDS + 5))
    while [ -n "$(unshares)" ] && [ "$SECONDS" -lt "$deadline" ]; do
        kill_in_namespaces
        sleep 0.1
    done
    kill_in_namespaces all
    deadline=$((SECONDS + 2))
    while [ -n "$(unshares)" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    for pid in $(unshares); do kill -KILL "$pid"; done
    wait 2>/dev/null
    [ -z "$new" ] || rm -rf --one-file-system "$new"
    [ -z "$scratch" ] || rm -rf --one-file-system "$scratch"
    exit "$status"
}
# This shell's unshares that still run, and its last job, which may not be unshare yet.
unshares() {
    local pid
    for pid in $(pgrep -P "$$" -r R,S,D,T,t); do
        if [ "$pid" = "$job" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = unshare ]; then
            echo "$pid"
        fi
    done
}
# Every process of the PID namespaces that this shell's unshares made for their children, but
# the first ones; with "all", those too.
kill_in_namespaces() {
    local pid first fd link dir host running=() held=() namespaces=() firsts=()
    host=$(readlink /proc/self/ns/pid)
    mapfile -t running < <(unshares)
    for pid in "${running[@]}"; do
        # Its first process looked for before its namespace: nothing is in one without it.
        first=$(pgrep -P "$pid")
        [ -n "$first${1:-}" ] || continue
        # The namespace held open while its processes are looked for, so that its number
        # cannot pass to a new one of another program meanwhile.
        { exec {fd}<"/proc/$pid/ns/pid_for_children"; } 2>/dev/null || continue
        held+=("$fd")
        link=$(readlink "/proc/$$/fd/$fd")
        [ "$link" != "$host" ] || continue
        namespaces+=("$link")
        [ -n "${1:-}" ] || firsts+=($first)
    done
    if [ ${#namespaces[@]} -gt 0 ]; then
        while read -r link dir; do
            pid=${dir#/proc/}
            pid=${pid%/ns}
            if [[ " ${namespaces[*]} " == *" $link "* && " ${firsts[*]} " != *" $pid "* ]]; then
                kill -KILL "$pid" 2>/dev/null
            fi
        done < <(find /proc/[0-9]*/ns/pid -maxdepth 0 -printf '%l %h\n' 2>/dev/null)
    fi
    for fd in "${held[@]}"; do exec {fd}<&-; done
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
trap 'exit 131' QUIT

# COMMAND... in new mount, PID and IPC namespaces (inside the system, if one is named with
# --inside); its status is returned. Its first process is a shell, which ends by itself when
# the clean-up kills its command. unshare ignores a hang-up sent to the whole group, as it does
# INT and TERM, to stay and reap that shell; COMMAND gets the signals as this script got them
# (a script's background job starts with SIGINT and SIGQUIT ignored).
in_namespaces() {
    local status=0
    env --ignore-signal=HUP unshare --mount --pid --ipc --fork --kill-child -- \
        env --default-signal="INT,QUIT$hang_up" "$@" &
    wait "$!" || status=$?
    return "$status"
}
in_system() {
    in_namespaces "$self" --inside "$root" "$@"
}

started=$(date +%s)
if [ ! -d "$root" ]; then
    echo "Making a minimal $release ($codename) system in $root"
    mapfile -t lists < <(tools/debian.sh sources "$codename")
    mapfile -t options < <(tools/debian.sh apt-options)
    new=$(mktemp -d "$cache/.$release.new.XXXXXX")
    scratch=$(mktemp -d "$cache/.$release.tmp.XXXXXX")
    in_namespaces bash -c '"$@" || exit' - \
        env TMPDIR="$scratch" mmdebstrap --quiet --variant=minbase --include=ca-certificates \
        "${options[@]/#/--aptopt=}" \
        --customize-hook='printf "#!/bin/sh\nexit 101\n" >"$1/usr/sbin/policy-rc.d"; chmod 755 "$1/usr/sbin/policy-rc.d"' \
        --customize-hook='printf "127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n" >"$1/etc/hosts"' \
        "$codename" "$new" "${lists[@]}"
    rm -rf "$scratch"
    scratch=""
    echo "made by ./dev.sh test-in on $(date -u +%F)" >"$new/$mark"
    mv -T "$new" "$root"
    new=""
fi
cp -L --remove-destination /etc/resolv.conf "$root/etc/resolv.conf"
echo "Bringing $root up to date"
in_system dpkg --configure -a  # after an upgrade that was stopped half-way
in_system update-ca-certificates --fresh >/dev/null
in_system apt-get update -q
in_system env DEBIAN_FRONTEND=noninteractive apt-get dist-upgrade -y -q

# The files git tracks here, as they are now, as a new repository of one commit in the
# system's /root/forest-fire (the release steps of the test command need git). Read from the
# working tree: nothing is written into this checkout's .git, which may not be root's.
work=$root/root/forest-fire
rm -rf --one-file-system "$work"
mkdir -p "$work"
git ls-files -z --cached |
    while IFS= read -r -d '' file; do
        # Not those deleted in the working tree.
        if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
    done | tar --null --no-recursion -T - -c | tar -x --no-same-owner -C "$work"
(
    cd "$work"
    # Only the new repository: none that the caller's environment names.
    unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE GIT_OBJECT_DIRECTORY GIT_COMMON_DIR \
        GIT_ALTERNATE_OBJECT_DIRECTORIES GIT_NAMESPACE GIT_CEILING_DIRECTORIES
    export GIT_AUTHOR_NAME=forest-fire GIT_AUTHOR_EMAIL=forest-fire@example.org
    export GIT_COMMITTER_NAME=forest-fire GIT_COMMITTER_EMAIL=forest-fire@example.org
    GIT_AUTHOR_DATE=$(git -C "$OLDPWD" log -1 --format=%cI)
    export GIT_AUTHOR_DATE GIT_COMMITTER_DATE=$GIT_AUTHOR_DATE
    git init -q
    git add -A
    git commit -q -m "$(git -C "$OLDPWD" log -1 --format=%s)"
)
echo "In $release ($(git rev-parse --short HEAD) and the changes to it): ${command[*]}"
ran=$(date +%s)
status=0
in_system bash -c 'cd /root/forest-fire && exec "$@"' - "${command[@]}" || status=$?
took=$(($(date +%s) - ran))
echo "$release: '${command[*]}' $([ "$status" -eq 0 ] && echo passed || echo "failed (status $status)")" \
     "in $((took / 60)) min $((took % 60)) s; the whole run took $(($(date +%s) - started)) s;" \
     "the system takes $(du -sh --one-file-system "$root" | cut -f1) on disk."
exit "$status"
