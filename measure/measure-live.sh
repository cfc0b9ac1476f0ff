#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Measures the window program over a stretch of live capture: a 1000 Hz tone is played into a
# private sound server (scripts/test-sound-server.sh) and `kvel tq` runs on a private X server
# (Xvfb). Prints the blocks the program's cycle handled in that time (ten a second when none is
# lost), the blocks the capture layer reported dropped, the program's CPU use as a share of one
# core (its threads' run time from schedstat; utime + stime from /proc/PID/stat as a cross-check
# with the user/system split) and its peak memory (VmHWM).
#
#   measure/measure-live.sh [SECONDS] [SCREENSHOT.png]
#
# SECONDS defaults to 60. With SCREENSHOT.png the window is photographed at the end.
# With SIGNAL=noise, white noise is played in place of the tone: every spectrum point moves.
# KVEL selects the binary (default: build/window/kvel of this tree); KVEL_LOG=FILE keeps what it
# writes on stderr. With PERF_DATA=FILE the stretch is also profiled with perf into FILE (which
# adds a little to the CPU figure).
#
# The blocks are counted by the kernel: a uprobe on Analyser::process, which the cycle calls once
# for every block it handles, found through the program's symbol table and counted with
# perf_event_open. The program runs exactly as shipped, with no switch for measuring. That needs
# root (or CAP_PERFMON) and a kernel with the uprobe event source.
set -euo pipefail

readonly TONE_HZ=1000
readonly WARM_UP_S=6 # the server's start, the tone reaching the source, the first blocks

seconds=${1:-60}
screenshot=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
kvel=${KVEL:-$root/build/window/kvel}
sound="$root/scripts/test-sound-server.sh"

die() {
    echo "measure-live: $*" >&2
    exit 1
}

[ -x "$kvel" ] || die "no program at $kvel (build first, or set KVEL)"
for tool in Xvfb nm python3 pulseaudio sox; do
    command -v "$tool" >/dev/null || die "$tool is missing (run scripts/setup.sh)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kvel-measure.XXXXXX")
xvfb_pid="" tone_pid="" kvel_pid="" counter_pid=""
cleanup() {
    for pid in $counter_pid $kvel_pid $tone_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
    done
    "$sound" stop "$work/sound" >/dev/null 2>&1 || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Where the cycle's one call per block lands: Analyser::process.
block_symbol=$(nm -C "$kvel" |
    awk '$2 == "T" && !found && index($0, " kvel::Analyser::process(") { print $1; found = 1 }')
[ -n "$block_symbol" ] || die "no symbol kvel::Analyser::process in $kvel"
[ -e /sys/bus/event_source/devices/uprobe/type ] || die "this kernel has no uprobe event source"
# Counts the calls in the program's GUI thread and answers every line it reads with the count so
# far. The symbol's address becomes a place in the file through the segment that loads it.
cat >"$work/count-blocks.py" <<'EOF'
import ctypes, os, platform, struct, sys

pid, binary, address = int(sys.argv[1]), os.path.realpath(sys.argv[2]), int(sys.argv[3], 16)
with open(binary, "rb") as f:
    header = f.read(64)
    (table_at,) = struct.unpack_from("<Q", header, 0x20)
    entry_size, entries = struct.unpack_from("<HH", header, 0x36)
    f.seek(table_at)
    table = f.read(entry_size * entries)
offset = None
for i in range(entries):
    kind, _, at, vaddr, _, size = struct.unpack_from("<IIQQQQ", table, i * entry_size)
    if kind == 1 and vaddr <= address < vaddr + size:  # PT_LOAD
        offset = address - vaddr + at
if offset is None:
    sys.exit("count-blocks: no loaded segment holds the symbol")

with open("/sys/bus/event_source/devices/uprobe/type") as f:
    pmu = int(f.read())
path = ctypes.create_string_buffer(binary.encode())
attr = bytearray(128)  # struct perf_event_attr, counting from the open
struct.pack_into("<II", attr, 0, pmu, len(attr))  # type, size; config 0: on entry
struct.pack_into("<QQ", attr, 56, ctypes.addressof(path), offset)  # uprobe_path, probe_offset
perf_event_open = {"x86_64": 298, "aarch64": 241}[platform.machine()]
libc = ctypes.CDLL(None, use_errno=True)
buffer = (ctypes.c_char * len(attr)).from_buffer(attr)
fd = libc.syscall(perf_event_open, buffer, pid, -1, -1, 0)
if fd < 0:
    sys.exit(f"count-blocks: perf_event_open: {os.strerror(ctypes.get_errno())}")
print("ready", flush=True)
for _ in sys.stdin:
    print(struct.unpack("<Q", os.read(fd, 8))[0], flush=True)
EOF
# The blocks counted so far.
block_count() {
    local count
    echo >&"${counter[1]}" && read -r count <&"${counter[0]}" && echo "$count"
}

# Time on a processor of all the program's threads, in nanoseconds. The scheduler counts it
# exactly, where utime and stime are sampled at each clock tick: at 1.5 % of a core over a
# minute that is some 90 ticks, and the figure moved by a tenth from run to run.
run_ns() {
    cat /proc/"$1"/task/*/schedstat | awk '{ n += $1 } END { printf "%d\n", n }'
}

# Run time and wake-ups (times it went to sleep of its own accord) of each thread, one
# "name:tid nanoseconds wake-ups" line each. On a virtual machine a wake-up costs tens of
# microseconds however little the thread then does, so their rate says as much as the run time.
thread_ns() {
    local task name ns wakes
    for task in /proc/"$1"/task/*; do
        # A thread that ends meanwhile is left out.
        name=$(tr ' ' _ <"$task/comm" 2>/dev/null) || continue
        ns=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null) || continue
        wakes=$(awk '/^voluntary_ctxt_switches/ { print $2 }' "$task/status" 2>/dev/null) || continue
        printf '%s:%s %s %s\n' "$name" "${task##*/}" "$ns" "$wakes"
    done | LC_ALL=C sort -k1,1
}

