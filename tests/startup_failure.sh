#!/usr/bin/env bash
# With no X display the program must fail: a non-zero status and one line on stderr saying why.
set -u
program=$1
err=$(mktemp)
trap 'rm -f "$err"' EXIT

env -u DISPLAY timeout 20 "$program" </dev/null >/dev/null 2>"$err"
status=$?
echo "exit status: $status; stderr:"
cat "$err"
if [ "$status" -eq 0 ] || [ "$status" -eq 124 ]; then
  echo "FAIL: expected a non-zero exit status (124 means it hung)"
  exit 1
fi
if ! grep -q '^forest-fire: cannot .*DISPLAY' "$err"; then
  echo "FAIL: expected a line 'forest-fire: cannot ...' that names the missing DISPLAY"
  exit 1
fi
echo "PASS"
