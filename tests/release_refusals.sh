#!/usr/bin/env bash
# ./dev.sh release never deletes or overwrites a file it did not make: into each folder below
# it must refuse at once, with one line and a non-zero status, and leave the folder as it was.
# (Into a missing folder, an empty one and an earlier release, the test command's two releases
# show it at work.)
# Usage: release_refusals.sh SOURCE_DIR
set -euo pipefail
source_dir=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

earlier_release() {
    mkdir "$1"
    echo "a page" >"$1/forest-fire-0.9.0.html"
    (cd "$1" && sha256sum -- * >SHA256SUMS)
}

# Each case makes the folder $work/<case>/dist, with something of the user's in it.
a_file_of_mine() { mkdir "$1"; echo "mine" >"$1/notes.txt"; }
a_hidden_file_of_mine() { mkdir "$1"; echo "mine" >"$1/.notes"; }
a_folder_of_mine() { mkdir -p "$1/photos"; }
a_file_not_a_folder() { echo "mine" >"$1"; }
earlier_release_and_a_file_of_mine() { earlier_release "$1"; echo "mine" >"$1/notes.txt"; }
earlier_release_edited() { earlier_release "$1"; echo "my edit" >>"$1/forest-fire-0.9.0.html"; }
earlier_release_sums_of_mine() { earlier_release "$1"; echo "# my list" >>"$1/SHA256SUMS"; }
sums_naming_a_path() {
    mkdir -p "$1/sub"; echo "mine" >"$1/sub/notes.txt"
    (cd "$1" && sha256sum sub/notes.txt >SHA256SUMS)
}

failures=0
for case in a_file_of_mine a_hidden_file_of_mine a_folder_of_mine a_file_not_a_folder \
            earlier_release_and_a_file_of_mine earlier_release_edited \
            earlier_release_sums_of_mine sums_naming_a_path; do
    mkdir "$work/$case"
    dist=$work/$case/dist
    "$case" "$dist"
    before=$(cd "$work/$case" && find . -printf '%p %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
    status=0
    "$source_dir/dev.sh" release "$dist" >"$work/out" 2>"$work/err" </dev/null || status=$?
    after=$(cd "$work/$case" && find . -printf '%p %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort)
    if [ "$status" -eq 0 ] || [ "$(wc -l <"$work/err")" -ne 1 ] || [ -s "$work/out" ] \
       || [ "$before" != "$after" ]; then
        echo "FAIL: $case: status $status; stdout: $(cat "$work/out"); stderr: $(cat "$work/err")"
        diff <(echo "$before") <(echo "$after") || true
        failures=$((failures + 1))
    else
        echo "ok: $case: $(cat "$work/err")"
    fi
done
[ "$failures" -eq 0 ] && echo "PASS: every folder refused and left as it was"
exit "$failures"
