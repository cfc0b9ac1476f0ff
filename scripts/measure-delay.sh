#!/usr/bin/env bash
# The window's sound-to-screen delay (bench/bench_delay) for each kind of private sound server,
# over the server's own API and over PortAudio and ALSA (KVEL_AUDIO=alsa), as one table.
#
#   scripts/measure-delay.sh [RUNS]
#
# RUNS (default 1) runs of each. BENCH selects the binary (default: build/bench/bench_delay of
# this tree); KINDS the servers (default: "pulse48 pipewire"). Each run takes about a minute.
set -euo pipefail

runs=${1:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH:-$root/build/bench/bench_delay}
[ -x "$bench" ] || {
    echo "measure-delay: no $bench (cmake --build build --target bench_delay)" >&2
    exit 1
}

# counter NAME OUTPUT [DECIMALS]: a counter as Google Benchmark printed it, "-" without one.
counter() {
    local value
    value=$(grep -o "$1=[^ ]*" <<<"$2" | head -n 1 | cut -d= -f2)
    if [ -z "$value" ]; then echo -; else printf '%.*f\n' "${3:-1}" "$value"; fi
}

printf '%-9s %-7s %9s %9s %9s %9s %5s %6s\n' server road median_ms p90_ms min_ms max_ms seen missed
for kind in ${KINDS:-pulse48 pipewire}; do
    for road in server alsa; do
        audio=
        [ "$road" = server ] || audio=alsa
        for _ in $(seq "$runs"); do
            out=$(SOUND=$kind KVEL_AUDIO=$audio "$bench" 2>/dev/null) || true
            printf '%-9s %-7s %9s %9s %9s %9s %5s %6s\n' "$kind" "$road" \
                "$(counter median_ms "$out")" "$(counter p90_ms "$out")" \
                "$(counter min_ms "$out")" "$(counter max_ms "$out")" \
                "$(counter bursts_seen "$out" 0)" "$(counter bursts_missed "$out" 0)"
        done
    done
done
