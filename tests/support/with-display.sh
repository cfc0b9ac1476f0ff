#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private display server of its own, as a desktop would give one:
#   with-display.sh x11 [--size WxH] COMMAND [ARG...]      Xvfb, the display number Xvfb chooses
#   with-display.sh wayland [--size WxH] [--scale N] COMMAND [ARG...]  headless weston
# Under weston the screen has N device pixels per point (a high-density screen for N > 1), a
# plain background and no panel, and weston-screenshooter works.
# Qt clients of COMMAND go to that server (QT_QPA_PLATFORM is set), and nothing of the caller's
# own desktop is seen. Each run has its own server, socket and runtime folder, so any number may
# run side by side; the server goes when COMMAND ends, and COMMAND's status is the script's.
set -euo pipefail

usage() {
    sed -n '2,4s/^# \{0,1\}//p' "$0" >&2
    exit 2
}
[ $# -ge 2 ] || usage
kind=$1
shift
size=1280x1024
scale=1
while [ $# -ge 2 ]; do
    case $1 in
    --size) size=$2 ;;
    --scale) scale=$2 ;;
    *) break ;;
    esac
    shift 2
done
[ $# -ge 1 ] || usage
[[ $size =~ ^[0-9]+x[0-9]+$ && $scale =~ ^[1-9]$ ]] || usage

dir=$(mktemp -d "${TMPDIR:-/tmp}/kvel-display-XXXXXX")
chmod 700 "$dir"
server=
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Waits until `test` holds, the server still running; fails after 30 s or when the server ends.
wait_for() {
    local what=$1 i
    for ((i = 0; i < 3000; i++)); do
        if eval "$what"; then return 0; fi
        kill -0 "$server" 2>/dev/null || { echo "with-display: the $kind server ended" >&2; cat "$dir/log" >&2 || true; exit 1; }
        sleep 0.01
    done
    echo "with-display: the $kind server did not come up" >&2
    cat "$dir/log" >&2 || true
    exit 1
}

case $kind in
x11)
    # Xvfb writes the number of the display it took, once it listens.
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
    server=$!
    wait_for '[ -n "$(cat "$dir/display" 2>/dev/null)" ]'
    export DISPLAY=":$(tr -d '\n' <"$dir/display")"
    export QT_QPA_PLATFORM=xcb
    unset WAYLAND_DISPLAY
    ;;
wayland)
    # The desktop shell's client starts from weston's environment: a home and runtime of its own.
    mkdir -p "$dir/runtime" "$dir/home"
    chmod 700 "$dir/runtime"
    # One colour behind the windows, so that a screenshot shows where they are.
    printf '[shell]\nbackground-color=0xff204060\npanel-position=none\n' >"$dir/weston.ini"
    # --size is in the screen's pixels, weston's size in points; --debug lets weston-screenshooter in.
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" \
        weston --backend=headless-backend.so --use-pixman --socket=wayland-kvel \
        --width=$((${size%x*} / scale)) --height=$((${size#*x} / scale)) --scale="$scale" \
        --config="$dir/weston.ini" --debug --idle-time=0 --log="$dir/log" >/dev/null 2>&1 &
    server=$!
    wait_for '[ -S "$dir/runtime/wayland-kvel" ]'
    # An absolute socket: the client's own XDG_RUNTIME_DIR may lie elsewhere (a sound server's).
    export WAYLAND_DISPLAY="$dir/runtime/wayland-kvel"
    export QT_QPA_PLATFORM=wayland
    unset DISPLAY
    # A desktop session always has a runtime folder; Qt warns without one.
    export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$dir/runtime}"
    # The headless compositor has no seat, and Qt 6.4's Wayland text input crashes on the first
    # key when there is none; a desktop's compositor always has a seat.
    export QT_IM_MODULE=none
    ;;
*) usage ;;
esac

status=0
"$@" || status=$?
exit "$status"
