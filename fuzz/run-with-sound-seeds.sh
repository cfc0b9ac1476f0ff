#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a fuzzer for a bounded time from a corpus of small sound files made here, so the search
# starts inside the formats rather than at their headers.
set -euo pipefail
fuzzer="$1"
seconds="$2"
corpus="$(mktemp -d)"
trap 'rm -rf "$corpus"' EXIT
sox -n -r 16000 -c 1 -b 16 "$corpus/mono16k.wav" synth 0.05 sine 1000
sox -n -r 44100 -c 2 -b 16 "$corpus/stereo44k.wav" synth 0.02 sine 440
sox -n -r 8000 -c 1 -b 8 "$corpus/u8.aiff" synth 0.05 square 300
sox -n -r 16000 -c 1 -b 16 "$corpus/flac.flac" synth 0.05 sine 700
sox -n -r 22050 -c 1 -e floating-point -b 32 "$corpus/float.wav" synth 0.02 sine 100
exec "$fuzzer" "$corpus" -max_total_time="$seconds" -max_len=60000 -print_final_stats=1 -rss_limit_mb=2048
