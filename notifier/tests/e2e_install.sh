#!/usr/bin/env bash
# Installs the build twice (under a temporary prefix, and staged with DESTDIR)
# and checks the installed layout, the desktop entry (desktop-file-validate)
# and the session bus service file; then starts the installed program the way
# a notification click does: D-Bus activation through its installed service
# file, and checks its window (title, startup id, the class the desktop entry
# names). Runs under scripts/test-session.sh:
#   e2e_install.sh BUILD_DIR CONFIGURED_PREFIX
set -u

if [ "$#" -ne 2 ]; then
    echo "usage: e2e_install.sh BUILD_DIR CONFIGURED_PREFIX" >&2
    exit 2
fi
build=$1
configured_prefix=$2
readonly APP_ID=org.larkfen.memWarden
readonly WAIT_STEPS=150 # of 0.1 s

work=$(mktemp -d "${TMPDIR:-/tmp}/memwarden-install.XXXXXX") || exit 1
app_pid=""
cleanup() {
    if [ -n "$app_pid" ]; then
        kill -TERM "$app_pid" 2>/dev/null
        for _ in $(seq 1 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$app_pid" 2>/dev/null
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
    echo "FAILED: $*" >&2
    failed=$((failed + 1))
}
expect_eq() { # WHAT ACTUAL EXPECTED
    if [ "$2" = "$3" ]; then pass; else fail "$1: got '$2', expected '$3'"; fi
}
expect_file() {
    if [ -f "$1" ]; then pass; else fail "missing $1"; fi
}
# The value of KEY in an ini-style file (first occurrence).
ini_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

# --- under a prefix of its own
prefix="$work/usr"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install --prefix"
fi
program="$prefix/bin/memwarden-notify"
desktop="$prefix/share/applications/$APP_ID.desktop"
service="$prefix/share/dbus-1/services/$APP_ID.service"
if [ -x "$program" ]; then pass; else fail "$program is not an executable"; fi
for file in share/memwarden/config/default.conf share/memwarden/templates/ticket.md.tmpl \
    share/memwarden/icons/hicolor/scalable/apps/$APP_ID.svg \
    share/icons/hicolor/scalable/apps/$APP_ID.svg \
    share/memwarden/icons/hicolor/48x48/apps/$APP_ID.png \
    share/icons/hicolor/16x16/apps/$APP_ID.png share/icons/hicolor/48x48/apps/$APP_ID.png \
    share/icons/hicolor/128x128/apps/$APP_ID.png; do
    expect_file "$prefix/$file"
done
expect_file "$desktop"
expect_file "$service"

if output=$(desktop-file-validate "$desktop" 2>&1); then pass; else fail "desktop-file-validate: $output"; fi
expect_eq "desktop Exec" "$(ini_value "$desktop" Exec)" "$program"
expect_eq "desktop DBusActivatable" "$(ini_value "$desktop" DBusActivatable)" "true"
expect_eq "desktop Icon" "$(ini_value "$desktop" Icon)" "$APP_ID"
expect_eq "desktop StartupWMClass" "$(ini_value "$desktop" StartupWMClass)" "memwarden-notify"
expect_eq "service Name" "$(ini_value "$service" Name)" "$APP_ID"
expect_eq "service Exec" "$(ini_value "$service" Exec)" "$program --activated"

# --- staged for a package: the files name the final place, not the stage
stage="$work/stage"
if ! DESTDIR="$stage" cmake --install "$build" >"$work/stage.log" 2>&1; then
    cat "$work/stage.log" >&2
    fail "DESTDIR cmake --install"
fi
staged_service="$stage$configured_prefix/share/dbus-1/services/$APP_ID.service"
expect_file "$stage$configured_prefix/bin/memwarden-notify"
expect_file "$staged_service"
expect_eq "staged service Exec" "$(ini_value "$staged_service" Exec)" \
    "$configured_prefix/bin/memwarden-notify --activated"

# --- the installed program, started by the bus from its installed service file
if [ -z "${MEMWARDEN_TEST_SERVICE_DIR:-}" ]; then
    fail "needs scripts/test-session.sh (private session bus)"
else
    mkdir -p "$work/bin" "$work/state"
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/systemctl"
    printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/pkexec"
    chmod +x "$work/bin/systemctl" "$work/bin/pkexec"
    source_dir=$(cd "$(dirname "$0")/../.." && pwd)
    cp -R "$source_dir/examples/demo-state/." "$work/state/"
    cp "$service" "$MEMWARDEN_TEST_SERVICE_DIR/"
    environment="{'MEMWARDEN_SHARE': '$prefix/share/memwarden', 'MEMWARDEN_STATE_DIR': '$work/state',"
    environment+=" 'MEMWARDEN_PACKAGE_DIR': '$work/packages', 'TMPDIR': '$work',"
    environment+=" 'PATH': '$work/bin:$PATH'}"
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.UpdateActivationEnvironment "$environment" >/dev/null ||
        fail "UpdateActivationEnvironment"
    reply=$(timeout 20 gdbus call --session --dest "$APP_ID" --object-path /org/larkfen/memWarden \
        --method org.freedesktop.Application.ActivateAction app.report '[]' \
        "{'activation-token': <'install-tok'>}" 2>&1)
    expect_eq "ActivateAction reply" "$reply" "()"

    window=""
    for _ in $(seq 1 "$WAIT_STEPS"); do
        window=$(xdotool search --onlyvisible --name Memwarden 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    if [ -z "$window" ]; then
        fail "the installed program opened no window"
    else
        pass
        app_pid=$(xdotool getwindowpid "$window")
        expect_eq "window title" "$(xdotool getwindowname "$window")" "Zaviz IRAD · Memwarden Report"
        expect_eq "window program" "$(readlink "/proc/$app_pid/exe")" "$program"
        expect_eq "startup id" "$(xprop -id "$window" _NET_STARTUP_ID)" \
            '_NET_STARTUP_ID(UTF8_STRING) = "install-tok"'
        # Docks on X11 match a window to its desktop entry by the class.
        wm_class=$(xprop -id "$window" WM_CLASS)
        expect_eq "window class" "${wm_class##*, }" "\"$(ini_value "$desktop" StartupWMClass)\""
    fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
