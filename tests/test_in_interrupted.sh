#!/usr/bin/env bash
# ./dev.sh test-in, ended from outside: a run stopped by SIGINT, SIGTERM or SIGHUP while its
# command runs in the chroot (with a process in the background and a System V shared memory
# segment made there) ends with the signal's status and leaves on this machine no mount under
# the chroot, no process in it and no segment made by its processes; the next run reuses the
# system rather than making it again, and passes. Then ./dev.sh deb-arm64 stopped during its
# build in its own system leaves nothing either.
# Usage (as root, from the project's folder): tests/test_in_interrupted.sh debian-13|debian-12
set -uo pipefail
release=${1:?usage: test_in_interrupted.sh debian-13|debian-12}
root=${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire/$release
marker=$root/root/forest-fire/started
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mounts_under() {
    local target
    findmnt -rn -o TARGET | while read -r target; do
        target=$(printf '%b' "$target")
        if [ "$target" = "$1" ] || [[ $target == "$1"/* ]]; then echo "$target"; fi
    done
}

processes_in() {
    local link found
    for link in /proc/[0-9]*/root; do
        found=$(readlink "$link" 2>/dev/null) || continue
        if [ "$found" = "$1" ] || [[ $found == "$1"/* ]]; then
            link=${link#/proc/}
            echo "${link%/root}"
        fi
    done
}

# The key and id of the segment numbered $1, as the System V list of the process $2 has it
# (/proc/sysvipc/shm read in its IPC namespace), or of this machine's own list without $2.
segment() {
    local list=(cat /proc/sysvipc/shm)
    [ -z "${2:-}" ] || list=(nsenter --ipc --target "$2" "${list[@]}")
    "${list[@]}" | awk -v id="$1" '$2 == id { print $1 " " $2 }'
}

# The first run may make the system; it must pass whatever comes after.
./dev.sh test-in "$release" true >"$log" 2>&1 || { cat "$log"; fail "a plain run failed"; exit 1; }
root=$(realpath "$root")
marker=$root/root/forest-fire/started

for signal in INT TERM HUP; do
    rm -f "$marker"  # the last round's, made by its command
    # A script's background job ignores SIGINT, and one started under nohup SIGHUP too, unless
    # told otherwise, as a terminal's do not.
    env --default-signal ./dev.sh test-in "$release" bash -c \
        'ipcmk -M 4096 >segment && { sleep 600 & touch started; wait; }' >"$log" 2>&1 &
    run=$!
    for _ in $(seq 600); do
        [ -e "$marker" ] && break
        kill -0 "$run" 2>/dev/null || break
        sleep 0.2
    done
    if [ ! -e "$marker" ]; then
        cat "$log"
        fail "SIG$signal: the command never started in the chroot"
        kill -TERM "$run" 2>/dev/null
        wait "$run"
        continue
    fi
    mapfile -t inside < <(processes_in "$root")
    [ ${#inside[@]} -gt 0 ] || fail "SIG$signal: no process seen in the chroot while it ran"
    shmid=$(sed -n 's/^Shared memory id: *//p' "$root/root/forest-fire/segment")
    made=$(segment "$shmid" "${inside[0]}")
    [ -n "$made" ] || fail "SIG$signal: no segment $shmid seen in the chroot while it ran"
    kill "-$signal" "$run"
    status=0
    for _ in $(seq 300); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$run" 2>/dev/null; then
        fail "SIG$signal: the run had not ended a minute later"
        kill -KILL "$run"
    fi
    wait "$run" || status=$?
    expected=$((128 + $(kill -l "$signal")))
    [ "$status" -eq "$expected" ] || fail "SIG$signal: the run ended with $status, not $expected"
    left=$(mounts_under "$root")
    [ -z "$left" ] || fail "SIG$signal: still mounted: $left"
    left=$(processes_in "$root")
    [ -z "$left" ] || fail "SIG$signal: processes still in the chroot: $left"
    left=$(segment "$shmid")
    [ -z "$made" ] || [ "$left" != "$made" ] ||
        fail "SIG$signal: the segment made in the chroot (key and id $made) is left"
    echo "SIG$signal: the run ended with $status; ${#inside[@]} processes and a segment (key" \
         "and id $made) had been in the chroot; no process, mount or segment is left"
done

./dev.sh test-in "$release" true >"$log" 2>&1 || { cat "$log"; fail "the run after them failed"; }
if grep -q "Making a minimal" "$log"; then fail "the run after them made the system again"; fi

# ./dev.sh deb-arm64, whose build runs in a system of the same kind, stopped by SIGTERM to
# dev.sh alone while the package is being built there: dev.sh ends only once the build has
# ended and cleaned up, so nothing of it runs on, and build-arm64/ gets no part of a package.
./dev.sh deb-arm64 >"$log" 2>&1 || { cat "$log"; fail "./dev.sh deb-arm64 failed"; }
arm64=$(realpath "${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire/debian-12-arm64-build")
before=$(cd build-arm64 && ls -l --time-style=+%s.%N)
building=$arm64/root/forest-fire/build-arm64/CMakeCache.txt  # the last run's, until this one's
stamp=$(mktemp)  # not the log, which the run keeps writing
trap 'rm -f "$log" "$stamp"' EXIT
(exec setsid ./dev.sh deb-arm64) >"$log" 2>&1 &
run=$!
for _ in $(seq 600); do
    [ "$building" -nt "$stamp" ] && break
    kill -0 "$run" 2>/dev/null || break
    sleep 0.1
done
if [ "$building" -nt "$stamp" ]; then
    was=$failures
    kill -TERM "$run"
    status=0
    wait "$run" || status=$?
    [ "$status" -eq 143 ] || fail "deb-arm64: SIGTERM ended it with $status, not 143"
    left=$(ps -s "$run" -o pid=,stat=,args= | awk '$2 !~ /^Z/')
    [ -z "$left" ] || fail "deb-arm64: still running after it ended: $left"
    left=$(processes_in "$arm64")
    [ -z "$left" ] || fail "deb-arm64: processes still in its system: $left"
    left=$(mounts_under "$arm64")
    [ -z "$left" ] || fail "deb-arm64: still mounted: $left"
    [ "$before" = "$(cd build-arm64 && ls -l --time-style=+%s.%N)" ] ||
        fail "deb-arm64: build-arm64/ changed though the build was stopped: $(ls -la build-arm64)"
    [ "$failures" -ne "$was" ] ||
    echo "deb-arm64: SIGTERM during the build ended it with $status; nothing left running or" \
         "mounted, build-arm64/ as it was"
else
    cat "$log"
    fail "deb-arm64: its build never began"
    kill -TERM "$run" 2>/dev/null
    wait "$run"
fi
if [ "$failures" -eq 0 ]; then
    echo "PASS: ./dev.sh test-in $release, interrupted three ways, left nothing behind, and the next run reused the system; so did ./dev.sh deb-arm64 stopped during its build"
    exit 0
fi
exit 1
