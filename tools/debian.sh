#!/usr/bin/env bash
# The Debian source package, and what Debian's own tools do with it (./dev.sh calls these):
#   tools/debian.sh source COMMIT OUTDIR   the source package of COMMIT: the upstream tarball
#                    (git archive, without debian/), debian.tar.xz and .dsc
#   tools/debian.sh build DSC OUTDIR CODENAME HOST [BUILDINFO]   its binary packages for the
#                    architecture HOST (amd64, or arm64: cross-built), built by sbuild in a clean
#                    system of that release, with lintian's checks; as BUILDINFO records if given
#   tools/debian.sh rebuild FOLDER OUTDIR   the packages of a release in FOLDER built again
#                    from its .dsc, as its .buildinfo files record, into OUTDIR (a missing
#                    folder), and compared with FOLDER's: the same bytes
#   tools/debian.sh same-packages FOLDER1 FOLDER2   whether the two folders hold the same
#                    packages, byte for byte, and .buildinfo files alike but for their hour
#   tools/debian.sh autopkgtest DSC DEB CODENAME   its tests (debian/tests) on DEB, installed by
#                    autopkgtest in a clean system of that release
#   tools/debian.sh system CODENAME   the path of a clean system of that release (made if need be)
#   tools/debian.sh sources CODENAME   the Debian archives this machine's apt uses, as sources
#                    for that release; tools/debian.sh apt-options: its settings for them
#   tools/debian.sh piuparts DEB TARBALL CODENAME   install, remove and purge by piuparts, in
#                    that system (root)
#   tools/debian.sh reprotest DSC   built twice by reprotest, with the build path, time, locale,
#                    umask, file order and more varied: the same packages
#   tools/debian.sh arm64-libraries DEB DIR   the arm64 libraries that DEB depends on, unpacked
#                    into DIR, for running its program through QEMU
# Each clean system is a tarball made by mmdebstrap in the user's cache folder, remade when a
# week old; sbuild and autopkgtest bring it up to date with apt at each use. sbuild and
# autopkgtest run it in user namespaces, with the user's subordinate ids (/etc/subuid).
set -euo pipefail
shopt -s inherit_errexit  # a failure in $(...) stops the script too
here=$(realpath "$(dirname "$0")/..")
cache=$(realpath -m "${XDG_CACHE_HOME:-$HOME/.cache}")/forest-fire/debian
. "$here/tools/stopping.sh"

fail() {
    echo "tools/debian.sh: $*" >&2
    exit 1
}
# Without ps, what this starts would seem to have ended when asked to.
command -v ps >/dev/null || fail "it needs ps, from Debian's procps"

