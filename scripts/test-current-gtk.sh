#!/usr/bin/env bash
# Builds the program and runs its tests against the GTK that current
# distributions ship (Debian 13's, GTK 4.18), from Debian's own packages:
#
#   bash scripts/test-current-gtk.sh
#
# A Debian 13 root with the build dependencies is made with mmdebstrap from
# the mirror this machine's apt already uses, and cached as a tarball under
# $MEMWARDEN_CI_CACHE (default /var/cache/memwarden-ci), keyed by the suite
# and the package list, so a later run only unpacks it. Each run unpacks a
# fresh copy, mounts the source read-only into it and, in private mount and
# pid namespaces (so every mount and every process goes with the run), builds
# with warnings as errors and runs:
#   - every test label (unit, gui, dbus, e2e) on X11, as scripts/test.sh does;
#   - the Wayland end-to-end tests (window, notification action, activation)
#     under a headless weston (scripts/test-session.sh with
#     MEMWARDEN_TEST_DISPLAY=wayland); the other end-to-end tests find
#     windows through the X server and run on X11 only.
# Needs root (it is what CI runs as); the whole run is bounded by
# MEMWARDEN_CURRENT_GTK_TIMEOUT seconds (default 2700).
set -euo pipefail

readonly SUITE=trixie
# What the root holds besides Debian's essential packages and apt: the build
# dependencies of scripts/install-deps.sh that the tests use, and weston.
readonly PACKAGES=(
    cmake g++ make pkg-config ccache
    libgtk-4-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
    libarchive-dev zlib1g-dev nlohmann-json3-dev libre2-dev libfmt-dev
    libgtest-dev libgmock-dev
    xvfb xauth dbus-daemon dbus-bin libglib2.0-bin x11-utils xdotool
    desktop-file-utils python3-dbus python3-gi dunst
    librsvg2-common shared-mime-info adwaita-icon-theme fonts-dejavu-core
    tar gzip procps weston
)

# --- inside the root: build and test -----------------------------------------
if [ "${1:-}" = "--inside" ]; then
    jobs=${MEMWARDEN_JOBS:-$(nproc)}
    export CCACHE_DIR=/ccache CCACHE_BASEDIR=/src
    gtk_version=$(pkg-config --modversion gtk4)
    echo "== GTK $gtk_version: build with warnings as errors"
    werror=(-DCMAKE_CXX_FLAGS=-Werror)
    if grep -q MEMWARDEN_WERROR /src/CMakeLists.txt; then werror=(-DMEMWARDEN_WERROR=ON); fi
    cmake -S /src -B /build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${werror[@]}" \
        -DMEMWARDEN_BUILD_BENCH=OFF \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
    # MEMWARDEN_TARGETS and MEMWARDEN_TESTS (a ctest regex) narrow a run
    # while one works on a part.
    targets=()
    for target in ${MEMWARDEN_TARGETS:-}; do targets+=(--target "$target"); done
    cmake --build /build -j "$jobs" "${targets[@]}"
    only=()
    if [ -n "${MEMWARDEN_TESTS:-}" ]; then only=(-R "$MEMWARDEN_TESTS"); fi

    status=0
    echo "== GTK $gtk_version on X11: every test"
    ctest --test-dir /build -L 'unit|gui|dbus|e2e' "${only[@]}" --output-on-failure -j "$jobs" || status=1

    echo "== GTK $gtk_version on Wayland (headless weston): window, activation and notification tests"
    MEMWARDEN_TEST_DISPLAY=wayland \
        ctest --test-dir /build -L e2e -R wayland --verbose -j "$jobs" || status=1
    exit "$status"
fi

