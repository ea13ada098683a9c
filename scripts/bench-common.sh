# Sourced by the bench scripts, from the repository root: building the bench
# programs and reading the figures of their runs.
# shellcheck shell=bash

# Configures $build as Release when it is not configured yet, then builds the
# given targets in it.
bench_build() {
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMEMWARDEN_BUILD_NOTIFIER=OFF \
          -DMEMWARDEN_BUILD_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j "$(nproc)" --target "$@" >/dev/null
}

# Makes $out, the folder the runs write their figures to; it goes at exit.
bench_make_out() {
  out=$(mktemp -d "${TMPDIR:-/tmp}/memwarden-bench-out-XXXXXX")
  trap 'rm -rf "$out"' EXIT
}

# The median wall time (ms) of one benchmark in "$out/$1.json".
median_ms() {
  jq -r --arg name "$2" '.benchmarks[] | select(.run_name == $name and .aggregate_name == "median")
                         | .real_time' "$out/$1.json"
}

# The largest value of counter $2 over the runs in "$out/$1.json".
field() {
  jq -r --arg key "$2" '[.benchmarks[] | select(.run_type == "iteration") | .[$key]] | max' "$out/$1.json"
}
