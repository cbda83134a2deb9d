#!/usr/bin/env bash
# Fetches Debian's source tarball of Allegro 4.4.3.1 into DIR (by default build-windows/), apt
# checking its hash against the archive's signed index. The machine's own apt configuration is
# left as it is: the deb-src entries for the archives it already uses, the lists and the cache
# all live in DIR/apt. Prints the tarball's path.
set -euo pipefail
dir=$(realpath -m "${1:-build-windows}")
tarball=$dir/allegro4.4_4.4.3.1.orig.tar.gz
if [ -f "$tarball" ]; then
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
    echo "fetch-allegro-source: apt gave no $(basename "$tarball")" >&2
    exit 1
fi
echo "$tarball"
