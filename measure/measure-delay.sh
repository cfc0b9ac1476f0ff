#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sound to screen, measured from outside the program, the way a user meets it: tone bursts into a
# private 48 kHz stereo sound server, each burst's start taken from the latency the server reports
# to the player (or, where that is earlier, from the moment the server takes the burst's first
# sample into its playback: PipeWire's service reports frames as played the moment it takes them),
# and the screen of a private X server read a thousand times a second around the 1000 Hz column,
# from each burst's start to the first change of that column.
#
#   measure/measure-delay.sh [PROGRAM...]
#
# PROGRAMs, measured in turn in one sitting (default: reference floor kvel jaaa):
#   reference      meter_edge_client: records in 1 ms fragments and paints a square when a
#                  burst's first sample arrives, and says how long that took by its own clock; the
#                  meter must read it within 3 ms of what it says, or no figure is trusted
#   floor          meter_floor_client: 0.1 s blocks of 16000 Hz, the window's Analyser and
#                  raised-cosine window, the 1000 Hz reading painted the moment a block is complete
#   floor-nowindow the same without the window
#   kvel           the window program ($KVEL, default build-tests/window/kvel), `kvel tq`
#   kvel-nowindow  the same with its window switched off (a click on «Окно»)
#   jaaa           jaaa (Debian package) over ALSA's pulse plugin, as the team's peer-bench starts it
# Environment: KINDS the servers (default "pulse48 pipewire"), LATENCIES the player's latencies in
# ms (default 20), SECOND=1 a second recording client on the source the programs record (a
# loopback of 20 ms into a sink of its own, as desktops have), BURSTS per run (default 40), RUNS rounds of all programs (default 1), RATE the
# sampling rate in Hz (default 1000), KEEP=1 keeps the working folder.
# Output: one line per run, then a table of median, 90th percentile, minimum and maximum (ms) per
# server, latency and program; `seen` bursts with a change, `missed` without, `unsettled` bursts
# whose column was still moving before they started (left out).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build-tests}
kvel=${KVEL:-$build/window/kvel}
programs=("$@")
[ ${#programs[@]} -gt 0 ] || programs=(reference floor kvel jaaa)
bursts=${BURSTS:-40}
rate=${RATE:-1000}
runs=${RUNS:-1}
readonly reference_limit_ms=3
readonly kvel_title="V15.2  Kvel"
# The spectrum chart inside Kvel's window (chartsPanel + spectrumPanel + the chart's own place).
readonly kvel_chart="453 8 456 249"
# The middle of the «Окно» check box's mark (chartsPanel + spectrumPanel + the box's place).
readonly kvel_window_box="468 277"

die() {
    echo "measure-delay: $*" >&2
    exit 1
}

for tool in meter_burst_player meter_screen_sampler meter_edge_client meter_floor_client; do
    [ -x "$build/measure/$tool" ] || die "no $build/measure/$tool (cmake --preset tests && cmake --build --preset tests)"
done
player=$build/measure/meter_burst_player
sampler=$build/measure/meter_screen_sampler
command -v Xvfb >/dev/null || die "Xvfb is not installed (scripts/setup.sh)"
command -v xwininfo >/dev/null || die "xwininfo is not installed (scripts/setup.sh)"

work=$(mktemp -d "${TMPDIR:-/tmp}/kvel-delay.XXXXXX")
xvfb_pid="" program_pid="" sound_dir=""
cleanup() {
    [ -z "$program_pid" ] || stop_pid "$program_pid"
    [ -z "$xvfb_pid" ] || stop_pid "$xvfb_pid"
    [ -z "$sound_dir" ] || "$root/scripts/test-sound-server.sh" stop "$sound_dir" >/dev/null 2>&1 || true
    [ "${KEEP:-0}" = 1 ] && echo "measure-delay: kept $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

stop_pid() {
    local pid=$1
    kill "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

start_x() {
    rm -f "$work/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
        >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    [ -s "$work/display" ] || die "Xvfb did not start ($work/xvfb.log)"
    export DISPLAY=:$(head -n 1 "$work/display")
}

# ALSA's default and jaaa's mmap device through the server's PulseAudio protocol, and the shim
# jaaa needs over it (the same as the team's peer-bench).
prepare_jaaa() {
    mkdir -p "$work/home"
    cat >"$work/home/.asoundrc" <<'EOF'
pcm.!default { type pulse }
ctl.!default { type pulse }
pcm.meter_mmap_all { type mmap_emul slave.pcm "pulse" }
pcm.meter_mmap {
  type multi
  slaves.a { pcm "meter_mmap_all" channels 2 }
  bindings.0 { slave a channel 0 }
  bindings.1 { slave a channel 1 }
}
pcm.meter_none { type hw card 99 }
EOF
    cat >"$work/availshim.c" <<'EOF'
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <dlfcn.h>
/* snd_pcm_avail_update() on mmap_emul over pulse never advances; snd_pcm_avail() syncs first. */
snd_pcm_sframes_t snd_pcm_avail_update(snd_pcm_t *pcm)
{
    static snd_pcm_sframes_t (*avail)(snd_pcm_t *);
    if (!avail) avail = (snd_pcm_sframes_t (*)(snd_pcm_t *)) dlsym(RTLD_NEXT, "snd_pcm_avail");
    return avail(pcm);
}
EOF
    gcc -O2 -shared -fPIC -o "$work/availshim.so" "$work/availshim.c" -ldl ||
        die "could not build jaaa's shim (gcc and libasound2-dev)"
}

# start_program NAME: starts it on the private display; sets program_pid and title.
start_program() {
    local name=$1
    case $name in
    reference)
        title="meter edge client"
        "$build/measure/meter_edge_client" --at 100,100 --size 100 >"$work/edge.out" 2>"$work/$name.log" &
        ;;
    floor | floor-nowindow)
        title="meter floor client"
        local extra=()
        [ "$name" = floor ] || extra=(--no-window)
        "$build/measure/meter_floor_client" --at 300,100 --height "$floor_height" "${extra[@]}" \
            >/dev/null 2>"$work/$name.log" &
        ;;
    kvel | kvel-nowindow)
        title=$kvel_title
        [ -x "$kvel" ] || die "no $kvel"
        QT_QPA_PLATFORM=xcb "$kvel" tq >"$work/$name.log" 2>&1 &
        ;;
    jaaa)
        title=jaaa
        command -v jaaa >/dev/null || die "jaaa is not installed (apt-get install jaaa)"
        [ -f "$work/availshim.so" ] || prepare_jaaa
        HOME=$work/home LD_PRELOAD=$work/availshim.so \
            jaaa -name jaaa -A -C meter_mmap -P meter_none -r 48000 -p 1024 -n 3 \
            >"$work/$name.log" 2>&1 &
        ;;
    *) die "unknown program $name" ;;
    esac
    program_pid=$!
}

