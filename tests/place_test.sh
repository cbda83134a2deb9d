#!/usr/bin/env bash
# tools/place.py, which puts a release's files (and a rebuild's) into their folder: whatever
# another program does in that folder meanwhile, it must replace, write through, remove or
# truncate nothing of that program's. Each case holds the placing still once it has made its
# second file, whose source is a FIFO (read only then), acts in the folder, then lets it go on,
# or asks it to stop.
# Usage: place_test.sh SOURCE-DIR
set -euo pipefail
place=$1/tools/place.py
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
failures=0

# Each case: what the other program does in $work/case while the placing is held.
a_link_to_a_file_of_mine_replaces_the_file_in_hand() {
    ln -sfn ../mine.txt dist/2-held
}
a_link_to_a_file_of_mine_takes_a_later_name() {
    ln -s ../mine.txt dist/3-last
}
a_file_of_mine_replaces_the_first() {
    echo "mine" >theirs.txt; mv theirs.txt dist/1-first
}
a_file_of_mine_is_made_under_the_first_name() {  # where a freed inode is given again at once
    rm dist/1-first; echo "mine" >dist/1-first
}
a_folder_of_mine_replaces_the_folder() {  # the one the placing made
    mv dist elsewhere; mkdir dist
}

run() {  # CASE DIR(missing or empty) REQUEST EXPECTED-STATUS
    local name=$1 state=$2 request=$3 expected=$4 status=0 placer
    rm -rf "${work:?}/case"
    mkdir -p "$work/case/sources"
    cd "$work/case"
    echo "mine, outside the folder" >mine.txt
    [ "$state" = missing ] || mkdir dist
    echo "one" >sources/1-first
    mkfifo sources/2-held
    echo "three" >sources/3-last
    before=$(sha256sum mine.txt)
    : >no-request
    /usr/bin/python3 "$place" "$work/case/no-request" "$work/case/dist" dist sources/1-first \
        sources/2-held sources/3-last 2>err &
    placer=$!
    # Held once the second file is made, as the FIFO waits for a writer.
    until [ -e dist/2-held ] || [ -e elsewhere/2-held ]; do sleep 0.05; done
    "$name"
    [ -z "$request" ] || kill "-$request" "$placer"
    sleep 0.2  # for the request to be taken before the FIFO is written
    echo "two" >sources/2-held
    wait "$placer" || status=$?
    local kept=yes
    [ "$before" = "$(sha256sum mine.txt)" ] && [ ! -L mine.txt ] || kept="mine.txt changed"
    case $name in
    a_link_to_a_file_of_mine_*)
        link=2-held
        [ "$name" = a_link_to_a_file_of_mine_replaces_the_file_in_hand ] || link=3-last
        [ "$(readlink "dist/$link")" = ../mine.txt ] && [ "$(ls -A dist)" = "$link" ] ||
            kept="dist holds $(ls -A dist)" ;;
    a_file_of_mine_replaces_the_first | a_file_of_mine_is_made_under_the_first_name)
        [ "$(cat dist/1-first)" = mine ] && [ "$(ls -A dist)" = 1-first ] ||
            kept="dist holds $(ls -A dist)" ;;
    a_folder_of_mine_replaces_the_folder)
        [ -d dist ] && [ -z "$(ls -A dist)" ] && [ -z "$(ls -A elsewhere)" ] ||
            kept="dist holds $(ls -A dist 2>&1), elsewhere $(ls -A elsewhere 2>&1)" ;;
    esac
    cd "$work"
    if [ "$status" -ne "$expected" ] || [ "$kept" != yes ]; then
        echo "FAIL: $name: status $status (expected $expected); $kept; stderr: $(cat case/err)"
        failures=$((failures + 1))
    else
        echo "ok: $name: status $status, nothing of the other program's touched:" \
             "$(cat case/err)"
    fi
}

run a_link_to_a_file_of_mine_replaces_the_file_in_hand empty "" 1
run a_link_to_a_file_of_mine_takes_a_later_name empty "" 1
run a_file_of_mine_replaces_the_first empty TERM 143
run a_file_of_mine_is_made_under_the_first_name empty TERM 143
run a_file_of_mine_is_made_under_the_first_name empty "" 1
run a_folder_of_mine_replaces_the_folder missing INT 130
exit "$failures"
