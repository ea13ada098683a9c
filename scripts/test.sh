#!/usr/bin/env bash
# Installs what is missing, checks the format, builds with warnings as errors,
# and runs every test: the normal build (benchmarks included) with all test
# labels (the display and bus tests start their own Xvfb and private D-Bus),
# a Release (-O3) build with warnings as errors, then the tests under sanitizers (scripts/test-sanitizers.sh: AddressSanitizer
# and UndefinedBehaviorSanitizer over the unit, D-Bus and GUI tests,
# ThreadSanitizer over the threaded ones), and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=${MEMWARDEN_JOBS:-$(nproc)}

echo "== format of the tracked C and C++ files"
git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

start=$SECONDS
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMWARDEN_WERROR=ON -DMEMWARDEN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

echo "== every test"
status=0
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== build and every test took $((SECONDS - start)) s"

# Optimisers warn differently: GCC 12 at -O3 finds warnings (some of them
# false) that -O2 does not, and a release build must not fail on them.
start=$SECONDS
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DMEMWARDEN_WERROR=ON -DMEMWARDEN_BUILD_BENCH=ON >/dev/null
cmake --build build-release -j "$jobs" || status=1
echo "== release build with warnings as errors took $((SECONDS - start)) s"

MEMWARDEN_JOBS=$jobs bash scripts/test-sanitizers.sh || status=1

start=$SECONDS
bash scripts/fuzz.sh || status=1
echo "== fuzzing took $((SECONDS - start)) s"
exit "$status"
