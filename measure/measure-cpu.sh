#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Live CPU of Kvel beside the toolkit's own cost for its painting (meter_paint_floor, here) and
# jaaa, in alternated runs in one sitting, through the team's side-by-side tool peer-bench.sh (a
# private 48 kHz stereo PulseAudio server with a 1000 Hz tone, Xvfb; utime + stime of the process
# tree over SECONDS after a warm-up). Kvel is maximised, so that every read-out is on view, and the
# floor has the same size, the whole 1280 x 1024 screen.
#
#   PEER_BENCH=.../peer-bench.sh measure/measure-cpu.sh [SECONDS] [ROUNDS] [PROGRAM...]
#
# PROGRAMs: kvel (default build-tests/window/kvel, or $KVEL), floor, jaaa; default all three.
# ROUNDS (default 3) rounds of all of them, in turn. The last lines: each program's runs, % of one core.
#
#   measure/measure-cpu.sh --maximised COMMAND...   (what a run of kvel is) runs COMMAND, waits
#                                                   for its window and maximises it
#
# WESTON=1 measures under a private headless weston instead, with a harness of this script's own
# (peer-bench.sh knows only X): the project's 48 kHz stereo PulseAudio server
# (scripts/test-sound-server.sh, SOUND=pulse48) with a 1000 Hz tone, the programs as native
# Wayland clients at the window's normal size, 953 x 324 there, the floor too (a headless weston
# has no seat, so nothing maximises), CPU of all the process's threads from
# /proc/PID/task/*/schedstat over SECONDS after 5 s. jaaa speaks only X and is left out there.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-tests}

if [ "${1:-}" = --maximised ]; then
    shift
    "$@" &
    child=$!
    trap 'kill $child 2>/dev/null' TERM INT
    for _ in $(seq 200); do
        id=$(xwininfo -root -children 2>/dev/null | awk '/"V15.2  Kvel"/ { print $1; exit }')
        [ -n "$id" ] && xwininfo -id "$id" | grep -q IsViewable && break
        sleep 0.05
    done
    size=$(xdpyinfo | awk '/dimensions:/ { print $2 }')
    "$build/measure/meter_screen_sampler" maximise "$id" "${size%x*}" "${size#*x}"
    wait "$child"
    exit
fi

seconds=${1:-20}
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(kvel floor jaaa)
bench=${PEER_BENCH:-$root/../shared/tools/peer-bench.sh}
[ "${WESTON:-0}" = 1 ] || [ -x "$bench" ] ||
    { echo "measure-cpu: no peer-bench.sh (set PEER_BENCH)" >&2; exit 1; }
kvel=${KVEL:-$build/window/kvel}
if [ "${WESTON:-0}" = 1 ]; then
    for name in "${programs[@]}"; do [ "$name" != jaaa ] || programs=("${programs[@]/jaaa/}"); done
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/kvel-cpu.XXXXXX")
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$out"' EXIT
# A display and a folder of this run's own, so that another sitting beside it does not collide.
display=$((200 + $$ % 500))

# thread_ns PID: the time on a processor of all its threads, ns.
thread_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d\n", s }'
}

# weston_run NAME: one run under weston; prints "RESULT label=NAME cpu_pct=..."
weston_run() {
    local name=$1 pid
    case $name in
    kvel) QT_QPA_PLATFORM=wayland "$kvel" >"$out/$name.log" 2>&1 & ;;
    floor) QT_QPA_PLATFORM=wayland "$build/measure/meter_paint_floor" --size 953x324 \
        >"$out/$name.log" 2>&1 & ;;
    *) return ;;
    esac
    pid=$!
    sleep 5
    # A run of Kvel counts only while it records.
    if [ "$name" = kvel ] &&
        ! pactl list source-outputs 2>/dev/null | grep -q "application.process.id = \"$pid\""; then
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
        echo "RESULT label=$name cpu_pct=INVALID (not recording)"
        return
    fi
    local n0 t0 n1 t1
    n0=$(thread_ns "$pid") t0=$(date +%s.%N)
    sleep "$seconds"
    n1=$(thread_ns "$pid") t1=$(date +%s.%N)
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    echo "RESULT label=$name cpu_pct=$(awk -v a="$n0" -v b="$n1" -v s="$t0" -v e="$t1" \
        'BEGIN { printf "%.2f", 100 * (b - a) / 1e9 / (e - s) }')"
}

