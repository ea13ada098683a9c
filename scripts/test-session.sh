#!/usr/bin/env bash
# Runs one command inside a private desktop session and exits with its status:
#   scripts/test-session.sh COMMAND [ARG...]
#
# The session is a fresh Xvfb on a free display and a private session
# dbus-daemon whose only service folder is $MEMWARDEN_TEST_SERVICE_DIR (drop
# .service files there for activation tests; the machine's own session
# services, a notification daemon among them, are never started). HOME and the
# XDG folders point into a temporary folder. The command sees:
#   DISPLAY, DBUS_SESSION_BUS_ADDRESS, MEMWARDEN_TEST_SERVICE_DIR,
#   GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none GSETTINGS_BACKEND=memory,
#   HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME,
#   XDG_STATE_HOME.
# The bus daemon is started with that same environment (plus whatever the
# caller exported), because programs it activates inherit the daemon's
# environment, not the test's. What the bus and the programs it activates
# write is kept and printed only when the command fails.
#
# With MEMWARDEN_TEST_DISPLAY=wayland the display is a headless weston
# instead, and the command sees WAYLAND_DISPLAY and GDK_BACKEND=wayland (no
# DISPLAY).
#
# Whatever happens, everything started here is stopped by its pid: the
# command's process group, programs the bus activated, the bus and the display
# server; the temporary folder is removed. Every wait of this script is
# bounded.
set -u

if [ "$#" -eq 0 ]; then
    echo "usage: test-session.sh COMMAND [ARG...]" >&2
    exit 2
fi

readonly START_TIMEOUT_MS=10000  # for Xvfb and the bus to start
readonly STOP_TIMEOUT_MS=5000    # between SIGTERM and SIGKILL

session_dir=$(mktemp -d "${TMPDIR:-/tmp}/memwarden-session.XXXXXX") || exit 1
display_kind=${MEMWARDEN_TEST_DISPLAY:-x11}
case "$display_kind" in
    x11 | wayland) ;;
    *)
        echo "test-session.sh: MEMWARDEN_TEST_DISPLAY must be x11 or wayland" >&2
        exit 2
        ;;
esac
display_pid=""
bus_pid=""
command_pid=""

# Every process whose parent chain leads to $1, deepest first.
descendants() {
    local -A parent_of=()
    local stat_file stat rest pid ppid p
    for stat_file in /proc/[0-9]*/stat; do
        { read -r stat <"$stat_file"; } 2>/dev/null || continue
        pid=${stat%% *}
        rest=${stat##*) }
        read -r _ ppid _ <<<"$rest"
        parent_of[$pid]=$ppid
    done
    local -a found=() frontier=("$1") next
    while [ "${#frontier[@]}" -gt 0 ]; do
        next=()
        for pid in "${!parent_of[@]}"; do
            for p in "${frontier[@]}"; do
                if [ "${parent_of[$pid]}" = "$p" ]; then next+=("$pid"); fi
            done
        done
        found=("${next[@]}" "${found[@]}")
        frontier=("${next[@]}")
    done
    echo "${found[@]}"
}

# Milliseconds of the wall clock in NOW_MS, without starting a process.
now_ms() {
    local t=${EPOCHREALTIME/[.,]/}
    NOW_MS=$((10#$t / 1000))
}

# Sends SIGTERM to each target ("PID" or "-PGID"), waits a bounded time for
# all of them to go, then sends SIGKILL to what is left.
stop_targets() {
    local target alive deadline
    [ "$#" -gt 0 ] || return 0
    for target in "$@"; do kill -TERM -- "$target" 2>/dev/null; done
    now_ms
    deadline=$((NOW_MS + STOP_TIMEOUT_MS))
    while now_ms && [ "$NOW_MS" -lt "$deadline" ]; do
        alive=0
        for target in "$@"; do
            if kill -0 -- "$target" 2>/dev/null; then alive=1; fi
        done
        [ "$alive" -eq 1 ] || break
        sleep 0.05
    done
    for target in "$@"; do kill -KILL -- "$target" 2>/dev/null; done
    for target in "$@"; do
        case "$target" in -*) ;; *) wait "$target" 2>/dev/null ;; esac
    done
    return 0
}

cleanup() {
    local status=$?
    trap - EXIT INT TERM HUP
    # The command runs in a process group of its own: this also stops what it
    # left running behind it.
    if [ -n "$command_pid" ]; then
        stop_targets "-$command_pid"
        wait "$command_pid" 2>/dev/null
    fi
    if [ -n "$bus_pid" ]; then
        # shellcheck disable=SC2046
        stop_targets $(descendants "$bus_pid")
        stop_targets "$bus_pid"
    fi
    if [ -n "$display_pid" ]; then stop_targets "$display_pid"; fi
    rm -rf -- "$session_dir"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "test-session.sh: $*" >&2
    exit 1
}

# Waits (bounded) until file $1 is non-empty while process $2 lives.
wait_for_file() {
    local deadline
    now_ms
    deadline=$((NOW_MS + START_TIMEOUT_MS))
    while now_ms && [ "$NOW_MS" -lt "$deadline" ]; do
        [ -s "$1" ] && return 0
        kill -0 "$2" 2>/dev/null || return 1
        sleep 0.05
    done
    [ -s "$1" ]
}

# D-Bus addresses take only a few bytes unescaped; the rest as %XX.
dbus_escape() {
    local LC_ALL=C
    local text=$1 out="" c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case "$c" in
            [-0-9A-Za-z_/.\\*]) out+=$c ;;
            *) out+=$(printf '%%%02X' "'$c") ;;
        esac
    done
    printf '%s' "$out"
}

