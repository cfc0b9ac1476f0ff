#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A private sound server for the capture tests: runs as the calling user (root included), talks to
# no D-Bus and touches no system or home files; everything it needs lives in one folder.
#
#   test-sound-server.sh start [DIR]                 start the server, wait until audio flows, print the
#                                                    environment (also written to DIR/env, shell syntax)
#   test-sound-server.sh stop [DIR]                  stop the server started in DIR
#   test-sound-server.sh play-tone FREQ SECONDS [DIR] play a sine of FREQ Hz into the server's default
#                                                    sink; returns when it has been played
#   test-sound-server.sh play-noise SECONDS [DIR]    the same with white noise
#                                                    (KVEL_PLAY_SINK=NAME: into sink NAME)
#   test-sound-server.sh env [DIR]                   print the environment `start` would print, without
#                                                    starting anything
#
# DIR defaults to $KVEL_SOUND_DIR; `start` without either makes a fresh folder with mktemp.
# SOUND chooses the server, as desktops run one:
#   pulse (default)  PulseAudio at 16000 Hz mono
#   pulse48          PulseAudio at 48000 Hz stereo, resampling for a 16000 Hz mono client
#   pipewire         PipeWire (48000 Hz stereo) with its PulseAudio service, which ALSA's pulse
#                    plugin reaches
#   pipewire-alsa    the same server reached through PipeWire's own ALSA plugin, made ALSA's default
#                    device by a private asoundrc, which Kvel takes (KVEL_AUDIO=alsa) in place of
#                    the server's own API (the plugin as scripts/setup.sh unpacks it, in
#                    $KVEL_SOUND_CACHE, else in the repository's .cache/sound)
# With KVEL_SOUND_OWNER_PID set, `start` also ends the server once that process has gone, so a
# test that crashes leaves no server behind.
# What plays into the default sink comes back out of the default source, so a recording client
# hears the tone.
set -euo pipefail

readonly FLOW_TIMEOUT_S=15 # PulseAudio needs about 2.5 s before audio flows, PipeWire 0.2 s
readonly BLOCK_BYTES=3200  # one block of 16000 Hz mono 16-bit audio, 0.1 s

die() {
    echo "test-sound-server: $*" >&2
    exit 1
}

usage() {
    sed -n '6,14s/^# \{0,1\}//p' "$0" >&2
    exit 2
}

# The kind of server: the one started in DIR, else the one SOUND asks for.
server_kind() {
    local dir=$1 kind
    if [ -f "$dir/kind" ]; then
        kind=$(cat "$dir/kind")
    else
        kind=${SOUND:-pulse}
    fi
    case $kind in
    pulse | pulse48 | pipewire | pipewire-alsa) echo "$kind" ;;
    *) die "unknown SOUND=$kind (pulse, pulse48, pipewire or pipewire-alsa)" ;;
    esac
}

# What a client needs to reach the server: PulseAudio's socket, or PipeWire's and the address of
# its PulseAudio service; ALSA finds the private asoundrc through XDG_CONFIG_HOME.
server_env() {
    local dir=$1 kind=$2
    cat <<EOF
KVEL_SOUND_DIR=$dir
XDG_RUNTIME_DIR=$dir/runtime
PULSE_STATE_PATH=$dir/state
PULSE_COOKIE=$dir/cookie
PULSE_CLIENTCONFIG=$dir/client.conf
EOF
    case $kind in
    pulse | pulse48)
        cat <<EOF
PULSE_RUNTIME_PATH=$dir/runtime
PULSE_SERVER=unix:$dir/runtime/native
EOF
        ;;
    pipewire)
        cat <<EOF
PULSE_RUNTIME_PATH=$dir/runtime/pulse
PULSE_SERVER=unix:$dir/runtime/pulse/native
PIPEWIRE_RUNTIME_DIR=$dir/runtime
EOF
        ;;
    pipewire-alsa)
        cat <<EOF
PULSE_RUNTIME_PATH=$dir/runtime/pulse
PULSE_SERVER=unix:$dir/runtime/pulse/native
PIPEWIRE_RUNTIME_DIR=$dir/runtime
PIPEWIRE_REMOTE=$dir/runtime/pipewire-0
XDG_CONFIG_HOME=$dir/config
KVEL_AUDIO=alsa
EOF
        ;;
    esac
}

use_env() {
    local dir=$1 line
    while IFS= read -r line; do
        export "${line?}"
    done < <(server_env "$dir" "$(server_kind "$dir")")
    # Never reach a session bus or a desktop's own sound server.
    unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE
}

# A killed server may linger as a zombie until someone reaps it: that counts as gone.
alive() {
    local state
    state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}