# What a run makes on its way goes, however it ends: in a folder of its own, which is the
# TMPDIR of the tools it runs (lintian's files, the systems that sbuild and autopkgtest unpack).
# In /tmp, as sbuild's own, and open to others: a system's root is one of the user's
# subordinate ids, which a private folder of the caller's (a release's) would bar. Files of
# those systems belong to those ids: a user who is not root removes them in a user namespace
# that maps them, as the tools themselves do.
# The tools it runs in the background go first, each a process group of its own: sbuild and
# the others (in children) and the builds of rebuild (in groups), which stop their own children
# before they end, so they are given longer.
scratch=() children=() groups=()
remove_scratch() {
    trap '' INT TERM HUP  # a second request does not cut this short
    if [ ${#groups[@]} -gt 0 ]; then
        end_groups 90 "${children[@]}" "${groups[@]}"
    else
        end_groups 30 "${children[@]}"
    fi
    [ ${#scratch[@]} -gt 0 ] || return 0
    rm -rf -- "${scratch[@]}" 2>/dev/null ||
        unshare --map-root-user --map-auto rm -rf -- "${scratch[@]}"
}
trap remove_scratch EXIT
take_requests

# A new temporary file or folder, made by mktemp with ARGUMENTS (whole, whatever request
# comes), in the list of what goes before anything can end the run; its path in $made.
scratch_new() {  # MKTEMP-ARGUMENTS...
    defer_requests
    made=$(trap '' INT TERM HUP; exec mktemp "$@") || made=
    [ -z "$made" ] || scratch+=("$made")
    take_requests
    [ -n "$made" ] || fail "mktemp $* failed"
}

# COMMAND in the background, noted as this run's, and waited for: a request to stop this
# script alone then ends it too (bash acts on a request only once its foreground command ends).
# It runs in a session of its own, whose process group can be stopped whole (job control is off
# here, so the child is no group leader and setsid makes the session without a fork), with no
# terminal to read or write from another group. Requests wait until that session exists: until
# then the child is this shell's copy, which would take a request as this shell's and lose it.
in_child() {  # COMMAND...
    local status=0 stat fields=()
    defer_requests
    setsid env --default-signal=INT,QUIT "$@" </dev/null &
    children=($!)
    while read -r stat 2>/dev/null <"/proc/$!/stat"; do
        read -ra fields <<<"${stat##*) }"  # state, parent, group, session, ...
        [ "${fields[0]}" != Z ] && [ "${fields[3]}" != "$!" ] || break
    done
    take_requests
    wait "${children[0]}" || status=$?
    children=()
    return "$status"
}

scratch_new -d -p /tmp forest-fire-debian.XXXXXX
TMPDIR=$made
chmod 755 "$TMPDIR"
export TMPDIR

# The Debian archives this machine's apt uses, in $main and $security; then as mmdebstrap's
# sources for CODENAME: the main archive, and for a stable release its updates and security.
main= security=
archives() {
    local uri label release
    while read -r uri label release; do
        case "$label" in
        Debian) [[ $release == *-* ]] || main=${main:-$uri} ;;
        Debian-Security) security=${security:-$uri} ;;
        esac
    done < <(apt-get indextargets --format '$(REPO_URI) $(LABEL) $(RELEASE)' \
                 'Identifier: Packages' | sort -u)
    [ -n "$main" ] || fail "this machine's apt uses no Debian archive to make a $1 system from"
}
sources() {
    archives "$1"
    echo "deb $main $1 main"
    if [ "$1" != sid ]; then
        echo "deb $main $1-updates main"
        [ -z "$security" ] || echo "deb $security $1-security main"
    fi
}

# This machine's apt settings for reaching the archive and trusting what it serves (proxies,
# whether the Release files' dates are checked), one apt option a line, for the systems made.
apt_options() {
    apt-config dump --no-empty --format '%f "%v";%n' |
        grep -E '^Acquire::((https?|ftp)::Proxy|Check-Valid-Until|Check-Date|Max-FutureTime)[: ]' ||
        true
}

# A clean amd64 system of CODENAME, as a tarball (gzip, which piuparts reads too), made if
# missing or a week old: its path in $tarball. One maker at a time; the others wait.
system() {
    local codename=$1 path=$cache/$1-amd64.tar.gz lock new
    mkdir -p "$cache"
    exec {lock}>"$cache/.$codename.lock"
    in_child flock "$lock"
    if [ ! -f "$path" ] || [ -n "$(find "$path" -mmin +10080)" ]; then
        echo "Making a clean $codename system in $path" >&2
        new=$cache/.$codename.$$.tar.gz
        scratch+=("$new")
        mapfile -t lists < <(sources "$codename")
        mapfile -t options < <(apt_options)
        in_child mmdebstrap --quiet --variant=buildd --skip=output/mknod \
            "${options[@]/#/--aptopt=}" "$codename" "$new" "${lists[@]}" >&2
        mv -f "$new" "$path"
    fi
    exec {lock}>&-
    tarball=$path
}

# lintian's every tag, pedantic ones included; an error or a warning fails. But for one: the
# first upload closes no bug, as it has none yet (the ITP bug that an upload of a new package
# closes).
lint() {
    lintian --pedantic --display-info --tag-display-limit 0 --fail-on error,warning \
        --suppress-tags initial-upload-closes-no-bugs "$@"
}

# FILE's fields but those NAMEd, each field with its continuation lines.
fields_but() {  # FILE NAME...
    local file=$1
    shift
    awk -v names="$*" 'BEGIN { n = split(names, list, " "); for (i = 1; i <= n; i++) drop[list[i]] }
                       /^$/ { skip = 0 }
                       /^[^ ]/ { skip = substr($0, 1, index($0, ":") - 1) in drop }
                       !skip' "$file"
}

# The lines of FILE's field NAME: its value, or the list on its continuation lines.
field() {  # FILE NAME
    awk -v name="$2" '/^$/ { on = 0 }
                      /^[^ ]/ { on = index($0, name ":") == 1; if (on) sub(/^[^:]*: ?/, "") }
                      on && NF' "$1"
}

# The value of FILE's field NAME (DEB_BUILD_OPTIONS: of its Environment), which must be there
# once and match PATTERN whole: a .buildinfo may come from anywhere, and what it says goes
# into sbuild's commands.
recorded() {  # FILE NAME PATTERN
    local value LC_ALL=C  # the pattern's ranges in ASCII
    if [ "$2" = DEB_BUILD_OPTIONS ]; then
        value=$(field "$1" Environment | sed -n 's/^ DEB_BUILD_OPTIONS="\(.*\)"$/\1/p')
    else
        value=$(field "$1" "$2")
    fi
    [[ $value =~ ^($3)$ ]] || fail "${1##*/} records no $2 of the form $3"
    echo "$value"
}

# What a .buildinfo of ours records: the build's path and dpkg-buildpackage's options.
recorded_path='/build/[a-z0-9][a-z0-9.+-]*/[a-z0-9][a-z0-9.+~-]*'
recorded_options='(nocheck )?parallel=[1-9][0-9]*'

# The names of FOLDER's files matching each PATTERN, one a line, in $names: at least one each,
# and plain names only (no blank, newline or quote that could make two names look like one).
names_of() {  # FOLDER PATTERN...
    local folder=$1 pattern file found LC_ALL=C  # the pattern's ranges in ASCII
    shift
    [ -d "$folder" ] || fail "$folder is not a folder"
    names=
    for pattern in "$@"; do
        found=
        for file in "$folder"/$pattern; do
            [ -e "$file" ] || [ -L "$file" ] || continue
            [[ ${file##*/} =~ ^[A-Za-z0-9][A-Za-z0-9._+~-]*$ ]] ||
                fail "$folder holds a file of an unusual name: $(printf %q "${file##*/}")"
            [ -f "$file" ] && [ ! -L "$file" ] && [ -r "$file" ] ||
                fail "$file is not a plain file that can be read"
            names+=${file##*/}$'\n' found=1
        done
        [ -n "$found" ] || fail "$folder holds no $pattern"
    done
}

# Whether FOLDER2 holds FOLDER1's Debian packages, byte for byte, and the same .buildinfo files
# but for the hour of the build and the versions of the build system's packages: Debian's
# archive moves on (a kernel headers update, say) and the .buildinfo records it. When those
# versions differ the changed ones are shown, as the likely cause of any package that differs.
same_packages() {  # FOLDER1 FOLDER2
    local one=$1 two=$2 first name same=0 a=$TMPDIR/one b=$TMPDIR/two
    names_of "$two" '*.deb' '*.buildinfo'
    first=$names
    names_of "$one" '*.deb' '*.buildinfo'
    # Files, not process substitutions: bash 5.2 can lose a request that comes while it sets
    # one up. What the files show comes through cat -v: it is not this program's own text.
    if [ "$names" != "$first" ]; then
        printf %s "$names" >"$a"
        printf %s "$first" >"$b"
        echo "The two folders hold other files:"
        diff "$a" "$b" | cat -v
        same=1
    fi
    for name in $names; do
        [ -f "$two/$name" ] || continue  # named above
        if [[ $name == *.deb ]]; then
            cmp -s "$one/$name" "$two/$name" || { echo "$name differs"; same=1; }
            continue
        fi
        fields_but "$one/$name" Build-Date Installed-Build-Depends >"$a"
        fields_but "$two/$name" Build-Date Installed-Build-Depends >"$b"
        if ! diff "$a" "$b" >"$TMPDIR/diff"; then
            cat -v "$TMPDIR/diff"
            same=1
        fi
        field "$one/$name" Installed-Build-Depends >"$a"
        field "$two/$name" Installed-Build-Depends >"$b"
        if ! cmp -s "$a" "$b"; then
            echo "Debian's archive changed between the two builds of $name:"
            diff "$a" "$b" | grep '^[<>]' | cat -v || true
        fi
    done
    return "$same"
}

case "${1:-}" in
source)
    commit=$2 out=$3
    version=$(git -C "$here" show "$commit:debian/changelog" | dpkg-parsechangelog -l- -SVersion)
    upstream=${version%-*}
    umask 022
    mkdir -p -- "$out"
    scratch_new -d "$out/.source.XXXXXX"
    work=$made
    # The commit's own time inside (git archive), and gzip's none: the same tarball each time.
    git -C "$here" archive --format=tar --prefix="forest-fire-$upstream/" "$commit" -- . \
        ':(exclude)debian' | xz -T1 >"$work/forest-fire_$upstream.orig.tar.xz"
    tar -xf "$work/forest-fire_$upstream.orig.tar.xz" -C "$work"
    git -C "$here" archive --format=tar "$commit" debian | tar -x -C "$work/forest-fire-$upstream"
    (cd "$work" && dpkg-source --build "forest-fire-$upstream" >/dev/null)
    for file in "$work"/forest-fire_* "$work/lintian-source.log"; do
        [ ! -e "$out/${file##*/}" ] && [ ! -L "$out/${file##*/}" ] ||
            fail "$out/${file##*/} is there already: it is left as it is"
    done
    mv "$work"/forest-fire_* "$out/"
    lint "$out/forest-fire_$version.dsc" >"$out/lintian-source.log" 2>&1 ||
        { cat "$out/lintian-source.log" >&2; fail "lintian finds errors or warnings in the source"; }
    echo "$out/forest-fire_$version.dsc"
    ;;
build)
    dsc=$(realpath "$2") out=$3 codename=$4 host=$5 recorded=${6:-}
    # Built in the same path each time, which dpkg's .buildinfo records (nothing else holds it).
    # Of the caller's build settings (CFLAGS, DEB_BUILD_OPTIONS, ...) none gets in: by default
    # dpkg-buildpackage runs as many jobs as the machine has cores, and records that.
    build_path=/build/forest-fire
    unset DEB_BUILD_OPTIONS DEB_BUILD_PROFILES
    if [ -n "$recorded" ]; then
        # dpkg-buildpackage ran in the package's folder inside sbuild's build path.
        build_path=$(recorded "$recorded" Build-Path "$recorded_path")
        build_path=${build_path%/*}
        DEB_BUILD_OPTIONS=$(recorded "$recorded" DEB_BUILD_OPTIONS "$recorded_options")
        export DEB_BUILD_OPTIONS
    fi
    system "$codename"
    mkdir -p -- "$out"
    # OUTDIR may hold another architecture's build, not one of this: nothing is replaced.
    for file in "$out"/*"_$host."* "$out/sbuild-$host.log" "$out/lintian-$host.log"; do
        [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$file is there already: it is left as it is"
    done
    log=$out/sbuild-$host.log
    # sbuild's settings only (no ~/.sbuildrc), but that its system is unpacked in TMPDIR, not
    # in /tmp, and that no variable but DEB_BUILD_OPTIONS, set above, goes into the build;
    # lintian runs here.
    settings=$TMPDIR/sbuild.conf
    printf '$unshare_tmpdir_template = "%s/sbuild.XXXXXXXXXX";\n' "$TMPDIR" >"$settings"
    printf '$environment_filter = ["^DEB_BUILD_OPTIONS\\$"];\n1;\n' >>"$settings"
    if ! SBUILD_CONFIG=$settings in_child sbuild --chroot-mode=unshare --chroot="$tarball" \
            --dist="$codename" --host="$host" --build-path="$build_path" --arch-any --no-arch-all \
            --no-source --nolog --no-run-lintian --no-run-piuparts --no-run-autopkgtest \
            --build-dir="$out" "$dsc" >"$log" 2>&1; then
        tail -n 40 "$log" >&2
        fail "sbuild failed: the whole log is $log"
    fi
    lint "$out"/forest-fire*_"$host".deb >"$out/lintian-$host.log" 2>&1 ||
        { cat "$out/lintian-$host.log" >&2; fail "lintian finds errors or warnings in the packages"; }
    ls "$out"/forest-fire_*_"$host".deb
    ;;
rebuild)
    # (OUTDIR whole, a last newline included, and never taken for an option.)
    [ ! -e "$3" ] && [ ! -L "$3" ] || fail "$3 must be a folder that does not exist yet"
    folder=$(realpath "$2") out=$(realpath -m -- "$3"; echo .) out=${out%$'\n.'}
    names_of "$folder" '*.dsc' '*.buildinfo'
    dsc=$(grep '\.dsc$' <<<"$names")
    [ "$(wc -l <<<"$dsc")" -eq 1 ] || fail "$folder must hold one source package (.dsc)"
    dsc=$folder/$dsc
    buildinfos=() architectures=()
    for name in $(grep '\.buildinfo$' <<<"$names"); do
        buildinfos+=("$folder/$name")
        architectures+=("$(recorded "$folder/$name" Architecture 'amd64|arm64')")
        recorded "$folder/$name" Build-Path "$recorded_path" >/dev/null
        recorded "$folder/$name" DEB_BUILD_OPTIONS "$recorded_options" >/dev/null
    done
    [ -z "$(printf '%s\n' "${architectures[@]}" | sort | uniq -d)" ] ||
        fail "$folder holds two .buildinfo files of one architecture"
    # Built and compared in a folder of this run's own; OUTDIR is made only at the end, holding
    # the results (tools/place.py), the logs too when a build failed, so that nothing of
    # anyone's there is replaced or removed, and a request to stop leaves no OUTDIR.
    work=$TMPDIR/rebuilt
    mkdir "$work"
    shown=$3
    place() {
        local status=0
        place_files "$TMPDIR/stop" --new "$out" "$shown" "$work"/* 2>"$TMPDIR/why" ||
            status=$?
        [ "$status" -le 128 ] || exit "$status"  # a request ended it
        [ "$status" -eq 0 ] || fail "$(cat "$TMPDIR/why")"
        take_requests
    }
    # Each architecture as its .buildinfo records; built side by side, each in a process group
    # of its own, which goes whole when this ends.
    defer_requests
    set -m
    for i in "${!buildinfos[@]}"; do
        "$0" build "$dsc" "$work" bookworm "${architectures[i]}" "${buildinfos[i]}" >/dev/null &
        groups+=($!)
    done
    set +m
    take_requests
    # Each looked at as it ends and then forgotten: a group that has ended may be another's
    # soon. (bash 5.2's wait -n misses a job that ended before it is called.)
    while [ ${#groups[@]} -gt 0 ]; do
        in_child sleep 0.5
        running=$(jobs -rp)
        for i in "${!groups[@]}"; do
            ! grep -qx "${groups[i]}" <<<"$running" || continue
            status=0
            wait "${groups[i]}" || status=$?
            unset 'groups[i]'
            [ "$status" -eq 0 ] || { place; fail "a build failed: its logs are in $shown"; }
        done
    done
    place
    same_packages "$folder" "$out" ||
        fail "the packages built again from $(basename "$dsc") differ from those in $folder"
    echo "The packages built again from $(basename "$dsc") are those in $folder, byte for byte."
    ;;
same-packages)
    same_packages "$2" "$3"
    ;;
autopkgtest)
    dsc=$(realpath "$2") deb=$(realpath "$3") codename=$4
    system "$codename"
    results=$(mktemp -d)
    scratch+=("$results")
    rmdir "$results"
    # Its unshare maps the user's own subordinate ids, root's included (tools/unshare-own-ids).
    mkdir "$TMPDIR/bin"
    ln -s "$here/tools/unshare-own-ids" "$TMPDIR/bin/unshare"
    status=0
    PATH=$TMPDIR/bin:$PATH autopkgtest --output-dir="$results" --setup-commands='apt-get update' \
        "$deb" "$dsc" -- unshare --release "$codename" --arch amd64 --tarball "$tarball" \
        >"$results.log" 2>&1 || status=$?
    scratch+=("$results.log")
    if [ "$status" -ne 0 ]; then
        cat "$results.log" >&2
        fail "autopkgtest failed in $codename (status $status)"
    fi
    sed -n '/@@@@ summary/,$p' "$results.log"
    ;;
system)
    system "$2"
    echo "$tarball"
    ;;
sources)
    sources "$2"
    ;;
apt-options)
    apt_options
    ;;
piuparts)
    deb=$(realpath "$2") tarball=$3 codename=$4
    archives "$codename"
    mapfile -t lists < <(sources "$codename")
    extra=("${lists[@]:1}")  # the updates and security archives, as piuparts takes them
    log=$(mktemp)
    scratch+=("$log")
    # Debian 13's debconf leaves its folder tmp.ci behind whatever is installed: later piuparts
    # ignore it by default, Debian 12's not yet.
    if ! piuparts --basetgz="$tarball" --distribution="$codename" --mirror="$main main" \
            "${extra[@]/#/--extra-repo=}" --ignore=/var/cache/debconf/tmp.ci/ --no-eatmydata \
            "$deb" >"$log" 2>&1; then
        cat "$log" >&2
        fail "piuparts failed in $codename"
    fi
    grep -E "(PASS|INFO): .*(PASS|ends)" "$log" | tail -n 2
    ;;
reprotest)
    dsc=$(realpath "$2")
    work=$(mktemp -d)
    scratch+=("$work")
    # Every variation but another user's (it needs users made for it).
    if ! (cd "$work" && reprotest --variations=+all,-user_group --store-dir="$work/store" \
              "$dsc" -- null >"$work/log" 2>&1); then
        cat "$work/log" >&2
        fail "the packages built twice differ (reprotest)"
    fi
    sed -n '/Reproduction successful/,$p' "$work/log"
    ;;
arm64-libraries)
    deb=$2 into=$3
    # What the package depends on, by name, unpacked (not installed: nothing of it runs here)
    # from Debian 12's arm64 packages.
    depends=$(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[[:space:]]//g')
    mapfile -t lists < <(sources bookworm)
    tarball=$(mktemp --suffix=.tar)
    scratch+=("$tarball")
    mapfile -t options < <(apt_options)
    mmdebstrap --quiet --variant=extract --architectures=arm64 --include="$depends" \
        --skip=output/mknod "${options[@]/#/--aptopt=}" bookworm "$tarball" "${lists[@]}"
    [ ! -e "$into" ] && [ ! -L "$into" ] || fail "$into is there already: it is left as it is"
    mkdir -p -- "$into"
    tar -xf "$tarball" -C "$into" --no-same-owner --exclude=./dev
    ;;
*)
    sed -n '2,25p' "$0" >&2
    exit 2
    ;;
esac
