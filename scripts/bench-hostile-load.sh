#!/usr/bin/env bash
# Times loading state folders made of millions of tiny records, or of many
# files each within its own budget, beside the raw read of the same files,
# each shape in a process of its own (peak memory is per process), and
# prints the load as a ratio of the raw read, with the bytes that raw read
# covers (every name read whole, a hard link as often as it is named), and
# as a ratio of a stream read of the same names through one small buffer.
# Shapes of a gigabyte or more are written below the run's own folder under
# TMPDIR and go when their run ends.
#
#   scripts/bench-hostile-load.sh [build-folder] [shape...]   (default: build-bench, every shape)
#
# A build folder that is not configured yet is configured as Release.
# BENCH_REPETITIONS (default 3) sets the repetitions; times are medians (of
# one, the run's own time).
# BENCH_CEILING_MIB (default 4096): a shape's process past this resident size
# is killed, so a load that runs away cannot take the machine's memory; its
# row then says so.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

build=${1:-build-bench}
shift || true
repetitions=${BENCH_REPETITIONS:-3}
ceiling_kib=$(( ${BENCH_CEILING_MIB:-4096} * 1024 ))
bench_build bench_hostile_load
bench="$build/bench/bench_hostile_load"
bench_make_out

shapes=("$@")
if [ ${#shapes[@]} -eq 0 ]; then
  shapes=(hub-objects recover-objects system-arrays timeline-value timeline-lines dmidecode-blocks
          dimm-summary-records meta-pairs dmi-pairs e820-lines
          dmidecode-folders dmidecode-folders-5000 dmesg-folders timeline-flags timeline-records hub-folders
          page-files e820-folders
          boot-page-links boot-page-links-64 invalid-pages dmesg-links log-then-page-links-40
          log-then-page-links-45 demo-comma-flags demo-comma-hub demo-valid-pages demo-records-2000
          demo-records-5000 lines-then-demo)
fi

# Runs one shape, watching its peak: past the ceiling it is killed and
# "$out/$1.over" marks it.
run_shape() {
  # Its state folder goes below $out, which goes at exit also after a kill.
  TMPDIR="$out" "$bench" --shape="$1" --benchmark_repetitions="$repetitions" \
                          --benchmark_out="$out/$1.json" --benchmark_out_format=json >/dev/null 2>"$out/$1.log" &
  local pid=$! hwm
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    if [ "${hwm:-0}" -gt "$ceiling_kib" ]; then
      touch "$out/$1.over"
      kill -KILL "$pid" 2>/dev/null || true
    fi
    sleep 0.1
  done
  wait "$pid"
}

for shape in "${shapes[@]}"; do
  echo "== shape $shape" >&2
  if ! run_shape "$shape" && [ ! -e "$out/$shape.over" ]; then
    cat "$out/$shape.log" >&2
    exit 1
  fi
  grep '^state:' "$out/$shape.log" >&2 || true
done

# The median wall time (ms) of benchmark $2 in "$out/$1.json". With one
# repetition Google Benchmark writes no aggregates: the one run is its median.
time_ms() {
  local ms
  ms=$(median_ms "$1" "$2")
  if [ -z "$ms" ]; then
    ms=$(jq -r --arg name "$2" '[.benchmarks[] | select(.run_name == $name and .run_type == "iteration")
                                | .real_time] | first' "$out/$1.json")
  fi
  echo "$ms"
}

# The peak RSS (KiB) of the load's runs: they come first, so the raw read's
# whole files are not in it.
peak_kib() {
  jq -r --arg name "load/$1" '[.benchmarks[] | select(.run_type == "iteration" and .run_name == $name)
                               | .peak_rss_kib] | max' "$out/$1.json"
}

printf '\n%-24s %9s %9s %10s %10s %10s %8s %9s %10s\n' shape "raw MiB" "largest" "raw ms" "stream ms" "load ms" \
       "÷ raw" "÷ stream" "peak MiB"
for shape in "${shapes[@]}"; do
  if [ -e "$out/$shape.over" ]; then
    printf '%-24s killed past %d MiB\n' "$shape" $(( ceiling_kib / 1024 ))
    continue
  fi
  awk -v s="$shape" -v b="$(field "$shape" raw_bytes)" -v l="$(field "$shape" largest_file)" \
      -v r="$(time_ms "$shape" "raw_read/$shape")" -v t="$(time_ms "$shape" "stream_read/$shape")" \
      -v d="$(time_ms "$shape" "load/$shape")" -v p="$(peak_kib "$shape")" \
      'BEGIN { printf "%-24s %9.1f %9.1f %10.1f %10.1f %10.1f %7.2fx %8.2fx %10.1f\n",
               s, b / 1048576, l / 1048576, r, t, d, d / r, d / t, p / 1024 }'
done
echo
echo "target: each load at most 2x the raw read of its files (read whole into memory, as a load of"
echo "whole files would); ÷ stream is against the same bytes passed through one 1 MiB buffer, as cat reads"
