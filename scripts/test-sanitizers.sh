#!/usr/bin/env bash
# Runs the tests under sanitizers (after scripts/install-deps.sh):
#   - AddressSanitizer with UndefinedBehaviorSanitizer and LeakSanitizer over
#     the library's and the program's unit tests, the program's D-Bus tests
#     and its GUI tests (these two under scripts/test-session.sh, as usual);
#   - ThreadSanitizer over the program's threaded parts: the channel, the
#     activation server's own main context and its hand-off, and the wait on
#     the freedesktop notification with its signal-forwarder thread; and the
#     library's capture load, which reads folders on threads, and the watcher
#     thread that ends the process on SIGTERM, SIGINT or SIGHUP.
# The suppression files in scripts/sanitizers/ say why each entry is there.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${MEMWARDEN_JOBS:-$(nproc)}
here=$PWD

start=$SECONDS
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DMEMWARDEN_SANITIZE=address \
      -DMEMWARDEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-sanitize -j "$jobs"
echo "== unit, D-Bus and GUI tests under AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer"
status=0
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=86 \
LSAN_OPTIONS=suppressions=$here/scripts/sanitizers/lsan.supp:print_suppressions=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir build-sanitize -L 'unit|dbus|gui' --output-on-failure -j "$jobs" || status=1
echo "== AddressSanitizer stage took $((SECONDS - start)) s"

start=$SECONDS
threaded=(notifier_test_channel notifier_test_activation notifier_test_fdo_wait)
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DMEMWARDEN_SANITIZE=thread \
      -DMEMWARDEN_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target "${threaded[@]}" notifier_test_dbus_activation test_captures \
      test_load_budget test_ending_signals
echo "== threaded tests under ThreadSanitizer"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$here/scripts/sanitizers/tsan.supp"
for test in "${threaded[@]}"; do
    timeout 300 "build-tsan/notifier/tests/$test" --gtest_brief=1 || status=1
done
# The capture load reads folders on threads and parses JSON files when first read.
timeout 300 build-tsan/library/tests/test_captures --gtest_brief=1 || status=1
# A load reads folders ahead on several threads, each within what is left to
# read; the other budget tests read the same way, but gigabytes, which take
# minutes under the sanitizer.
timeout 300 build-tsan/library/tests/test_load_budget --gtest_brief=1 \
    --gtest_filter='LoadBudget.AFolderTooLargeIsLeftOutAlone' || status=1
# The signal watcher ends the process from its own thread while others work.
timeout 300 build-tsan/library/tests/test_ending_signals --gtest_brief=1 || status=1
timeout 300 bash scripts/test-session.sh build-tsan/notifier/tests/notifier_test_dbus_activation --gtest_brief=1 ||
    status=1
unset TSAN_OPTIONS
echo "== ThreadSanitizer stage took $((SECONDS - start)) s"
exit "$status"
