#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building and running the window needs, builds the window program (nothing else)
# and starts it. Arguments go to the program. One line per stage; a stage's output only when it
# fails (all of it stays in build/run.log).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/run.log
: >"$log"

# stage TEXT COMMAND...: runs COMMAND with its output in the log, or shows its end and stops.
stage() {
  local text=$1 from
  shift
  echo "kvel: $text"
  from=$(($(wc -l <"$log") + 1))
  if ! "$@" >>"$log" 2>&1; then
    tail -n "+$from" "$log" | tail -n 60 >&2
    echo "kvel: that failed; the whole output is in $log" >&2
    exit 1
  fi
}

stage "checking the packages it needs (installs the missing ones)" bash scripts/setup.sh run
grep '^Installing: ' "$log" | sed 's/^/kvel: /' || true
stage "configuring the release build in build/" cmake --preset default
stage "building the program (a minute or two the first time)" \
  cmake --build --preset default --target kvel -j "$(nproc)"
echo "kvel: starting build/window/kvel${*:+ $*}"
exec build/window/kvel "$@"