# The server's main process: pulseaudio, or pipewire itself.
server_pid() {
    local dir=$1 pid
    [ -f "$dir/server.pid" ] || return 1
    pid=$(cat "$dir/server.pid")
    alive "$pid" || return 1
    echo "$pid"
}

# Every process of the server, the last started first.
server_pids() {
    local dir=$1 name
    for name in pipewire-pulse wireplumber server; do
        if [ -f "$dir/$name.pid" ]; then cat "$dir/$name.pid"; fi
    done
}

watch_owner() {
    local owner=$1 server=$2 pid
    shift 2
    while alive "$owner" && alive "$server"; do sleep 1; done
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
}

write_client_config() {
    local dir=$1
    mkdir -p "$dir/runtime" "$dir/state"
    chmod 700 "$dir/runtime"
    printf 'autospawn = no\n' >"$dir/client.conf"
}

# --- PulseAudio. ---

# write_pulse_config DIR RATE CHANNELS: the default sink and source at RATE Hz with CHANNELS.
write_pulse_config() {
    local dir=$1 rate=$2 channels=$3
    # The loopback keeps a client on the null sink, which holds the null sink's latency low, so
    # recording clients get their blocks on time.
    cat >"$dir/server.pa" <<EOF
load-module module-native-protocol-unix auth-anonymous=1 auth-cookie-enabled=0
load-module module-null-sink sink_name=speakers rate=$rate channels=$channels
set-default-sink speakers
load-module module-remap-source source_name=microphone master=speakers.monitor channels=$channels
set-default-source microphone
load-module module-null-sink sink_name=loopback_sink rate=$rate channels=$channels
load-module module-loopback source=microphone sink=loopback_sink latency_msec=300
EOF
}

start_pulse() {
    local dir=$1
    command -v pulseaudio >/dev/null || die "pulseaudio is not installed (run scripts/setup.sh)"
    rm -f "$dir/runtime/native" "$dir/runtime/pid"
    setsid pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 \
        --use-pid-file=no --realtime=no --high-priority=no --log-target=stderr \
        </dev/null >>"$dir/server.log" 2>&1 &
    echo $! >"$dir/server.pid"
}

# --- PipeWire. ---

# The first part of a PipeWire client's configuration: no D-Bus, the log level, any further
# property line, the converter plugins, and the named modules.
client_config() {
    local level=$1 extra=$2 module
    shift 2
    printf 'context.properties = {\n    support.dbus = false\n    log.level = %s\n' "$level"
    [ -z "$extra" ] || printf '%s\n' "$extra"
    printf '}\ncontext.spa-libs = {\n    audio.convert.* = audioconvert/libspa-audioconvert\n'
    printf '    support.* = support/libspa-support\n}\ncontext.modules = [\n'
    for module in "$@"; do printf '    { name = libpipewire-module-%s }\n' "$module"; done
    printf ']\n'
}

# A graph as a desktop has it at 48000 Hz stereo: a null sink "speakers" as the default sink, and
# a loopback that records what plays into it and offers that as the source "microphone". Only
# the modules a graph of virtual nodes needs: no device monitors, no D-Bus, no real-time kit.
write_pipewire_config() {
    local dir=$1 config=$1/config
    local client_modules="protocol-native client-node client-device adapter metadata session-manager"
    mkdir -p "$config/pipewire" "$config/wireplumber" "$dir/home" "$dir/state"
    cat >"$config/pipewire/pipewire.conf" <<'EOF'
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-loopback
        args = {
            audio.rate = 48000
            audio.position = [ FL FR ]
            capture.props = {
                node.name = "speakers-monitor"
                stream.capture.sink = true
                target.object = "speakers"
                node.dont-reconnect = true
            }
            playback.props = {
                node.name = "microphone"
                media.class = "Audio/Source"
                audio.position = [ FL FR ]
            }
        }
    }
]
context.objects = [
    # Without a driver nothing runs: the dummy one drives the graph, no card being there.
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver
                 node.group = pipewire.freewheel node.freewheel = true priority.driver = 19000 } }
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "speakers"
            media.class = "Audio/Sink"
            audio.rate = 48000
            audio.position = [ FL FR ]
            object.linger = true
            monitor.channel-volumes = true
        }
    }
]
EOF
    {
        client_config 2 "" protocol-native client-node adapter metadata protocol-pulse
        cat <<'EOF'
pulse.properties = {
    # In $XDG_RUNTIME_DIR/pulse, where PulseAudio clients look.
    server.address = [ "unix:native" ]
}
EOF
    } >"$config/pipewire/pipewire-pulse.conf"
    # The ALSA plugin's client, in the test process: it needs no real-time priority, and must not
    # ask for one over D-Bus.
    client_config 0 "" $client_modules >"$config/pipewire/client-rt.conf"
    # Without a session manager the nodes get no ports and nothing links; WirePlumber with only
    # its policy: default nodes (remembered nowhere) and links.
    {
        client_config 2 "    wireplumber.script-engine = lua-scripting" $client_modules
        cat <<'EOF'
wireplumber.components = [
    { name = libwireplumber-module-lua-scripting, type = module }
    { name = policy.lua, type = config/lua }
]
EOF
    } >"$config/wireplumber/wireplumber.conf"
    cat >"$config/wireplumber/policy.lua" <<'EOF'
