#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A check run by hand, not a test of the suite: nothing of Kvel hangs at its end, whatever the
# machine's load. While a parallel build of the tree keeps the machine busy, it runs
#   - every Wayland window test of the release build (test_*_wayland), COPIES side by side, those
#     that record live sound one at a time; they close their windows, and "Стоп" and "Halt" end
#     a child run of the window (test_capture_window), under a private headless weston each;
#   - the program itself under weston and under Xvfb, recording from a private PulseAudio server,
#     ended by SIGTERM, SIGINT and SIGHUP, and under X also by closing its window as a window
#     manager asks (WM_DELETE_WINDOW; a headless weston has no input, nothing outside can close
#     a window there);
# ROUNDS times over, and prints how many runs hung. A test hangs when it has not ended 10 s after
# its last test finished (or at all in 300 s); the program when it has not ended within a second
# of being asked to. A program that ends with another status than asked for (a core, say) or
# leaves its recording stream on the server counts as failed.
#   scripts/check-exit.sh [ROUNDS [BUILD]]   ROUNDS 3 by default; COPIES is half the cores (at
#                                            least 2); BUILD the release build's folder, build-tests/
# Needs the release build with its tests (cmake --preset tests && cmake --build --preset tests)
# and what `scripts/setup.sh test` installs. It prints "hung: 0" when all is well, and its status is then 0,
# and the longest time a run took to end: a test after its last test, the program after the signal
# or the close.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-3}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { sed -n '16,17s/^# \{0,1\}//p' "$0" >&2; exit 2; }
build=$(cd "${2:-build-tests}" && pwd)
[ -x "$build/window/kvel" ] || { echo "check-exit: no release build in $build" >&2; exit 1; }
cores=$(nproc)
copies=$((cores / 2 > 2 ? cores / 2 : 2))

work=$(mktemp -d "${TMPDIR:-/tmp}/kvel-check-exit-XXXXXX")
load=
cleanup() {
    # The load build runs in a process group of its own.
    if [ -n "$load" ]; then kill -- "-$load" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- The load: the whole tree built over and over, beside everything below. ---
cmake -S "$root" -B "$work/load" -DCMAKE_BUILD_TYPE=Release -DKVEL_BUILD_TESTS=ON >/dev/null
# shellcheck disable=SC2016 # expanded by that shell
setsid bash -c 'while :; do cmake --build "$1" -j "$2" --clean-first >/dev/null 2>&1; done' \
    load "$work/load" "$copies" &
load=$!

hung=0
failed=0
runs=0
say() { printf '%s\n' "$*"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# The longest of the times (ms) in a file, one a line.
longest() { sort -n "$1" 2>/dev/null | tail -n 1; }

# --- The Wayland window tests. ---

# One line a test: its name, then NAME=VALUE words of its environment, "--", its command.
ctest --test-dir "$build" --show-only=json-v1 -R '_wayland$' >"$work/tests.json"
python3 - "$work/tests.json" >"$work/tests" <<'EOF'
import json, shlex, sys
for t in json.load(open(sys.argv[1]))["tests"]:
    props = {p["name"]: p["value"] for p in t.get("properties", [])}
    words = [t["name"], str(bool(props.get("RUN_SERIAL")))] + props.get("ENVIRONMENT", [])
    print(" ".join(shlex.quote(w) for w in words + ["--"] + t["command"]))
EOF

# run_test LOG NAME ENV... -- COMMAND...: 0 ended well, 1 failed, 2 hung.
run_test() {
    local log=$1 name=$2
    shift 2
    local envs=()
    while [ "$1" != -- ]; do envs+=("$1"); shift; done
    shift
    env "${envs[@]}" "$@" >"$log" 2>&1 &
    local pid=$! start=$SECONDS finished='' finishedAt=''
    while kill -0 "$pid" 2>/dev/null; do
        if [ -z "$finished" ] && grep -qs '^\[==========\] .* ran\.' "$log"; then
            finished=$SECONDS
            finishedAt=$(now_ms)
        fi
        if { [ -n "$finished" ] && [ $((SECONDS - finished)) -ge 10 ]; } ||
            [ $((SECONDS - start)) -ge 300 ]; then
            # Where it stands, for the log kept: every thread of the test's own processes.
            if command -v gdb >/dev/null; then
                for child in $(pgrep -P "$pid"); do
                    echo "--- process $child: $(tr '\0' ' ' </proc/"$child"/cmdline 2>/dev/null)"
                    timeout 60 gdb -p "$child" -batch -ex 'thread apply all bt' 2>&1 | grep -v '^\[' || true
                done >>"$log"
            fi
            # with-display.sh takes its compositor along when it ends.
            pkill -TERM -P "$pid" 2>/dev/null || true
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 2
        fi
        sleep 0.05
    done
    [ -z "$finishedAt" ] || echo "$(($(now_ms) - finishedAt))" >>"$work/test-ends"
    wait "$pid" && return 0
    return 1
}

# tally STATUS WHAT LOG
tally() {
    runs=$((runs + 1))
    case $1 in
    0) ;;
    1) failed=$((failed + 1)); say "  failed: $2 (log kept: $3)"; cp "$3" "$build/check-exit-$runs.log" ;;
    *) hung=$((hung + 1)); say "  HUNG: $2"; cp "$3" "$build/check-exit-$runs.log" ;;
    esac
}

