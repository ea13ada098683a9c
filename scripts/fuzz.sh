#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for a fixed
# number of inputs, seeded from the demo folder. FUZZ_RUNS sets the number
# (20000 by default). Without clang++ there is nothing to build and the step
# is skipped.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null; then
  echo "== fuzz targets skipped: no clang++"
  exit 0
fi
runs=${FUZZ_RUNS:-20000}

cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-fuzz -j "$(nproc)" >/dev/null

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
demo=examples/demo-state
seed() {
  local target=$1
  shift
  mkdir -p "$corpus/$target"
  local file
  for file in "$@"; do cp "$file" "$corpus/$target/$(echo "$file" | tr / _)"; done
}
seed fuzz_timeline "$demo/timeline.jsonl"
seed fuzz_json_differential "$demo"/events/*/hub.json "$demo"/events/*/system.json
# The plain reader it is compared with is quadratic: a short piece of timeline.
head -c 2048 "$demo/timeline.jsonl" >"$corpus/fuzz_json_differential/timeline-head.jsonl"
seed fuzz_baseline "$demo/baseline.json"
seed fuzz_dimm "$demo"/events/*/dmidecode-memory.txt "$demo"/events/*/dimm-summary.txt
seed fuzz_e820 "$demo"/events/*/e820*.txt
seed fuzz_hub_probe "$demo"/events/*/hub.json
seed fuzz_config share/config/default.conf
mkdir -p "$corpus/fuzz_package"
tar -czf "$corpus/fuzz_package/demo.tar.gz" -C examples demo-state

mkdir -p build-fuzz/artifacts
passed=0
failed=0
echo "== fuzz targets, $runs inputs each"
for target in fuzz_timeline fuzz_json_differential fuzz_baseline fuzz_dimm fuzz_e820 fuzz_hub_probe fuzz_config \
              fuzz_package; do
  log="build-fuzz/$target.log"
  if "build-fuzz/$target" -runs="$runs" -timeout=30 -rss_limit_mb=4096 \
       -artifact_prefix="build-fuzz/artifacts/$target-" "$corpus/$target" >"$log" 2>&1; then
    passed=$((passed + 1))
    echo "$target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log" | tail -1)"
  else
    failed=$((failed + 1))
    echo "$target: FAILED (inputs kept in build-fuzz/artifacts)"
    tail -n 40 "$log"
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