local policy = {
  ["move"] = true, ["follow"] = true, ["filter.forward-format"] = false,
  ["audio.no-dsp"] = false, ["duck.level"] = 0.3,
}
components = {
  { "libwireplumber-module-metadata", type = "module" },
  { "access/access-default.lua", type = "script/lua", args = { rules = {} } },
  { "libwireplumber-module-default-nodes", type = "module",
    args = { ["use-persistent-storage"] = false, ["auto-echo-cancel"] = false } },
  { "libwireplumber-module-default-nodes-api", type = "module" },
  { "libwireplumber-module-mixer-api", type = "module" },
  { "libwireplumber-module-si-node", type = "module" },
  { "libwireplumber-module-si-audio-adapter", type = "module" },
  { "libwireplumber-module-si-standard-link", type = "module" },
  { "libwireplumber-module-si-audio-endpoint", type = "module" },
  { "create-item.lua", type = "script/lua", args = policy },
  { "policy-node.lua", type = "script/lua", args = policy },
}
EOF
}

# pipewire-alsa declares a conflict with pulseaudio, so it is not installed: scripts/setup.sh
# unpacks its package, of the version of the installed PipeWire library it depends on exactly, into
# $KVEL_SOUND_CACHE (the repository's .cache/sound by default). Prints the folder of the plugin's
# libraries.
alsa_plugin() {
    local version cache tree pcm
    version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0) ||
        die "PipeWire is not installed (run scripts/setup.sh)"
    cache=${KVEL_SOUND_CACHE:-$(cd "$(dirname "$0")/.." && pwd)/.cache/sound}
    tree="$cache/pipewire-alsa_${version//:/%3a}"
    [ -f "$tree/unpacked" ] || die "pipewire-alsa $version is not unpacked in $cache (run scripts/setup.sh)"
    pcm=$(find "$tree" -name libasound_module_pcm_pipewire.so -print -quit)
    [ -n "$pcm" ] || die "no ALSA PCM plugin in $tree"
    dirname "$pcm"
}

# ALSA's default device made PipeWire's, private to clients with XDG_CONFIG_HOME=DIR/config.
# Debian's pulse hook makes `default` the pulse PCM whenever a PulseAudio server answers (PipeWire's
# service does); a default set in a hook of our own, run after it, wins.
write_alsa_config() {
    local dir=$1 lib=$2 alsa=$1/config/alsa
    mkdir -p "$alsa"
    cat >"$alsa/pipewire-default.conf" <<'EOF'
pcm.!default { type pipewire playback_node "-1" capture_node "-1" }
ctl.!default { type pipewire }
EOF
    cat >"$alsa/asoundrc" <<EOF
pcm_type.pipewire { lib "$lib/libasound_module_pcm_pipewire.so" }
ctl_type.pipewire { lib "$lib/libasound_module_ctl_pipewire.so" }
@hooks [ { func load files [ "$alsa/pipewire-default.conf" ] errors false } ]
EOF
}

# spawn_daemon DIR NAME PROGRAM: runs PROGRAM with only the environment it needs, keeping the
# PID (env and setsid exec, they do not fork) in DIR/NAME.pid.
spawn_daemon() {
    local dir=$1 name=$2 program=$3
    (
        exec env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$dir/home" \
            XDG_RUNTIME_DIR="$dir/runtime" PIPEWIRE_RUNTIME_DIR="$dir/runtime" \
            XDG_CONFIG_HOME="$dir/config" XDG_STATE_HOME="$dir/state" \
            WIREPLUMBER_CONFIG_DIR="$dir/config/wireplumber" DBUS_SESSION_BUS_ADDRESS=disabled: \
            setsid "$program" </dev/null >>"$dir/$name.log" 2>&1
    ) &
    echo $! >"$dir/$name.pid"
}