wayland_round() {
    local round=$1 name serial line i pids=() logs=() names=()
    while read -r line; do
        eval "set -- $line"
        name=$1 serial=$2
        shift 2
        if [ "$serial" = True ]; then
            run_test "$work/$name.log" "$name" "$@" && status=0 || status=$?
            tally "$status" "$name (round $round)" "$work/$name.log"
            continue
        fi
        for ((i = 0; i < copies; i++)); do
            (run_test "$work/$name.$i.log" "$name" "$@") &
            pids+=($!)
            logs+=("$work/$name.$i.log")
            names+=("$name (round $round, copy $i)")
        done
    done <"$work/tests"
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}" && status=0 || status=$?
        tally "$status" "${names[$i]}" "${logs[$i]}"
    done
}

# --- The program. ---

# The private server, its environment in this shell.
server="$work/sound"
mkdir -p "$server"
KVEL_SOUND_OWNER_PID=$$ SOUND=pulse scripts/test-sound-server.sh start "$server" >"$work/sound.env"
while IFS= read -r line; do export "${line?}"; done <"$work/sound.env"
unset DBUS_SESSION_BUS_ADDRESS PULSE_SINK PULSE_SOURCE
stop_server() { scripts/test-sound-server.sh stop "$server" >/dev/null 2>&1 || true; }

# The program's recording streams on the server.
streams_of() {
    pactl list source-outputs 2>/dev/null | grep -c "application.process.id = \"$1\"" || true
}

# Asks the X window named "* Kvel" of the display in DISPLAY to close, as a window manager does.
close_x_window() {
    python3 - <<'EOF'
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 4
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

d = x.XOpenDisplay(None)
root, parent = ctypes.c_ulong(), ctypes.c_ulong()
children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
x.XQueryTree(d, x.XDefaultRootWindow(d), ctypes.byref(root), ctypes.byref(parent),
             ctypes.byref(children), ctypes.byref(count))
protocols = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
delete = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
for i in range(count.value):
    name = ctypes.c_char_p()
    if x.XFetchName(d, children[i], ctypes.byref(name)) and name.value and name.value.endswith(b" Kvel"):
        event = ClientMessage(type=33, window=children[i], message_type=protocols, format=32)
        event.data[0], event.data[1] = delete, 0
        x.XSendEvent(d, children[i], 0, 0, ctypes.byref(event))
        x.XFlush(d)
        sys.exit(0)
sys.exit(1)
EOF
}

# program_run HOW: starts the window recording on the display of the environment, ends it HOW
# (TERM, INT, HUP: that signal; close: its window closed); returns 0 when it ended within a second
# with the status that asks for (so no core) and its stream gone from the server; else says what
# went wrong and returns 2 when it did not end, 1 otherwise.
program_run() {
    local how=$1 pid i status
    # A shell's background command ignores SIGINT; a program started from a terminal does not.
    env --default-signal=INT "$build/window/kvel" >"$work/kvel.log" 2>&1 &
    pid=$!
    for ((i = 0; i < 300; i++)); do
        [ "$(streams_of "$pid")" -ge 1 ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ "$(streams_of "$pid")" -lt 1 ]; then
        echo "the window did not start recording"
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    local asked
    asked=$(now_ms)
    case $how in
    close) close_x_window || { echo "no window to close"; } ;;
    *) kill -s "$how" "$pid" ;;
    esac
    while kill -0 "$pid" 2>/dev/null && [ $(($(now_ms) - asked)) -lt 1000 ]; do sleep 0.01; done
    kill -0 "$pid" 2>/dev/null || echo "$(($(now_ms) - asked))" >>"$work/program-ends"
    if kill -0 "$pid" 2>/dev/null; then
        echo "still running a second after $how"
        kill -9 "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 2
    fi
    wait "$pid" && status=0 || status=$?
    local expected=0
    [ "$how" = close ] || expected=$((128 + $(kill -l "$how")))
    if [ "$status" -ne "$expected" ]; then
        echo "ended with status $status after $how, not $expected"
        return 1
    fi
    if [ "$(streams_of "$pid")" -ne 0 ]; then
        echo "its recording stream is still on the server after $how"
        return 1
    fi
}
export -f program_run streams_of close_x_window now_ms
export build work

program_round() {
    local round=$1 kind how out status
    for kind in wayland x11; do
        for how in TERM INT HUP close; do
            [ "$how" != close ] || [ "$kind" = x11 ] || continue
            # shellcheck disable=SC2016 # expanded by that shell
            out=$(tests/support/with-display.sh "$kind" bash -c 'program_run "$1"' run "$how" 2>&1) &&
                status=0 || status=$?
            runs=$((runs + 1))
            case $status in
            0) ;;
            2) hung=$((hung + 1)); say "  HUNG: the program under $kind, $how (round $round): $out" ;;
            *) failed=$((failed + 1)); say "  failed: the program under $kind, $how (round $round): $out" ;;
            esac
        done
    done
}

say "Load: the tree built with -j $copies, over and over; $copies copies of each Wayland test at a time."
for ((round = 1; round <= rounds; round++)); do
    say "Round $round of $rounds ($(cut -d' ' -f1 /proc/loadavg) load)"
    wayland_round "$round"
    program_round "$round"
done
stop_server
say "longest end: $(longest "$work/test-ends") ms after a Wayland test's last test," \
    "$(longest "$work/program-ends") ms after the program was asked to end"
say "runs: $runs in $((SECONDS / 60)) min $((SECONDS % 60)) s, failed: $failed, hung: $hung"
[ "$hung" -eq 0 ]