cpu_ticks() { # utime and stime, in clock ticks
    awk '{ print $14, $15 }' "/proc/$1/stat"
}

# A private X server on a free display.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || die "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"

# The private sound server and the tone, longer than the run.
"$sound" start "$work/sound" >/dev/null
# shellcheck disable=SC1091
set -a && . "$work/sound/env" && set +a
unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE
case ${SIGNAL:-tone} in
tone) "$sound" play-tone "$TONE_HZ" $((seconds + WARM_UP_S + 30)) "$work/sound" & ;;
noise) "$sound" play-noise $((seconds + WARM_UP_S + 30)) "$work/sound" & ;;
*) die "SIGNAL is tone or noise, not ${SIGNAL}" ;;
esac
tone_pid=$!

QT_QPA_PLATFORM=xcb "$kvel" tq 2>"${KVEL_LOG:-$work/kvel.log}" &
kvel_pid=$!
sleep "$WARM_UP_S"
kill -0 "$kvel_pid" 2>/dev/null || die "kvel ended early: $(cat "$work/kvel.log")"
coproc counter { python3 -u "$work/count-blocks.py" "$kvel_pid" "$kvel" "$block_symbol"; }
# shellcheck disable=SC2154 # counter_PID is set by coproc
counter_pid=$counter_PID
read -r answer <&"${counter[0]}" || true
[ "${answer:-}" = ready ] || die "cannot count the blocks (run as root)"

tick=$(getconf CLK_TCK)
count0=$(block_count) || die "the block counter ended"
read -r user0 sys0 < <(cpu_ticks "$kvel_pid")
ns0=$(run_ns "$kvel_pid")
thread_ns "$kvel_pid" >"$work/threads0"
t0=$(date +%s.%N)
if [ -n "${PERF_DATA:-}" ]; then
    perf record -q -F ${PERF_FREQ:-1999} --call-graph dwarf,16384 -p "$kvel_pid" -o "$PERF_DATA" -- sleep "$seconds" 2>/dev/null
else
    sleep "$seconds"
fi
count1=$(block_count) || die "the block counter ended"
read -r user1 sys1 < <(cpu_ticks "$kvel_pid")
ns1=$(run_ns "$kvel_pid")
thread_ns "$kvel_pid" >"$work/threads1"
t1=$(date +%s.%N)
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$kvel_pid/status")

if [ -n "$screenshot" ]; then
    geometry=$(xwininfo -name "V15.2  Kvel" |
        awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
             /Width:/ { w = $NF } /Height:/ { h = $NF } END { printf "%dx%d+%d+%d", w, h, x, y }')
    import -window root -crop "$geometry" +repage "$screenshot"
fi

dropped=$(awk '/sound blocks dropped/ { n += $2 } END { print n + 0 }' "$work/kvel.log")
lost=$(grep -c "capture lost" "$work/kvel.log" || true)
python3 - "$count0" "$count1" "$user0" "$sys0" "$user1" "$sys1" "$tick" "$t0" "$t1" "$peak_kb" \
    "$dropped" "$lost" "$ns0" "$ns1" <<'EOF'
import sys
c0, c1, user0, sys0, user1, sys1, tick = map(int, sys.argv[1:8])
t0, t1 = map(float, sys.argv[8:10])
peak_kb, dropped, lost, ns0, ns1 = map(int, sys.argv[10:15])
elapsed = t1 - t0
u0, u1 = user0 + sys0, user1 + sys1
print(f"measured over   {elapsed:.1f} s of live capture")
print(f"blocks counted  {c1 - c0} (ten a second would be {elapsed * 10:.0f})")
print(f"blocks dropped  {dropped}; capture lost {lost} times")
print(f"CPU             {100 * (ns1 - ns0) / 1e9 / elapsed:.2f} % of one core, "
      f"{(ns1 - ns0) / 1e6 / max(c1 - c0, 1):.2f} ms per block")
print(f"  by ticks      {100 * (u1 - u0) / tick / elapsed:.2f} % "
      f"(user {100 * (user1 - user0) / tick / elapsed:.2f} %, system {100 * (sys1 - sys0) / tick / elapsed:.2f} %)")
print(f"peak memory     {peak_kb / 1024:.1f} MiB (VmHWM)")
EOF
# Threads that started after the first reading count from zero.
echo "by thread       (% of one core, wake-ups a second)"
LC_ALL=C join -a 2 -e 0 -o 0,1.2,1.3,2.2,2.3 "$work/threads0" "$work/threads1" |
    awk -v s="$(python3 -c "print($t1 - $t0)")" \
        '{ printf "  %-22s %5.2f %6.1f\n", $1, 100 * ($4 - $2) / 1e9 / s, ($5 - $3) / s }'
