#!/usr/bin/env bash
# Start-up time of memwarden-notify: from starting the program to its report
# window being mapped (its first frame) under Xvfb, on the demo state folder
# and on a year of synthetic captures, beside the same time for a minimal
# GTK 4 window program (bench/minimal_window.c), in the same run and
# interleaved. Prints each program's median, their ratio and the median peak
# RSS of each (read from /proc just before the program is stopped).
#
#   scripts/bench-startup.sh [BUILD_DIR [RUNS]]
#
# BUILD_DIR (default "build") must hold the built memwarden-notify, the share
# folder and bench/minimal_window (a build configured with
# -DMEMWARDEN_BUILD_BENCH=ON, as scripts/test.sh does, makes all three). The
# measurement runs inside scripts/test-session.sh: a private Xvfb and session
# bus, and a fake systemctl first on PATH, as in the tests, so the machine's
# own user manager does not enter the figures. The window is found by
# polling `xdotool search --onlyvisible` (its --sync mode polls only every
# half second); each poll costs a few milliseconds, the same for both.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${1:-build}
runs=${2:-11}
case "$build" in /*) ;; *) build="$top/$build" ;; esac

program="$build/notifier/memwarden-notify"
minimal="$build/bench/minimal_window"
views="$build/bench/bench_views"
for binary in "$program" "$minimal" "$views"; do
    if [ ! -x "$binary" ]; then
        echo "bench-startup: $binary is missing; build first (cmake -S . -B $build -DMEMWARDEN_BUILD_BENCH=ON && cmake --build $build)" >&2
        exit 1
    fi
done

if [ -z "${MEMWARDEN_TEST_SERVICE_DIR:-}" ]; then
    exec bash scripts/test-session.sh bash "$0" "$build" "$runs"
fi

readonly WINDOW_WAIT_MS=20000
work=$(mktemp -d "${TMPDIR:-/tmp}/memwarden-bench.XXXXXX")
app_pid=""
cleanup() {
    stop_app
    rm -rf -- "$work"
}
trap cleanup EXIT

mkdir -p "$work/bin"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/systemctl"
chmod +x "$work/bin/systemctl"
export PATH="$work/bin:$PATH"
export MEMWARDEN_PACKAGE_DIR="$work/packages"
unset MEMWARDEN_SHARE

now_us() {
    local t=${EPOCHREALTIME/[.,]/}
    NOW_US=$((10#$t))
}

stop_app() {
    [ -n "$app_pid" ] || return 0
    kill -TERM "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
    app_pid=""
}

# Starts "$@", waits until a visible window titled exactly $TITLE exists, and
# sets ELAPSED_US and RSS_KIB (the peak so far); then stops the program by
# its pid.
time_window() {
    local title=$1 start deadline found=""
    shift
    now_us
    start=$NOW_US
    "$@" >/dev/null 2>"$work/stderr" &
    app_pid=$!
    deadline=$((start + WINDOW_WAIT_MS * 1000))
    while now_us && [ "$NOW_US" -lt "$deadline" ]; do
        if xdotool search --onlyvisible --name "^${title}\$" >/dev/null 2>&1; then
            found=yes
            break
        fi
    done
    ELAPSED_US=$((NOW_US - start))
    RSS_KIB=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app_pid/status" 2>/dev/null || echo 0)
    stop_app
    if [ -z "$found" ]; then
        echo "bench-startup: no window \"$title\" within $((WINDOW_WAIT_MS / 1000)) s from $1" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
}

median_ms() {
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END {
        m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.1f", m / 1000 }'
}

program_title="Zaviz IRAD · Memwarden Status"
minimal_title="memwarden bench: minimal window"

"$views" --shape=year --write-state="$work/year" >/dev/null

# Prints the figures for one state folder ($1 names it, $2 is the folder).
measure() {
    local name=$1
    export MEMWARDEN_STATE_DIR=$2
    # One of each first, not counted: page cache, fontconfig cache, the X server.
    time_window "$program_title" "$program"
    time_window "$minimal_title" "$minimal"

    local program_us=() minimal_us=() program_rss=() minimal_rss=()
    for _ in $(seq 1 "$runs"); do
        time_window "$program_title" "$program"
        program_us+=("$ELAPSED_US")
        program_rss+=("$RSS_KIB")
        time_window "$minimal_title" "$minimal"
        minimal_us+=("$ELAPSED_US")
        minimal_rss+=("$RSS_KIB")
    done

    local program_ms minimal_ms program_mib minimal_mib
    program_ms=$(median_ms "${program_us[@]}")
    minimal_ms=$(median_ms "${minimal_us[@]}")
    program_mib=$(median_ms "${program_rss[@]}" | awk '{ printf "%.0f", $1 * 1000 / 1024 }')
    minimal_mib=$(median_ms "${minimal_rss[@]}" | awk '{ printf "%.0f", $1 * 1000 / 1024 }')
    echo "start to mapped window, $runs runs each, interleaved, under Xvfb, $name state folder"
    echo "  memwarden-notify (Status view): median ${program_ms} ms, peak RSS ${program_mib} MiB; runs (ms):$(to_ms "${program_us[@]}")"
    echo "  minimal GTK 4 window:           median ${minimal_ms} ms, peak RSS ${minimal_mib} MiB; runs (ms):$(to_ms "${minimal_us[@]}")"
    awk -v p="$program_ms" -v m="$minimal_ms" -v pr="$program_mib" -v mr="$minimal_mib" 'BEGIN {
        printf "  ratio: %.2fx the floor (target: within 1.5x); memory %.2fx\n", p / m, pr / mr }'
}

to_ms() { for v in "$@"; do printf ' %.0f' "$(awk -v v="$v" 'BEGIN { print v / 1000 }')"; done; }
measure demo "$top/examples/demo-state"
measure year "$work/year"