weston_pid="" sound_dir="" tone_pid=""
stop_weston() {
    [ -z "$tone_pid" ] || kill "$tone_pid" 2>/dev/null || true
    [ -z "$weston_pid" ] || { kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null || true; }
    [ -z "$sound_dir" ] || "$root/scripts/test-sound-server.sh" stop "$sound_dir" >/dev/null 2>&1 || true
    [ "${KEEP:-0}" = 1 ] || rm -rf "$out"
}
if [ "${WESTON:-0}" = 1 ]; then
    trap stop_weston EXIT
    sound_dir=$out/sound
    SOUND=pulse48 "$root/scripts/test-sound-server.sh" start "$sound_dir" >/dev/null
    while IFS= read -r line; do export "${line?}"; done <"$sound_dir/env"
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE DISPLAY
    "$root/scripts/test-sound-server.sh" play-tone 1000 $((rounds * ${#programs[@]} * (seconds + 8) + 10)) \
        "$sound_dir" >/dev/null 2>&1 &
    tone_pid=$!
    # weston's socket in the sound server's private runtime folder.
    weston --backend=headless-backend.so --use-pixman --socket=kvel-cpu --width=1280 \
        --height=1024 --idle-time=0 --log="$out/weston.log" >/dev/null 2>&1 &
    weston_pid=$!
    for _ in $(seq 100); do
        [ -S "$XDG_RUNTIME_DIR/kvel-cpu" ] && break
        sleep 0.05
    done
    [ -S "$XDG_RUNTIME_DIR/kvel-cpu" ] || { echo "measure-cpu: weston did not start" >&2; exit 1; }
    export WAYLAND_DISPLAY=kvel-cpu
    for round in $(seq "$rounds"); do
        for name in "${programs[@]}"; do
            [ -n "$name" ] || continue
            line=$(weston_run "$name")
            echo "round $round: $line"
            cpu=${line##*cpu_pct=}
            echo "$name ${cpu%% *}" >>"$out/all"
        done
    done
    echo
    awk '{ runs[$1] = runs[$1] " " $2 } END { for (p in runs) printf "%-6s%s\n", p, runs[p] }' "$out/all"
    exit
fi

for round in $(seq "$rounds"); do
    for name in "${programs[@]}"; do
        case $name in
        kvel) cmd=(-l kvel "$seconds" "$0" --maximised env QT_QPA_PLATFORM=xcb "$kvel" tq) ;;
        floor) cmd=(-l floor "$seconds" env QT_QPA_PLATFORM=xcb "$build/measure/meter_paint_floor"
            --size 1280x1024) ;;
        jaaa) cmd=(-P -l jaaa "$seconds" jaaa -A -C bench_mmap -P bench_none -r 48000 -p 1024 -n 3) ;;
        *) echo "measure-cpu: unknown program $name" >&2; exit 1 ;;
        esac
        "$bench" -d "$display" -o "$out/peer" "${cmd[@]}" >"$out/$name-$round.log" 2>&1 || true
        line=$(grep '^RESULT' "$out/$name-$round.log" || echo "RESULT label=$name cpu_pct=INVALID")
        echo "round $round: $line"
        echo "$name $(sed -n 's/.*cpu_pct=\([^ ]*\).*/\1/p' <<<"$line")" >>"$out/all"
    done
done
echo
awk '{ runs[$1] = runs[$1] " " $2 } END { for (p in runs) printf "%-6s%s\n", p, runs[p] }' "$out/all"
