#!/usr/bin/env bash
# Times writing and opening an evidence package of a synthetic state folder
# beside GNU tar doing the same job on the same data in the same run, and
# prints the figures as ratios:
#   - our tar+gzip writer against "tar -czf" of the package folder that
#     build_package produced (the archive itself, target <= 1.3x);
#   - open_package against "tar -xzf" of the same archive (target <= 1.3x);
#   - build_package as a whole, with the ticket rendering and the copying of
#     capture folders reported apart.
#
#   scripts/bench-package.sh [build-folder]     (default: build-bench)
#
# A build folder that is not configured yet is configured as Release.
# BENCH_REPETITIONS (default 5) sets the repetitions; times are medians.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

build=${1:-build-bench}
repetitions=${BENCH_REPETITIONS:-5}
bench_build bench_package memwarden_share
bench="$build/bench/bench_package"
bench_make_out

# shape, events
runs=("year 6000" "all 6000")

for run in "${runs[@]}"; do
  set -- $run
  echo "== shape $1, $2 events" >&2
  "$bench" --shape="$1" --events="$2" --benchmark_repetitions="$repetitions" \
           --benchmark_out="$out/$1-$2.json" --benchmark_out_format=json >/dev/null
done

printf '\n%-6s %6s %6s %9s %9s %9s %8s %9s %8s %8s %9s %9s %8s\n' shape events files "MiB" \
  "build ms" "ticket ms" "copy ms" "ours ms" "tar -czf" "÷ tar" "open ms" "tar -xzf" "÷ tar"
for run in "${runs[@]}"; do
  set -- $run
  key="$1-$2"
  name="$1/$2"
  awk -v s="$1" -v e="$2" -v f="$(field "$key" package_files)" -v b="$(field "$key" package_bytes)" \
      -v build="$(median_ms "$key" "build_package/$name")" -v ticket="$(median_ms "$key" "ticket_report/$name")" \
      -v copy="$(median_ms "$key" "copy_captures/$name")" -v ours="$(median_ms "$key" "write_tar_gz/$name")" \
      -v czf="$(median_ms "$key" "gnu_tar_czf/$name")" -v open="$(median_ms "$key" "open_package/$name")" \
      -v xzf="$(median_ms "$key" "gnu_tar_xzf/$name")" \
      'BEGIN { printf "%-6s %6d %6d %9.1f %9.1f %9.2f %8.1f %9.1f %8.1f %7.2fx %9.1f %9.1f %7.2fx\n",
               s, e, f, b / 1048576, build, ticket, copy, ours, czf, ours / czf, open, xzf, open / xzf }'
done
echo
echo "÷ tar: our archive writer against tar -czf, and open_package against tar -xzf (target <= 1.3x each)."
echo "build ms is the whole build_package (output probe, staging folder, ticket, copies, manifest, archive)."