# --- in the namespaces: mount, then run the inside part in the root -----------
if [ "${1:-}" = "--namespace" ]; then
    root=$2 repo=$3 ccache=$4
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs -o mode=1777 tmpfs "$root/dev/shm"
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
    mkdir -p "$root/src" "$root/ccache" "$root/build"
    mount --bind "$repo" "$root/src"
    mount -o remount,bind,ro "$root/src"
    mount --bind "$ccache" "$root/ccache"
    # Not exec: this shell stays pid 1 of the namespace and reaps orphans.
    chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin \
        HOME=/root LANG=C.UTF-8 TERM=dumb CI="${CI:-}" MEMWARDEN_JOBS="${MEMWARDEN_JOBS:-}" \
        MEMWARDEN_TARGETS="${MEMWARDEN_TARGETS:-}" MEMWARDEN_TESTS="${MEMWARDEN_TESTS:-}" \
        /bin/bash /src/scripts/test-current-gtk.sh --inside
    exit $?
fi

# --- on the machine: the cached root, a fresh copy, the namespaces -----------
cd "$(dirname "$0")/.."
repo=$PWD
if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E bash "$0" "$@"
fi

stage_start=$SECONDS
cache_dir=${MEMWARDEN_CI_CACHE:-/var/cache/memwarden-ci}
limit=${MEMWARDEN_CURRENT_GTK_TIMEOUT:-2700}
mkdir -p "$cache_dir"

# The first "deb" source of this machine's own Debian release: the mirror the
# machine already uses, whatever its address.
host_mirror() {
    local codename file
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        awk -v want="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " want " ") && uri != "") {
                    print uri; found = 1; exit
                }
                types = ""; suites = ""; uri = ""
            }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]*#/ { next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "uris:" { uri = $2 }
            END { if (!found) flush() }' "$file"
    done
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -e 's/\[[^]]*\]//' "$file" | awk -v want="$codename" '$1 == "deb" && $3 == want { print $2; exit }'
    done
}
mirror=$(host_mirror | head -n 1)
if [ -z "$mirror" ]; then
    echo "test-current-gtk.sh: no Debian source found in this machine's apt sources" >&2
    exit 1
fi

if ! command -v mmdebstrap >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends mmdebstrap
fi

key=$(printf '%s\n' "$SUITE" "${PACKAGES[@]}" | sha256sum | cut -c1-16)
tarball="$cache_dir/$SUITE-$key.tar"
if [ ! -s "$tarball" ]; then
    echo "== making the $SUITE root (cached as $tarball)"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    rm -f "$tarball.part"
    timeout 1800 mmdebstrap --quiet --variant=apt --mode=root --format=tar \
        --include="$(IFS=,; echo "${PACKAGES[*]}")" \
        "$SUITE" "$tarball.part" "deb [signed-by=$keyring] $mirror $SUITE main"
    mv "$tarball.part" "$tarball"
    # Older roots of other package lists are of no further use.
    find "$cache_dir" -maxdepth 1 -name "$SUITE-*.tar" ! -name "$(basename "$tarball")" -delete
fi
echo "== $SUITE root ready after $((SECONDS - stage_start)) s"

work=$(mktemp -d "${TMPDIR:-/tmp}/memwarden-current-gtk.XXXXXX")
run_pid=""
cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    # timeout passes the signal on; unshare's child, pid 1 of the run's pid
    # namespace, dies with unshare and takes every process of the run along.
    if [ -n "$run_pid" ]; then
        kill -TERM "$run_pid" 2>/dev/null
        wait "$run_pid" 2>/dev/null
    fi
    # The mounts live in the run's own mount namespace, gone with it; never
    # cross into a mount that is still there all the same.
    rm -rf --one-file-system -- "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir "$work/root"
tar -xf "$tarball" -C "$work/root"
mkdir -p "$cache_dir/ccache-$SUITE"

# In the background, so that a signal to this script is handled at once.
timeout --kill-after=30 "$limit" \
    unshare --mount --pid --fork --kill-child --propagation private \
    bash "$repo/scripts/test-current-gtk.sh" --namespace "$work/root" "$repo" "$cache_dir/ccache-$SUITE" \
    </dev/null &
run_pid=$!
status=0
wait "$run_pid" || status=$?
run_pid=""
echo "== $SUITE stage took $((SECONDS - stage_start)) s (exit $status)"
exit "$status"
