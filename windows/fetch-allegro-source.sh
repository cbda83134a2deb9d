#!/usr/bin/env bash
# Fetches Debian's source tarball of Allegro 4.4.3.1 into DIR (by default build-windows/), apt
# checking its hash against the archive's signed index. The machine's own apt configuration is
# left as it is: the deb-src entries for the archives it already uses, the lists and the cache
# all live in DIR/apt. A copy is kept in the user's cache folder, and taken from there the next
# time if its SHA-256 is still the one below. Prints the tarball's path.
set -euo pipefail
dir=$(realpath -m "${1:-build-windows}")
name=allegro4.4_4.4.3.1.orig.tar.gz
sha256=ec19dbc9a021244582b4819b3583ee594b50141f9fcf6944a4ed8069cbf8d4d4
tarball=$dir/$name
kept=${XDG_CACHE_HOME:-$HOME/.cache}/forest-fire/$name
# A copy stopped half-way is not left behind, in the cache folder or here.
part=
remove_part() { [ -z "$part" ] || rm -f -- "$part"; }
trap remove_part EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
if [ -f "$tarball" ]; then
    echo "$tarball"
    exit 0
fi
if [ -f "$kept" ] && echo "$sha256  $kept" | sha256sum --check --status; then
    mkdir -p "$dir"
    part=$(mktemp "$tarball.part-XXXXXX")
    cp "$kept" "$part"
    chmod 644 "$part"
    mv "$part" "$tarball"
    part=
    echo "$tarball"
    exit 0
fi

apt_dir=$dir/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    sort -u | sed 's/^/deb-src /' >"$apt_dir/sources.list"
if [ ! -s "$apt_dir/sources.list" ]; then
    echo "fetch-allegro-source: apt knows no archive to take the source from" >&2
    exit 1
fi
apt_private=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)
[ "$(id -u)" -eq 0 ] || apt_private+=(-o Debug::NoLocking=1)
apt-get "${apt_private[@]}" -qq update >&2
(cd "$dir" && apt-get "${apt_private[@]}" source --tar-only --download-only allegro4.4 >&2)
if [ ! -f "$tarball" ]; then
    echo "fetch-allegro-source: apt gave no $name" >&2
    exit 1
fi
if [ ! -e "$kept" ]; then
    mkdir -p "$(dirname "$kept")"
    part=$(mktemp "$kept.part-XXXXXX")
    cp "$tarball" "$part"
    chmod 644 "$part"
    mv -n "$part" "$kept"
    remove_part
    part=
fi
echo "$tarball"