start_pipewire() {
    local dir=$1 program
    for program in pipewire wireplumber pipewire-pulse; do
        command -v "$program" >/dev/null || die "$program is not installed (run scripts/setup.sh)"
    done
    rm -f "$dir/runtime/pipewire-0" "$dir/runtime/pipewire-0.lock" "$dir/runtime/pulse/native" \
        "$dir/runtime/pulse/pid"
    spawn_daemon "$dir" server pipewire
    local deadline=$((SECONDS + FLOW_TIMEOUT_S))
    # The others connect to PipeWire's socket at once and give up if it is not there yet.
    until [ -S "$dir/runtime/pipewire-0" ]; do
        server_pid "$dir" >/dev/null || return 0
        [ "$SECONDS" -lt "$deadline" ] || return 0
        sleep 0.01
    done
    spawn_daemon "$dir" wireplumber wireplumber
    spawn_daemon "$dir" pipewire-pulse pipewire-pulse
}

# --- Every kind. ---

# True once the default source has delivered one block.
audio_flows() {
    local got
    got=$(timeout 2 parec --format=s16le --rate=16000 --channels=1 --latency-msec=20 2>/dev/null |
        head -c "$BLOCK_BYTES" | wc -c) || true
    [ "${got:-0}" -ge "$BLOCK_BYTES" ]
}

# True while every process of the server runs.
all_alive() {
    local dir=$1 pid
    for pid in $(server_pids "$dir"); do
        alive "$pid" || return 1
    done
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
    rm -f "$dir/kind"
    local kind
    kind=$(server_kind "$dir")

    write_client_config "$dir"
    case $kind in
    pulse) write_pulse_config "$dir" 16000 1 ;;
    pulse48) write_pulse_config "$dir" 48000 2 ;;
    pipewire) write_pipewire_config "$dir" ;;
    pipewire-alsa)
        write_pipewire_config "$dir"
        local plugin
        plugin=$(alsa_plugin)
        write_alsa_config "$dir" "$plugin"
        ;;
    esac
    echo "$kind" >"$dir/kind"
    server_env "$dir" "$kind" >"$dir/env"
    use_env "$dir"

    case $kind in
    pulse | pulse48) start_pulse "$dir" ;;
    pipewire | pipewire-alsa) start_pipewire "$dir" ;;
    esac
    if [ -n "${KVEL_SOUND_OWNER_PID:-}" ]; then
        # shellcheck disable=SC2046 # one PID a word
        watch_owner "$KVEL_SOUND_OWNER_PID" "$(cat "$dir/server.pid")" $(server_pids "$dir") \
            </dev/null >/dev/null 2>&1 &
    fi

    local deadline=$((SECONDS + FLOW_TIMEOUT_S))
    until audio_flows; do
        if ! all_alive "$dir"; then
            tail -n 20 "$dir"/*.log >&2 || true
            cmd_stop "$dir"
            die "the server exited during start-up (logs: $dir/*.log)"
        fi
        if [ "$SECONDS" -ge "$deadline" ]; then
            cmd_stop "$dir"
            die "no audio from the server after ${FLOW_TIMEOUT_S} s (logs: $dir/*.log)"
        fi
        sleep 0.1
    done
    cat "$dir/env"
}

cmd_stop() {
    local dir=${1:-${KVEL_SOUND_DIR:-}} pid
    [ -n "$dir" ] || die "stop: no folder given and KVEL_SOUND_DIR is not set"
    for pid in $(server_pids "$dir"); do
        alive "$pid" || continue
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 50); do
            alive "$pid" || break
            sleep 0.1
        done
        kill -9 "$pid" 2>/dev/null || true
    done
    rm -f "$dir/server.pid" "$dir/wireplumber.pid" "$dir/pipewire-pulse.pid"
}

cmd_env() {
    local dir=${1:-${KVEL_SOUND_DIR:-}}
    [ -n "$dir" ] || die "env: no folder given and KVEL_SOUND_DIR is not set"
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    server_env "$dir" "$(server_kind "$dir")"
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
    # KVEL_PLAY_LATENCY_MS asks for a short playback latency: the sink then sends its monitor
    # small pieces, as a desktop's sink does. KVEL_PLAY_SINK plays into that sink, not the default.
    exec paplay ${KVEL_PLAY_LATENCY_MS:+--latency-msec="$KVEL_PLAY_LATENCY_MS"} \
        ${KVEL_PLAY_SINK:+--device="$KVEL_PLAY_SINK"} "$sound"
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
env) cmd_env "$@" ;;
play-tone) cmd_play_tone "$@" ;;
play-noise) cmd_play_noise "$@" ;;
*) usage ;;
esac
