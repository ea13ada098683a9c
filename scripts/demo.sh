#!/usr/bin/env bash
# Installs what is missing, builds, and opens the report window on the demo
# state folder shipped in the repository. Evidence packages go into the build
# folder, never into the repository. With no display the window runs under
# Xvfb and a screenshot is written instead.
#   bash scripts/demo.sh [ARG...]   (arguments go to memwarden-notify)
# MEMWARDEN_DEMO_BUILD names another build folder than "build".
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build="$top/${MEMWARDEN_DEMO_BUILD:-build}"
bash scripts/install-deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target memwarden-notify memwarden_share

export MEMWARDEN_STATE_DIR="$top/examples/demo-state"
export MEMWARDEN_PACKAGE_DIR="$build/packages"
program="$build/notifier/memwarden-notify"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

# No display: run the window under a private Xvfb and take a screenshot.
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 9>"$work/displayfd"
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 9>&-
for _ in $(seq 1 100); do
  [ -s "$work/displayfd" ] && break
  sleep 0.1
done
display_number=$(tr -d '[:space:]' <"$work/displayfd")
if [ -z "$display_number" ]; then
  echo "demo: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$display_number"
export GDK_BACKEND=x11 GSK_RENDERER=cairo GTK_A11Y=none GSETTINGS_BACKEND=memory
unset DBUS_SESSION_BUS_ADDRESS

"$program" "$@" &
app_pid=$!
window=""
for _ in $(seq 1 150); do
  window=$(xdotool search --onlyvisible --name "Memwarden" 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "demo: the window did not appear" >&2
  exit 1
fi
# Let it finish drawing, then photograph the window alone.
sleep 1
shot="$build/demo-window.png"
import -window "$window" "$shot"
echo "No display here: the window ran under Xvfb; its screenshot is $shot"
