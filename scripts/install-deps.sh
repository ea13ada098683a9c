#!/usr/bin/env bash
# Installs every Debian package the project needs, and only what is missing.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config git clang-format
  libgtk-4-dev libcmark-gfm-dev libcmark-gfm-extensions-dev
  libarchive-dev zlib1g-dev nlohmann-json3-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-daemon dbus-bin libglib2.0-bin x11-utils xdotool
  desktop-file-utils python3-dbus python3-gi gir1.2-gdkpixbuf-2.0 dunst hyperfine
  imagemagick librsvg2-common gtk-update-icon-cache tar gzip clang libclang-rt-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
