#!/usr/bin/env bash
# ./dev.sh release never deletes or overwrites a file it did not make: it writes only into a
# folder that is missing or empty. Into each folder below it must refuse at once, with one line
# and status 1, and leave everything as it was; a release stopped half-way, by Ctrl+C or a
# request to end, must leave its folder as it was and nothing of its own behind. (The test
# command's two releases show it at work: into a missing folder, and into an empty one named
# relative to another working folder.)
# Usage: release_folders.sh CHECKOUT
#   CHECKOUT is a clean checkout of the commit under test, whose dev.sh is tried.
set -euo pipefail
dev_sh=$(realpath "$1")/dev.sh
work=$(mktemp -d)
cleanup() {
    chmod -R u+rwx -- "$work"
    rm -rf -- "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Every name, size, mode and SHA-256 below a folder, and the folder's own inode and mode.
listing() {
    (cd "$1" && stat -c '%i %a' . && find . -printf '%p %s %m %l\n' | sort &&
     find . -type f -exec sha256sum {} + | sort)
}

# Each case makes, in its own folder, the DIR "dist" to try, and anything around it.
a_file_of_mine() { mkdir dist; echo "mine" >dist/notes.txt; }
a_hidden_file_of_mine() { mkdir dist; echo "mine" >dist/.notes; }
a_folder_of_mine() { mkdir -p dist/photos; }
a_file_not_a_folder() { echo "mine" >dist; }
a_link_to_a_folder_of_mine() { mkdir mine; echo "mine" >mine/notes.txt; ln -s mine dist; }
an_earlier_release() {
    mkdir dist; echo "an earlier page" >dist/forest-fire-0.9.0.html
    (cd dist && sha256sum -- * >SHA256SUMS)
}
a_download_folder_with_its_sums() {
    mkdir dist; echo "an image" >dist/debian-12.iso; echo "a thesis" >dist/thesis.pdf
    (cd dist && sha256sum -- * >SHA256SUMS)
}
sums_naming_a_file_beside_without_a_last_newline() {
    mkdir dist; echo "mine" >victim.txt
    printf '%s  ../victim.txt' "$(sha256sum <victim.txt | cut -d' ' -f1)" >dist/SHA256SUMS
}

for case in a_file_of_mine a_hidden_file_of_mine a_folder_of_mine a_file_not_a_folder \
            a_link_to_a_folder_of_mine an_earlier_release a_download_folder_with_its_sums \
            sums_naming_a_file_beside_without_a_last_newline; do
    mkdir "$work/$case"
    (cd "$work/$case" && "$case")
    before=$(listing "$work/$case")
    status=0
    (cd "$work/$case" && "$dev_sh" release dist) >"$work/out" 2>"$work/err" </dev/null ||
        status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || [ -s "$work/out" ] ||
       ! grep -q '^No release made: dist ' "$work/err" || [ "$before" != "$(listing "$work/$case")" ]
    then
        fail "$case: status $status; stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
        diff <(echo "$before") <(listing "$work/$case") || true
    else
        echo "ok: $case: $(cat "$work/err")"
    fi
done

# Options: a folder that starts with - is named after --; anything else is a wrong option.
mkdir "$work/options" "$work/options/--version"
echo "mine" >"$work/options/--version/notes.txt"
before=$(listing "$work/options")
for arguments in "--help" "--version" "-x dist" "dist other"; do
    status=0
    # shellcheck disable=SC2086  # the arguments are split on purpose
    (cd "$work/options" && "$dev_sh" release $arguments) >"$work/out" 2>"$work/err" </dev/null ||
        status=$?
    expected=2 usage=$work/err
    [ "$arguments" != --help ] || expected=0 usage=$work/out
    if [ "$status" -ne "$expected" ] || ! grep -q '^Usage: ./dev.sh release \[--\] \[DIR\]' "$usage"
    then
        fail "release $arguments: status $status, not $expected, or no usage;" \
             "stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
    else
        echo "ok: release $arguments: status $status and the usage"
    fi
done
[ "$before" = "$(listing "$work/options")" ] || fail "the options' folder changed"

# Stopped during the build: by Ctrl+C (SIGINT to the whole foreground process group), or by
# SIGTERM or SIGHUP to dev.sh alone, as kill and a closed terminal send them. Each release runs
# in a session of its own, with a TMPDIR of its own that must be left empty, and must leave none
# of the Debian tools' folders in /tmp. The release is stopped a second after its working folder
# holds STEP: once sbuild has begun to build the amd64 or the arm64 package, or the Windows
# build. It must end within 150 s (its tools that do not end when asked are killed within 120).
# With PARENT never-collects, the release is started by a parent that, as a container's first
# process may, adopts the orphans of what it runs and never collects them when they end.
interrupted() {
    local number=$1 whom=$2 folder=$3 step=$4 parent=${5:-} tmp job pid status=0 waited=0
    local scratch_before shown=${parent:+, $parent parent}
    tmp=$(mktemp -d "$work/tmp.XXXXXX")
    before=$(listing "$work/interrupted")
    scratch_before=$(ls -d /tmp/forest-fire-debian.* 2>/dev/null || true)
    local start=(env)
    [ "$parent" != never-collects ] || start=(/usr/bin/python3 -c "$never_collects" "$work/pid")
    rm -f "$work/pid"
    # With every signal's default action, as from a terminal: this script's background job, or
    # a test run started under nohup, would have it ignore SIGINT and SIGHUP.
    (cd "$work/interrupted" && TMPDIR=$tmp exec "${start[@]}" env --default-signal setsid \
        "$dev_sh" release "$folder") >"$work/out" 2>&1 </dev/null &
    job=$! pid=$!
    if [ -n "$parent" ]; then
        until [ -s "$work/pid" ]; do sleep 0.1; done
        pid=$(cat "$work/pid")
    fi
    until compgen -G "$tmp/forest-fire-release.*/$step" >/dev/null; do
        if [ "$waited" -ge 3000 ] || ! kill -0 "$pid" 2>/dev/null; then
            fail "no release build reached $step within 300 s: $(tail -3 "$work/out")"
            pkill -KILL -s "$pid" || true
            wait "$job" || true
            return
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    sleep 1  # into the build
    if [ "$whom" = group ]; then kill "-$number" -- "-$pid"; else kill "-$number" "$pid"; fi
    waited=0
    while kill -0 "$job" 2>/dev/null && [ "$waited" -lt 1500 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$job" 2>/dev/null; then
        fail "SIG$number to the release's $whom into $folder${parent:+ ($parent)}: still running" \
             "150 s later:"$'\n'"$(ps -s "$pid" -o pid,ppid,pgid,stat,etime,wchan:20,args)"
        pkill -KILL -s "$pid" || true
        wait "$job" || true
        return
    fi
    wait "$job" || status=$?
    sleep 1  # for whatever it left running to show itself
    local left scratch_left
    # (A process that has ended but whose parent went first may wait, a zombie, for the
    # system to collect it: it runs no more.)
    left=$(ps -s "$pid" -o pid=,stat=,args= | awk '$2 !~ /^Z/' || true)
    scratch_left=$(comm -13 <(echo "$scratch_before") \
                            <(ls -d /tmp/forest-fire-debian.* 2>/dev/null || true))
    if [ "$status" -ne $((128 + $(kill -l "$number"))) ] || [ -n "$left" ] ||
       [ -n "$(ls -A "$tmp")" ] || [ -n "$scratch_left" ] ||
       [ "$before" != "$(listing "$work/interrupted")" ]; then
        fail "SIG$number to the release's $whom into $folder${parent:+ ($parent)}: status" \
             "$status; left running: $left; left in TMPDIR: $(ls -A "$tmp"); left in /tmp:" \
             "$scratch_left"
        diff <(echo "$before") <(listing "$work/interrupted") || true
        pkill -KILL -s "$pid" || true
    else
        echo "ok: SIG$number to the release's $whom during its build (${step%%/*})$shown:" \
             "status $status, $folder as it was, nothing left"
    fi
}
# Runs COMMAND as its child, with PR_SET_CHILD_SUBREAPER, writing the child's pid into PIDFILE;
# collects that child alone and ends with its status.
never_collects='import ctypes, os, sys
if ctypes.CDLL(None).prctl(36, 1, 0, 0, 0) != 0:
    sys.exit("prctl(PR_SET_CHILD_SUBREAPER) failed")
pid = os.fork()
if pid == 0:
    os.execvp(sys.argv[2], sys.argv[2:])
with open(sys.argv[1], "w") as file:
    print(pid, file=file)
code = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
sys.exit(128 - code if code < 0 else code)'
mkdir -m 0750 "$work/interrupted" "$work/interrupted/empty"
interrupted INT group missing debian/sbuild-amd64.log
interrupted TERM process empty debian/sbuild-amd64.log
interrupted HUP process "empty/new" tree/build-windows/CMakeCache.txt
interrupted TERM process missing debian/sbuild-arm64.log
interrupted TERM process missing debian/sbuild-arm64.log never-collects

[ "$failures" -eq 0 ] && echo "PASS: every folder refused and left as it was; every release stopped half-way left nothing"
exit "$failures"
