#!/usr/bin/env bash
# Times loading and analysing synthetic state folders beside the raw read of the
# same files, each shape in a process of its own (peak memory is per process),
# and prints the figures as ratios against the raw read of the same run.
#
#   scripts/bench-analysis.sh [build-folder]     (default: build-bench)
#
# A build folder that is not configured yet is configured as Release.
# BENCH_REPETITIONS (default 5) sets the repetitions; times are medians.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

build=${1:-build-bench}
repetitions=${BENCH_REPETITIONS:-5}
bench_build bench_analysis
bench="$build/bench/bench_analysis"
bench_make_out

# shape, events
runs=("year 6000" "year 3000" "year 24000" "all 6000" "all 3000" "stress 3000"
      "bootless 2500" "bootless 10000" "bootless 40000" "bootless 160000")

for run in "${runs[@]}"; do
  set -- $run
  echo "== shape $1, $2 events" >&2
  if ! "$bench" --shape="$1" --events="$2" --benchmark_repetitions="$repetitions" \
                --benchmark_out="$out/$1-$2.json" --benchmark_out_format=json >/dev/null 2>"$out/$1-$2.log"; then
    cat "$out/$1-$2.log" >&2
    exit 1
  fi
  grep '^state:' "$out/$1-$2.log" >&2 || true
done

# The peak RSS (KiB) of a run.
peak_kib() {
  jq -r '[.benchmarks[] | select(.run_type == "iteration") | .peak_rss_kib] | max' "$out/$1.json"
}

declare -A raw load analyse both peak
printf '\n%-12s %7s %8s %9s %10s %10s %10s %14s %9s %11s\n' \
  shape events folders transits "raw ms" "load ms" "analyse ms" "load+analyse" "÷ raw" "peak MiB"
for run in "${runs[@]}"; do
  set -- $run
  key="$1-$2"
  name="$1/$2"
  raw[$key]=$(median_ms "$key" "raw_read/$name")
  load[$key]=$(median_ms "$key" "load_captures/$name")
  analyse[$key]=$(median_ms "$key" "build_analysis/$name")
  both[$key]=$(median_ms "$key" "load_and_analyse/$name")
  peak[$key]=$(peak_kib "$key")
  awk -v s="$1" -v e="$2" -v f="$(field "$key" capture_folders)" -v t="$(field "$key" transitions)" \
      -v r="${raw[$key]}" -v l="${load[$key]}" -v a="${analyse[$key]}" -v b="${both[$key]}" -v p="${peak[$key]}" \
      'BEGIN { printf "%-12s %7d %8d %9d %10.1f %10.1f %10.2f %14.1f %8.2fx %11.1f\n",
               s, e, f, t, r, l, a, b, b / r, p / 1024 }'
done

echo
awk -v r="${raw[year-6000]}" -v l="${load[year-6000]}" -v a="${analyse[year-6000]}" -v b="${both[year-6000]}" \
  'BEGIN { printf "shape year, 6000 events: load %.2fx, analyse %.3fx, load+analyse %.2fx of the raw read (target <= 2x)\n",
           l / r, a / r, b / r }'
for s in year all; do
  awk -v s="$s" -v b6="${both[$s-6000]}" -v b3="${both[$s-3000]}" -v r6="${raw[$s-6000]}" -v r3="${raw[$s-3000]}" \
      -v a6="${analyse[$s-6000]}" -v a3="${analyse[$s-3000]}" \
    'BEGIN { printf "shape %s, 6000 / 3000 events: load+analyse %.2fx (target <= 2.2x), raw read %.2fx, analyse alone %.2fx\n",
             s, b6 / b3, r6 / r3, a6 / a3 }'
done
awk -v a6="${analyse[year-6000]}" -v a24="${analyse[year-24000]}" -v b6="${both[year-6000]}" -v b24="${both[year-24000]}" \
  'BEGIN { printf "shape year, 24000 / 6000 events: load+analyse %.2fx, analyse alone %.2fx (linear: 4x)\n",
           b24 / b6, a24 / a6 }'
# Alerts without boot ids each open a transition: the analysis must stay linear.
awk -v a1="${analyse[bootless-2500]}" -v a2="${analyse[bootless-10000]}" -v a3="${analyse[bootless-40000]}" \
    -v a4="${analyse[bootless-160000]}" \
  'BEGIN { printf "shape bootless, 2500 / 10000 / 40000 / 160000 alert lines: analyse %.2f / %.2f / %.2f / %.2f ms, growth %.2fx, %.2fx, %.2fx per x4 lines (linear: 4x)\n",
           a1, a2, a3, a4, a2 / a1, a3 / a2, a4 / a3 }'
awk -v p3="${peak[stress-3000]}" -v p1="${peak[year-6000]}" \
  'BEGIN { printf "peak memory, shape stress / shape year (6000 events): %.2fx (target <= 2x)\n", p3 / p1 }'
