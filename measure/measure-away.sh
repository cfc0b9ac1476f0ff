#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures what the window program costs while its sound server is away: `kvel tq` records from a
# private server (scripts/test-sound-server.sh, the kind SOUND names) on Qt's offscreen platform
# (nothing is painted while no block comes), the server is stopped, and once the capture layer has said the capture was lost, the
# program's utime + stime from /proc/PID/stat are read over SECONDS (not schedstat: the attempts'
# threads end, and their time stays only in the process's totals). Nearly all of it is the capture layer's attempts to reopen the device.
#
#   SOUND=pulse|pipewire measure/measure-away.sh [SECONDS]
#
# SECONDS defaults to 20. KVEL selects the binary (default: build/window/kvel of this tree).
set -euo pipefail

readonly WARM_UP_S=6 # the server's start and the first blocks
readonly SETTLE_S=3  # from the server's end to the measurement

die() { echo "measure-away: $*" >&2 && exit 1; }

root=$(cd "$(dirname "$0")/.." && pwd)
sound=$root/scripts/test-sound-server.sh kvel=${KVEL:-$root/build/window/kvel} seconds=${1:-20}
[ -x "$kvel" ] || die "no program at $kvel (build first, or set KVEL)"

work=$(mktemp -d "${TMPDIR:-/tmp}/kvel-away.XXXXXX")
kvel_pid=""
trap '[ -z "$kvel_pid" ] || kill "$kvel_pid" 2>/dev/null; "$sound" stop "$work/sound" >/dev/null 2>&1
      wait 2>/dev/null; rm -rf "$work"' EXIT

"$sound" start "$work/sound" >/dev/null
# The server's client environment, and nothing of a desktop's session.
while IFS= read -r line; do export "${line?}"; done <"$work/sound/env"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE

QT_QPA_PLATFORM=offscreen "$kvel" tq 2>"$work/kvel.log" &
kvel_pid=$!
sleep "$WARM_UP_S"
kill -0 "$kvel_pid" 2>/dev/null || die "kvel ended early: $(cat "$work/kvel.log")"
"$sound" stop "$work/sound" >/dev/null
for _ in $(seq 100); do
    grep -q "capture lost" "$work/kvel.log" && break
    sleep 0.05
done
grep -q "capture lost" "$work/kvel.log" || die "the program did not notice the server's end"
sleep "$SETTLE_S"

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
ticks0=$(ticks "$kvel_pid") t0=$(date +%s.%N)
sleep "$seconds"
ticks1=$(ticks "$kvel_pid") t1=$(date +%s.%N)
lines=$(wc -l <"$work/kvel.log")
python3 - "$ticks0" "$ticks1" "$t0" "$t1" "$(getconf CLK_TCK)" "$lines" <<'PY'
import sys
ticks0, ticks1 = map(int, sys.argv[1:3])
t0, t1 = map(float, sys.argv[3:5])
tick, lines = int(sys.argv[5]), int(sys.argv[6])
elapsed = t1 - t0
print(f"server away     {elapsed:.1f} s measured")
print(f"CPU             {100 * (ticks1 - ticks0) / tick / elapsed:.2f} % of one core (utime + stime)")
print(f"stderr          {lines} lines")
PY