# window_rect TITLE: "X Y W H" of the top-level window whose name starts with TITLE, once it is
# mapped.
window_rect() {
    local info id
    for _ in $(seq 200); do
        id=$(xwininfo -root -children 2>/dev/null | awk -v t="\"$1" 'index($0, t) { print $1; exit }')
        if [ -n "$id" ] && info=$(xwininfo -id "$id" 2>/dev/null) &&
            grep -q 'Map State: IsViewable' <<<"$info"; then
            awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF }
                 /Width:/ { w = $NF } /Height:/ { h = $NF } END { print x, y, w, h }' <<<"$info"
            return 0
        fi
        kill -0 "$program_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

# locate_column X Y W H: where in that rectangle a steady 1000 Hz tone changes the picture most.
locate_column() {
    "$sampler" snap "$@" "$work/quiet.raw"
    "$player" --tone 2 --latency-ms 20 >/dev/null 2>&1 &
    local tone=$!
    sleep 1.2
    "$sampler" snap "$@" "$work/tone.raw"
    wait "$tone"
    sleep 0.8 # the tone leaves the picture
    "$sampler" locate "$@" "$work/quiet.raw" "$work/tone.raw"
}

# analyse STARTS CHANGES: one line "median p90 min max seen missed unsettled rate gap"; the delays
# one a line in CHANGES.delays.
analyse() {
    python3 - "$1" "$2" <<'EOF'
import sys
starts = [int(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("burst ")]
changes, rate, gap = [], 0.0, 0.0
for l in open(sys.argv[2]):
    f = l.split()
    if f[0] == "change": changes.append(int(f[1]))
    elif f[0] == "samples": rate, gap = int(f[1]) / float(f[2]), float(f[3])
settle, longest = 300e6, 600e6   # ns: still before a start, longest delay that counts
delays, missed, unsettled = [], 0, 0
for s in starts:
    if any(s - settle <= c < s for c in changes):
        unsettled += 1
        continue
    after = [c for c in changes if s <= c < s + longest]
    if after: delays.append((after[0] - s) / 1e6)
    else: missed += 1
with open(sys.argv[2] + ".delays", "w") as out:
    out.write("".join(f"{d:.3f}\n" for d in delays))
def pct(v, q):
    v = sorted(v); h = q * (len(v) - 1); lo = int(h); hi = min(lo + 1, len(v) - 1)
    return v[lo] + (h - lo) * (v[hi] - v[lo])
if delays:
    print(f"{pct(delays, .5):.1f} {pct(delays, .9):.1f} {min(delays):.1f} {max(delays):.1f} "
          f"{len(delays)} {missed} {unsettled} {rate:.0f} {gap:.1f}")
else:
    print(f"- - - - 0 {missed} {unsettled} {rate:.0f} {gap:.1f}")
EOF
}

# How much later than the player's report the starts were put (median ms over the bursts, and in
# how many): the server took the first sample only after the moment its report gives.
report_lift() {
    python3 - "$1" <<'EOF'
import sys, statistics
lift = [(int(f[4]) - int(f[3])) / 1e6 for f in (l.split() for l in open(sys.argv[1]))
        if f[0] == "burst" and len(f) > 4 and int(f[4]) > int(f[3])]
print(f"report lifted by {statistics.median(lift):.2f} ms in {len(lift)} bursts" if lift else
      "report never lifted")
EOF
}

# The reference's own delays against the meter's: "self_median meter_median difference".
reference_check() {
    python3 - "$work/edge.out" "$1" <<'EOF'
import sys, statistics
own = [float(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("edge ")]
seen = [float(l) for l in open(sys.argv[2])]
if not own or not seen: print("- - -"); sys.exit()
a, b = statistics.median(own), statistics.median(seen)
print(f"{a:.2f} {b:.2f} {b - a:.2f}")
EOF
}

# measure NAME KIND LATENCY: one run; appends a row to the table.
measure() {
    local name=$1 kind=$2 latency=$3 rect region result
    rm -f "$work/edge.out"
    start_program "$name"
    rect=$(window_rect "$title") || die "$name: its window did not appear ($work/$name.log)"
    # Capture starts with the window; let it settle (Kvel drops its first pieces, jaaa fills
    # its buffers).
    sleep 3
    if [ "${name%-nowindow}" = kvel ]; then
        read -r wx wy _ _ <<<"$rect"
        read -r cx cy cw ch <<<"$kvel_chart"
        rect="$((wx + cx)) $((wy + cy)) $cw $ch"
        if [ "$name" = kvel-nowindow ]; then
            read -r ox oy <<<"$kvel_window_box"
            "$sampler" click $((wx + ox)) $((wy + oy))
            sleep 0.5
        fi
    fi
    # shellcheck disable=SC2086 # four numbers
    region=$(locate_column $rect) || die "$name: a steady tone changed nothing in its window"
    # shellcheck disable=SC2086
    "$sampler" sample $region --rate "$rate" >"$work/changes" &
    local sampling=$!
    sleep 0.3
    "$player" --bursts "$bursts" --latency-ms "$latency" >"$work/starts" 2>"$work/player.log"
    sleep 0.7 # the last burst's change
    kill -TERM "$sampling"
    wait "$sampling" || true
    stop_pid "$program_pid"
    program_pid=""
    result=$(analyse "$work/starts" "$work/changes")
    local check="" agree="" lift
    lift=$(report_lift "$work/starts")
    if [ "$name" = reference ]; then
        read -r own seen diff <<<"$(reference_check "$work/changes.delays")"
        agree=$(python3 -c "print('agrees' if '$diff' != '-' and abs(float('$diff')) <= $reference_limit_ms else 'DISAGREES')")
        check="$kind $latency reference check: says ${own} ms, meter reads ${seen} ms, difference ${diff} ms: $agree (limit ${reference_limit_ms} ms; $lift)"
        echo "$check" | tee -a "$work/checks" >&2
    fi
    echo "$kind $latency $name $result (region $region; $(tail -n 1 "$work/player.log"); $lift)" >&2
    echo "$kind $latency $name $result" >>"$work/table"
}

: >"$work/table"
: >"$work/checks"
# The floor client's bar spans what Kvel's spectrum plot spans for 0 to 120 (pixels).
floor_height=${FLOOR_HEIGHT:-204}
for kind in ${KINDS:-pulse48 pipewire}; do
    sound_dir=$work/sound-$kind
    SOUND=$kind "$root/scripts/test-sound-server.sh" start "$sound_dir" >/dev/null ||
        die "the $kind server did not start"
    while IFS= read -r line; do export "${line?}"; done <"$sound_dir/env"
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE
    if [ "${SECOND:-0}" = 1 ]; then
        pactl load-module module-null-sink sink_name=meter_second >/dev/null
        pactl load-module module-loopback source="$(pactl get-default-source)" sink=meter_second \
            latency_msec=20 >/dev/null
        kind_label=$kind+second
    else
        kind_label=$kind
    fi
    start_x
    for latency in ${LATENCIES:-20}; do
        for _ in $(seq "$runs"); do
            for name in "${programs[@]}"; do measure "$name" "$kind_label" "$latency"; done
        done
    done
    stop_pid "$xvfb_pid"
    xvfb_pid=""
    "$root/scripts/test-sound-server.sh" stop "$sound_dir" >/dev/null
    sound_dir=""
done

echo
cat "$work/checks"
printf '%-16s %7s %-15s %9s %7s %7s %7s %5s %6s %9s %8s %7s\n' server latency program median_ms \
    p90_ms min_ms max_ms seen missed unsettled sample_hz gap_ms
while read -r kind latency name median p90 min max seen missed unsettled hz gap; do
    printf '%-16s %7s %-15s %9s %7s %7s %7s %5s %6s %9s %8s %7s\n' "$kind" "$latency" "$name" \
        "$median" "$p90" "$min" "$max" "$seen" "$missed" "$unsettled" "$hz" "$gap"
done <"$work/table"
! grep -q DISAGREES "$work/checks"