xml_escape() {
    local text=$1
    text=${text//&/&amp;}
    text=${text//</&lt;}
    text=${text//>/&gt;}
    printf '%s' "$text"
}

# --- the environment (set before the bus starts, so activated programs get it)
mkdir -p "$session_dir/home" "$session_dir/config" "$session_dir/data" "$session_dir/cache" \
    "$session_dir/state" "$session_dir/services" || fail "cannot lay out $session_dir"
mkdir -m 0700 "$session_dir/runtime" || fail "cannot create $session_dir/runtime"

export HOME="$session_dir/home"
export XDG_RUNTIME_DIR="$session_dir/runtime"
export XDG_CONFIG_HOME="$session_dir/config"
export XDG_DATA_HOME="$session_dir/data"
export XDG_CACHE_HOME="$session_dir/cache"
export XDG_STATE_HOME="$session_dir/state"
export MEMWARDEN_TEST_SERVICE_DIR="$session_dir/services"
export GDK_BACKEND=$display_kind GSK_RENDERER=cairo GTK_A11Y=none GSETTINGS_BACKEND=memory
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS \
    DBUS_STARTER_BUS_TYPE

if [ "$display_kind" = x11 ]; then
    # --- Xvfb: it picks a free display itself and writes its number when ready
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 </dev/null &
    display_pid=$!
    if ! wait_for_file "$session_dir/display" "$display_pid"; then
        cat "$session_dir/xvfb.log" >&2
        fail "Xvfb did not start"
    fi
    display_number=$(tr -dc '0-9' <"$session_dir/display")
    [ -n "$display_number" ] || fail "Xvfb gave no display number"
    export DISPLAY=":$display_number"
else
    # --- a headless weston on a socket of its own in the session's runtime
    # folder. Before weston 12 the backend is named by its module file.
    backend=headless
    case "$(weston --version 2>/dev/null)" in
        "weston "[0-9].* | "weston 1"[01].*) backend=headless-backend.so ;;
    esac
    weston --backend="$backend" --socket=wayland-memwarden --idle-time=0 --no-config \
        --width=1280 --height=1024 --log="$session_dir/weston.log" </dev/null >/dev/null 2>&1 &
    display_pid=$!
    now_ms
    deadline=$((NOW_MS + START_TIMEOUT_MS))
    while [ ! -S "$XDG_RUNTIME_DIR/wayland-memwarden" ] && kill -0 "$display_pid" 2>/dev/null &&
        now_ms && [ "$NOW_MS" -lt "$deadline" ]; do
        sleep 0.05
    done
    if [ ! -S "$XDG_RUNTIME_DIR/wayland-memwarden" ]; then
        cat "$session_dir/weston.log" >&2
        fail "weston did not start"
    fi
    export WAYLAND_DISPLAY=wayland-memwarden
fi

# --- a private session bus with only our own service folder
cat >"$session_dir/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$(xml_escape "$(dbus_escape "$session_dir/bus")")</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$(xml_escape "$session_dir/services")</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$session_dir/bus.conf" --nofork --nopidfile --nosyslog \
    --print-address=4 4>"$session_dir/address" </dev/null >"$session_dir/bus.log" 2>&1 &
bus_pid=$!
if ! wait_for_file "$session_dir/address" "$bus_pid"; then
    cat "$session_dir/bus.log" >&2
    fail "dbus-daemon did not start"
fi
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$session_dir/address")
export DBUS_SESSION_BUS_ADDRESS

# --- the command, in a session (and process group) of its own. A background
# child of this script is never a group leader, so setsid does not fork and
# $! is the command's own pid (--wait covers the other case).
setsid --wait "$@" &
command_pid=$!
wait "$command_pid"
status=$?
# What the bus and the programs it activated wrote helps only when the
# command failed.
if [ "$status" -ne 0 ] && [ -s "$session_dir/bus.log" ]; then
    echo "== test-session.sh: output of the session bus and the programs it started" >&2
    cat "$session_dir/bus.log" >&2
fi
exit "$status"
