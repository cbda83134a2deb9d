#!/usr/bin/env bash
# The Debian package as built from the source package: its program is hardened as Debian's
# build flags harden it, it holds the manual page and the copyright file says the licence, the
# manual page renders with no warning, and its AppStream metadata, which software centres read,
# is valid, names the package's desktop entry and has the package's upstream version as its
# latest release. (lintian's checks run where the package is built.)
# Usage: debian_package.sh DEB WORK_DIR
#   It works in a new folder inside WORK_DIR, removed if the test passes.
set -u
deb=$1
mkdir -p "$2"
work=$(mktemp -d "$2/run.XXXXXX")
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
# Position-independent, stack protector, fortified functions, read-only relocations, immediate
# binding. Not control-flow or branch protection: they come with Debian 13's build flags, not
# with those of Debian 12, where the package is built (and whose hardening-check has no check
# of branch protection).
not_in_debian_12=(--nocfprotection)
if hardening-check --help 2>&1 | grep -q -- --nobranchprotection; then
    not_in_debian_12+=(--nobranchprotection)
fi
hardening-check "${not_in_debian_12[@]}" "$work/root/usr/bin/forest-fire" ||
    fail "usr/bin/forest-fire lacks some of Debian's hardening"
page=$work/root/usr/share/man/man1/forest-fire.1.gz
[ -f "$page" ] || fail "the package has no usr/share/man/man1/forest-fire.1.gz"
grep -q "^License: Expat$" "$work/root/usr/share/doc/forest-fire/copyright" ||
    fail "the copyright file does not say Expat"

# groff's every warning, and man's own, as lintian's check of manual pages does it.
zcat "$page" | groff -ww -z -man 2>"$work/groff.log"
[ -s "$work/groff.log" ] && { cat "$work/groff.log"; fail "groff warns about the manual page"; }
LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" \
    >/dev/null 2>"$work/man.log"
[ -s "$work/man.log" ] && { cat "$work/man.log"; fail "man warns about the manual page"; }
for section in NAME SYNOPSIS DESCRIPTION OPTIONS KEYS COLOURS "EXIT STATUS" FILES "SEE ALSO"; do
    zcat "$page" | grep -q "^\.SH \"\?$section\"\?$" || fail "the manual page has no $section"
done

# The metainfo file with the files it names (the desktop entry), as a software centre sees
# them; every note shown, errors and warnings fail.
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml 2>/dev/null) ||
    fail "the package has no usr/share/metainfo/*.metainfo.xml"
appstreamcli validate-tree --no-net --pedantic --explain "$work/root" >"$work/appstream.log" 2>&1
status=$?
cat "$work/appstream.log"
[ $status -eq 0 ] || fail "appstreamcli validate-tree fails (status $status)"
if grep -qE "^ *[EW]: " "$work/appstream.log"; then fail "appstreamcli reports errors or warnings"; fi
id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[ "$(basename "$metainfo")" = "$id.metainfo.xml" ] || fail "$(basename "$metainfo") is not named by its ID, $id"
released=$(grep -o '<release version="[^"]*"' "$metainfo" | head -1 | cut -d'"' -f2)
version=$(dpkg-deb -f "$deb" Version)
[ "$released" = "${version%-*}" ] ||
    fail "the metainfo's latest release is $released, the package's version $version"

rm -rf "$work"
echo "PASS: $(basename "$deb"): the program hardened; the manual page renders with no" \
     "warning; the AppStream metadata of $id is valid"
