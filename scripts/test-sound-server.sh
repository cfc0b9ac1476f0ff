#!/usr/bin/env bash
# A private PulseAudio server for the capture tests: runs as the calling user (root included), talks to
# no D-Bus and touches no system or home files; everything it needs lives in one folder.
#
#   test-sound-server.sh start [DIR]                 start the server, wait until audio flows, print the
#                                                    environment (also written to DIR/env, shell syntax)
#   test-sound-server.sh stop [DIR]                  stop the server started in DIR
#   test-sound-server.sh play-tone FREQ SECONDS [DIR] play a sine of FREQ Hz into the server's default
#                                                    sink; returns when it has been played
#   test-sound-server.sh play-noise SECONDS [DIR]    the same with white noise
#
# DIR defaults to $KVEL_SOUND_DIR; `start` without either makes a fresh folder with mktemp.
# With KVEL_SOUND_OWNER_PID set, `start` also ends the server once that process has gone, so a
# test that crashes leaves no server behind.
# What plays into the default sink comes back out of the default source, so a recording client
# hears the tone.
set -euo pipefail

readonly FLOW_TIMEOUT_S=15 # the server needs about 2.5 s before audio flows
readonly BLOCK_BYTES=3200  # one block of 16000 Hz mono 16-bit audio, 0.1 s

die() {
    echo "test-sound-server: $*" >&2
    exit 1
}

usage() {
    sed -n '5,10s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

server_env() {
    local dir=$1
    cat <<EOF
KVEL_SOUND_DIR=$dir
XDG_RUNTIME_DIR=$dir/runtime
PULSE_RUNTIME_PATH=$dir/runtime
PULSE_STATE_PATH=$dir/state
PULSE_COOKIE=$dir/cookie
PULSE_CLIENTCONFIG=$dir/client.conf
PULSE_SERVER=unix:$dir/runtime/native
EOF
}

use_env() {
    local dir=$1 line
    while IFS= read -r line; do
        export "${line?}"
    done < <(server_env "$dir")
    # Never reach a session bus or a desktop's own sound server.
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE
}

# A killed server may linger as a zombie until someone reaps it: that counts as gone.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

server_pid() {
    local dir=$1 pid
    [ -f "$dir/server.pid" ] || return 1
    pid=$(cat "$dir/server.pid")
    alive "$pid" || return 1
    echo "$pid"
}

watch_owner() {
    local owner=$1 server=$2
    while alive "$owner" && alive "$server"; do sleep 1; done
    kill "$server" 2>/dev/null || true
}

write_config() {
    local dir=$1
    mkdir -p "$dir/runtime" "$dir/state"
    chmod 700 "$dir/runtime"
    printf 'autospawn = no\n' >"$dir/client.conf"
    # The loopback keeps a client on the null sink, which holds the null sink's latency low, so
    # recording clients get their blocks on time.
    cat >"$dir/server.pa" <<'EOF'
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=speakers rate=16000 channels=1
set-default-sink speakers
load-module module-remap-source source_name=microphone master=speakers.monitor channels=1
set-default-source microphone
load-module module-null-sink sink_name=loopback_sink rate=16000 channels=1
load-module module-loopback source=microphone sink=loopback_sink latency_msec=300
EOF
}

# True once the default source has delivered one block.
audio_flows() {
    local got
    got=$(timeout 2 parec --format=s16le --rate=16000 --channels=1 --latency-msec=20 2>/dev/null |
        head -c "$BLOCK_BYTES" | wc -c) || true
    [ "${got:-0}" -ge "$BLOCK_BYTES" ]
}

cmd_start() {
    local dir=${1:-${KVEL_SOUND_DIR:-}}
    if [ -z "$dir" ]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/kvel-sound.XXXXXX")
    fi
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    if server_pid "$dir" >/dev/null; then
        die "a server is already running for $dir"
    fi
    command -v pulseaudio >/dev/null || die "pulseaudio is not installed (run scripts/setup.sh)"

    write_config "$dir"
    server_env "$dir" >"$dir/env"
    use_env "$dir"
    rm -f "$dir/runtime/native" "$dir/runtime/pid"

    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
        </dev/null >>"$dir/server.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/server.pid"
    if [ -n "${KVEL_SOUND_OWNER_PID:-}" ]; then
        watch_owner "$KVEL_SOUND_OWNER_PID" "$pid" </dev/null >/dev/null 2>&1 &
    fi

    local deadline=$((SECONDS + FLOW_TIMEOUT_S))
    until audio_flows; do
        if ! server_pid "$dir" >/dev/null; then
            tail -n 20 "$dir/server.log" >&2 || true
            die "the server exited during start-up (log: $dir/server.log)"
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cmd_stop "$dir"
            die "no audio from the server after ${FLOW_TIMEOUT_S} s (log: $dir/server.log)"
        fi
        sleep 0.1
    done
    cat "$dir/env"
}

cmd_stop() {
    local dir=${1:-${KVEL_SOUND_DIR:-}} pid
    [ -n "$dir" ] || die "stop: no folder given and KVEL_SOUND_DIR is not set"
    if pid=$(server_pid "$dir"); then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            alive "$pid" || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/server.pid"
}

# play_synth COMMAND NAME SECONDS DIR SYNTH...: plays sox's `synth SECONDS SYNTH...` at half
# scale, kept in DIR as NAME-SECONDS.wav.
play_synth() {
    local command=$1 name=$2 seconds=$3 dir=$4
    shift 4
    [ -n "$dir" ] || die "$command: no folder given and KVEL_SOUND_DIR is not set"
    use_env "$dir"
    local sound="$dir/$name-$seconds.wav"
    if [ ! -f "$sound" ]; then
        sox -n -r 16000 -c 1 -b 16 "$sound.part.wav" synth "$seconds" "$@" vol 0.5
        mv "$sound.part.wav" "$sound"
    fi
    exec paplay "$sound"
}

cmd_play_tone() {
    [ $# -ge 2 ] || usage
    play_synth play-tone "tone-$1" "$2" "${3:-${KVEL_SOUND_DIR:-}}" sine "$1"
}

cmd_play_noise() {
    [ $# -ge 1 ] || usage
    play_synth play-noise noise "$1" "${2:-${KVEL_SOUND_DIR:-}}" whitenoise
}

[ $# -ge 1 ] || usage
command=$1
shift
case $command in
start) cmd_start "$@" ;;
stop) cmd_stop "$@" ;;
play-tone) cmd_play_tone "$@" ;;
play-noise) cmd_play_noise "$@" ;;
*) usage ;;
esac
