#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing (every package the suite, the benchmarks and the meter use), builds with
# the tests on, and runs every test: the bounded fuzzers, the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the suite as released.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
status=0
ctest --preset fuzz -j "$(nproc)" >build-fuzz/fuzz.log 2>&1 || status=$?
# Each fuzzer's executions, then its result.
grep -E '^[0-9]+: stat::(number_of_executed_units|average_exec_per_sec)|Test +#[0-9]+:|tests passed|tests failed' \
  build-fuzz/fuzz.log
[ "$status" -eq 0 ] || { grep -E 'ERROR|expected|differs' build-fuzz/fuzz.log | head -20; exit "$status"; }

bash scripts/build.sh asan
# The release build goes on beside the sanitizer suite, whose real-time tests run one at a time
# and leave cores idle; at the lowest priority, so that it never takes their time.
nice -n 19 bash scripts/build.sh tests >build-asan/release-build.log 2>&1 &
release_build=$!
# The capture layer under the sanitizers on one server of each kind, and the window's real-time
# tests on the offscreen platform; the desktop-like servers and the X and Wayland displays run in
# the release suite. The minute without a server is waited through once, there; its shorter
# absences run here.
asan_status=0
GTEST_FILTER='-SoundFault.TheServerGoneForAMinute' ctest --preset asan -j "$(nproc)" \
  -E 'test_Capture_(pulse48|pipewire-alsa)$|^test_(capture_window|input_state)_(x11|wayland)$' ||
  asan_status=$?
build_status=0
wait "$release_build" || build_status=$?
if [ "$build_status" -ne 0 ]; then
  tail -40 build-asan/release-build.log
  exit "$build_status"
fi
[ "$asan_status" -eq 0 ] || exit "$asan_status"

# The window's real-time tests on X and Wayland; offscreen they ran under the sanitizers.
ctest --preset tests -j "$(nproc)" -E '^test_(capture_window|input_state)$'
