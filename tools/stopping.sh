# Sourced by dev.sh and tools/debian.sh: how they take requests to stop, and stop the process
# groups they started.

# A request to stop (SIGINT, SIGTERM, SIGHUP) ends the script at once, with 128 + n, and no
# second request cuts its clean-up short; or, between defer_requests and take_requests, where a
# file made or a process started must first be noted as the script's own, once that is done.
stop=
take_requests() {
    trap 'trap "" INT TERM HUP; exit 130' INT
    trap 'trap "" INT TERM HUP; exit 143' TERM
    trap 'trap "" INT TERM HUP; exit 129' HUP
    [ -z "$stop" ] || exit "$stop"
}
defer_requests() {
    trap 'stop=130' INT
    trap 'stop=143' TERM
    trap 'stop=129' HUP
}

# place_files STOP ARGUMENTS...
# tools/place.py with those arguments, in the background so that a request to stop this script
# alone is passed on to it (one to the whole group reaches it too). It starts with the requests
# ignored, until it takes them itself: one that comes before, it learns of from the file STOP,
# made here and removed before the signal is passed on (a removal, which no full disk can
# fail). Returns its status, or the request's if one ended it; requests are deferred then, and
# take_requests acts on one that came once its files were all in.
place_files() {
    local placer status again notes=$1
    shift
    defer_requests
    : >"$notes" || return 1
    env --ignore-signal=INT,TERM,HUP /usr/bin/python3 "${BASH_SOURCE[0]%/*}/place.py" \
        "$notes" "$@" </dev/null &
    placer=$!
    trap 'stop=130; pass_on 2' INT
    trap 'stop=143; pass_on 15' TERM
    trap 'stop=129; pass_on 1' HUP
    [ -z "$stop" ] || pass_on "$((stop - 128))"
    # A wait that a request cuts short (128 + n) is waited again while the placing runs; once
    # it has ended, its status is the one bash kept, unless that wait gave it (then 127) or
    # bash kept none (-1: killed by the request before it could take requests itself).
    while :; do
        status=0
        wait "$placer" || status=$?
        [ "$status" -gt 128 ] || break
        if ! kill -0 "$placer" 2>/dev/null; then
            again=0
            wait "$placer" 2>/dev/null || again=$?
            [ "$again" -lt 0 ] || [ "$again" -eq 127 ] || status=$again
            break
        fi
    done
    defer_requests
    [ "$status" -le 128 ] || [ -z "$stop" ] || status=$stop
    return "$status"
}
pass_on() {  # SIGNAL-NUMBER, to the placing
    rm -f -- "$notes" 2>/dev/null || true
    kill "-$1" "$placer" 2>/dev/null || true
}

# end_groups GRACE PGID...
# Asks each group to end (SIGTERM, and SIGCONT in case it was stopped), gives it GRACE seconds
# to clean up after itself, then kills what is left of it; it returns once nothing of the
# groups runs. The request is made again every 2 s: a tool may pass it on only to what it has
# started meanwhile (sbuild to dpkg-buildpackage, in a session of its own). Some processes
# never end on SIGTERM: the first process of a PID namespace (sbuild and autopkgtest run
# commands so) ignores every signal it has no handler for.
end_groups() {
    local grace=$1 deadline asked=-2
    shift
    [ $# -gt 0 ] || return 0
    deadline=$((SECONDS + grace))
    while groups_run "$@" && [ "$SECONDS" -lt "$deadline" ]; do
        if [ $((SECONDS - asked)) -ge 2 ]; then
            kill -TERM -- "${@/#/-}" 2>/dev/null || true
            kill -CONT -- "${@/#/-}" 2>/dev/null || true
            asked=$SECONDS
        fi
        sleep 0.1
    done
    groups_run "$@" || return 0
    kill -KILL -- "${@/#/-}" 2>/dev/null || true
    while groups_run "$@"; do
        sleep 0.1
    done
}

# Whether a process of these groups runs. A zombie does not: whoever inherited it collects it,
# the system's init or a parent that may never do so, so its end cannot be waited for.
groups_run() {  # PGID...
    ps -A -o pgid=,stat= |
        awk -v groups=" $* " 'index(groups, " " $1 " ") && $2 !~ /^Z/ { found = 1 }
                              END { exit !found }'
}
