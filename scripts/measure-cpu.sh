#!/usr/bin/env bash
# Live CPU of Kvel beside the toolkit's own cost for its painting (bench's meter_paint_floor) and
# jaaa, in alternated runs in one sitting, through the team's side-by-side tool peer-bench.sh (a
# private 48 kHz stereo PulseAudio server with a 1000 Hz tone, Xvfb; utime + stime of the process
# tree over SECONDS after a warm-up). Kvel is maximised, so that every read-out is on view.
#
#   PEER_BENCH=.../peer-bench.sh scripts/measure-cpu.sh [SECONDS] [ROUNDS] [PROGRAM...]
#
# PROGRAMs: kvel (default build/window/kvel, or $KVEL), floor, jaaa; default all three. ROUNDS
# (default 3) rounds of all of them, in turn. The last lines: each program's runs, % of one core.
#
#   scripts/measure-cpu.sh --maximised COMMAND...   (what a run of kvel is) runs COMMAND, waits
#                                                   for its window and maximises it
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}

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
    "$build/bench/meter_screen_sampler" maximise "$id" "${size%x*}" "${size#*x}"
    wait "$child"
    exit
fi

seconds=${1:-20}
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(kvel floor jaaa)
bench=${PEER_BENCH:-$root/../shared/tools/peer-bench.sh}
[ -x "$bench" ] || { echo "measure-cpu: no peer-bench.sh (set PEER_BENCH)" >&2; exit 1; }
kvel=${KVEL:-$build/window/kvel}
out=$(mktemp -d "${TMPDIR:-/tmp}/kvel-cpu.XXXXXX")
trap '[ "${KEEP:-0}" = 1 ] || rm -rf "$out"' EXIT
# A display and a folder of this run's own, so that another sitting beside it does not collide.
display=$((200 + $$ % 500))

for round in $(seq "$rounds"); do
    for name in "${programs[@]}"; do
        case $name in
        kvel) cmd=(-l kvel "$seconds" "$0" --maximised env QT_QPA_PLATFORM=xcb "$kvel" tq) ;;
        floor) cmd=(-l floor "$seconds" env QT_QPA_PLATFORM=xcb "$build/bench/meter_paint_floor") ;;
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
