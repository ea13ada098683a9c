#!/usr/bin/env bash
# Installs what is missing, checks the format, builds with warnings as errors,
# and runs every test: the normal build (benchmarks included) with all test
# labels (the display and bus tests start their own Xvfb and private
# D-Bus), then the library's unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)

echo "== format of the tracked C and C++ files"
git ls-files -z '*.c' '*.h' '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run --Werror

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMEMWARDEN_WERROR=ON -DMEMWARDEN_BUILD_BENCH=ON >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMEMWARDEN_SANITIZE=ON \
      -DMEMWARDEN_BUILD_NOTIFIER=OFF -DMEMWARDEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-sanitize -L unit --output-on-failure -j "$jobs"
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== every test"
ctest --test-dir build --output-on-failure -j "$jobs"

bash scripts/fuzz.sh
