#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the bounded fuzzers, the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the suite as released.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
status=0
ctest --preset fuzz -j "$(nproc)" >build-fuzz/fuzz.log 2>&1 || status=$?
# Each fuzzer's executions, then its result.
grep -E '^[0-9]+: stat::(number_of_executed_units|average_exec_per_sec)|Test +#[0-9]+:|tests passed|tests failed' \
  build-fuzz/fuzz.log
[ "$status" -eq 0 ] || { grep -E 'ERROR|expected|differs' build-fuzz/fuzz.log | head -20; exit "$status"; }

bash scripts/build.sh asan
# The capture layer under the sanitizers on one server of each kind; the desktop-like variants of
# both run in the release suite.
ctest --preset asan -j "$(nproc)" -E 'test_Capture_(pulse48|pipewire-alsa)$'

bash scripts/build.sh default
ctest --preset default -j "$(nproc)"
