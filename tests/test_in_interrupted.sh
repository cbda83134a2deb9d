#!/usr/bin/env bash
# ./dev.sh test-in, ended from outside: a run stopped by SIGINT, SIGTERM or SIGHUP (to it, or to
# its whole group as a closed terminal sends it) while its command runs in the system (with a
# process in the background and a System V shared memory segment made there) ends with the
# signal's status and leaves on this machine no mount under the system, no process of its
# namespaces (not even a zombie) and no segment made by its processes; the next run reuses the
# system rather than making it again, and passes.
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

# The processes of the PID namespace $1 (as /proc/PID/ns/pid names it).
processes_in() {
    local link
    for link in /proc/[0-9]*/ns/pid; do
        if [ "$(readlink "$link" 2>/dev/null)" = "$1" ]; then
            link=${link#/proc/}
            echo "${link%/ns/pid}"
        fi
    done
}

# The PID namespace of the run's command: that of its sleep, which runs in the system.
run_namespace() {
    local pid found
    for pid in $(pgrep -x sleep); do
        found=$(readlink "/proc/$pid/ns/pid" 2>/dev/null) || continue
        if [ "$found" != "$(readlink /proc/self/ns/pid)" ] &&
           grep -qx 600 <(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | tail -n 1); then
            echo "$found"
            return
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

for round in INT TERM HUP HUP-to-group; do
    signal=${round%-to-group} name=SIG$round group=()
    [ "$round" = "$signal" ] || group=(setsid)
    rm -f "$marker"  # the last round's, made by its command
    failed_before=$failures
    # A script's background job ignores SIGINT, and one started under nohup SIGHUP too, unless
    # told otherwise, as a terminal's do not.
    env --default-signal "${group[@]}" ./dev.sh test-in "$release" bash -c \
        'ipcmk -M 4096 >segment && { sleep 600 & touch started; wait; }' >"$log" 2>&1 &
    run=$!
    for _ in $(seq 600); do
        [ -e "$marker" ] && break
        kill -0 "$run" 2>/dev/null || break
        sleep 0.2
    done
    if [ ! -e "$marker" ]; then
        cat "$log"
        fail "$name: the command never started in the system"
        kill -TERM "$run" 2>/dev/null
        wait "$run"
        continue
    fi
    namespace=$(run_namespace)
    inside=()
    [ -z "$namespace" ] || mapfile -t inside < <(processes_in "$namespace")
    [ ${#inside[@]} -gt 0 ] || fail "$name: no process seen in the system while it ran"
    shmid=$(sed -n 's/^Shared memory id: *//p' "$root/root/forest-fire/segment")
    made=$(segment "$shmid" "${inside[0]}")
    [ -n "$made" ] || fail "$name: no segment $shmid seen in the system while it ran"
    target=$run
    [ ${#group[@]} -eq 0 ] || target=-$run  # setsid made it its group's leader
    kill "-$signal" -- "$target"
    status=0
    for _ in $(seq 300); do
        kill -0 "$run" 2>/dev/null || break
        sleep 0.2
    done
    if kill -0 "$run" 2>/dev/null; then
        fail "$name: the run had not ended a minute later"
        kill -KILL "$run"
    fi
    wait "$run" || status=$?
    expected=$((128 + $(kill -l "$signal")))
    [ "$status" -eq "$expected" ] || fail "$name: the run ended with $status, not $expected"
    left=$(mounts_under "$root")
    [ -z "$left" ] || fail "$name: still mounted: $left"
    left=$([ -z "$namespace" ] || processes_in "$namespace")
    [ -z "$left" ] || fail "$name: processes of the run still there: $left"
    ! grep '^unshare:' "$log" || fail "$name: unshare wrote the lines above"
    left=$(segment "$shmid")
    [ -z "$made" ] || [ "$left" != "$made" ] ||
        fail "$name: the segment made in the system (key and id $made) is left"
    [ "$failures" -gt "$failed_before" ] ||
        echo "$name: the run ended with $status; ${#inside[@]} processes and a segment (key" \
             "and id $made) had been in the system; no process, mount or segment is left"
done

./dev.sh test-in "$release" true >"$log" 2>&1 || { cat "$log"; fail "the run after them failed"; }
if grep -q "Making a minimal" "$log"; then fail "the run after them made the system again"; fi

if [ "$failures" -eq 0 ]; then
    echo "PASS: ./dev.sh test-in $release, interrupted four ways, left nothing behind, and the next run reused the system"
    exit 0
fi
exit 1
