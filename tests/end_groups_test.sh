#!/usr/bin/env bash
# end_groups (tools/stopping.sh), with which dev.sh release and tools/debian.sh stop what they
# started: it must return once nothing of the groups runs, within the grace it gives them and a
# moment more, whatever they are doing.
# Usage: end_groups_test.sh SOURCE-DIR
set -euo pipefail
. "$1/tools/stopping.sh"
grace=2
failures=0
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# Each case starts one process group, its id in $group, and says in $most how many seconds
# end_groups may take at most (the grace included where the group needs it).
ends_on_request() {
    most=1
    setsid sleep 600 </dev/null &
    group=$!
}
stopped() {
    ends_on_request
    made
    kill -STOP "$group"
}
# The first process of a PID namespace, as sbuild's commands run, ignores SIGTERM as these do.
deaf_to_requests() {
    most=$((grace + 1))
    setsid bash -c 'trap "" TERM; sleep 600 & wait' </dev/null &
    group=$!
}
# A group whose one process has ended, and whose parent, not of the group, never collects it.
uncollected() {
    most=1
    perl -e '$| = 1; my $pid = fork // die; if (!$pid) { setpgrp; exit 0 } print "$pid\n"; sleep 600' \
        >"$work/child" &
    parent=$!
    until [ -s "$work/child" ]; do sleep 0.1; done
    group=$(cat "$work/child")
}

# Once the group is made (setsid runs in the child).
made() {
    until [ "$(ps -o pgid= -p "$group" | tr -d ' ')" = "$group" ]; do sleep 0.05; done
}

parent=
for name in ends_on_request stopped deaf_to_requests uncollected; do
    $name
    made
    start=$EPOCHREALTIME
    end_groups "$grace" "$group"
    took=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    if groups_run "$group" || awk -v t="$took" -v m="$most" 'BEGIN { exit !(t > m) }'; then
        echo "FAIL: $name: end_groups took $took s (at most $most); running still:" \
             "$(pgrep -a -g "$group" || true)"
        failures=$((failures + 1))
    else
        echo "ok: $name: nothing of the group runs, after $took s"
    fi
done
kill "$parent"
exit "$failures"
