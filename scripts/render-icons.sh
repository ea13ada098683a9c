#!/usr/bin/env bash
# Renders the PNG sizes of the application icon from its SVG, with the same
# SVG loader GTK uses. The PNGs are committed: a window then finds its icon
# without starting the SVG renderer. Run again after changing the SVG.
#
#   scripts/render-icons.sh
set -euo pipefail
cd "$(dirname "$0")/.."

icons=share/icons/hicolor
svg=$icons/scalable/apps/org.larkfen.memWarden.svg
for size in 16 32 48 64 128; do
  mkdir -p "$icons/${size}x${size}/apps"
  /usr/bin/python3 - "$svg" "$size" "$icons/${size}x${size}/apps/org.larkfen.memWarden.png" <<'PY'
import sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf
svg, size, png = sys.argv[1], int(sys.argv[2]), sys.argv[3]
GdkPixbuf.Pixbuf.new_from_file_at_size(svg, size, size).savev(png, "png", ["compression"], ["9"])
PY
done
