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
# The release build goes on beside the sanitizer suite, at the lowest priority, so that it never
# takes the time of the suite's real-time tests.
nice -n 19 bash scripts/build.sh tests >build-asan/release-build.log 2>&1 &
release_build=$!

# Each real-time sound test runs once, in one of the two suites: under the sanitizers on one server
# of each kind (PulseAudio and PipeWire) and on the offscreen platform; as released on the
# desktop-like servers (48 kHz PulseAudio, PipeWire's ALSA plugin) and on X and Wayland. The
# minute without a server is waited through once, as released; its shorter absences run under the
# sanitizers. Every other test runs in both.
asan_skip='^test_Capture_(pulse48|pipewire-alsa)$|^test_CaptureStall_pulse48$'
asan_skip+='|^test_(system_beep_server|startup_tone)_(pulse48|pipewire-alsa)$'
asan_skip+='|^test_input_choice_pulse48$|^test_(capture_window|input_state)_(x11|wayland)$'
release_skip='^test_Capture_(pulse|pipewire)$|^test_CaptureStall_(pulse|pipewire)$'
release_skip+='|^test_(system_beep_server|startup_tone)_(pulse|pipewire)$'
release_skip+='|^test_input_choice_pipewire$|^test_(capture_window|input_state)$'

cores=$(nproc)
asan_suite() {
  GTEST_FILTER='-SoundFault.TheServerGoneForAMinute' ctest --preset asan -j "$1" -E "$asan_skip"
}
release_suite() {
  local status=0
  wait "$release_build" || status=$?
  if [ "$status" -ne 0 ]; then
    tail -40 build-asan/release-build.log
    return "$status"
  fi
  ctest --preset tests -j "$1" -E "$release_skip"
}

asan_status=0 release_status=0
if [ "$cores" -ge 6 ]; then
  # Two suites side by side, each running its real-time tests one at a time; each suite's output
  # is shown whole once it has ended.
  asan_suite $((cores / 2)) >build-asan/suite.log 2>&1 &
  asan_pid=$!
  release_suite $((cores / 2)) >build-asan/release-suite.log 2>&1 || release_status=$?
  wait "$asan_pid" || asan_status=$?
  echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  cat build-asan/suite.log
  echo "== the suite as released"
  cat build-asan/release-suite.log
else
  # On a small machine one suite at a time, so that real-time tests never share its cores.
  asan_suite "$cores" || asan_status=$?
  release_suite "$cores" || release_status=$?
fi
[ "$asan_status" -eq 0 ] || exit "$asan_status"
exit "$release_status"
