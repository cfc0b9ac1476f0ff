#!/usr/bin/env bash
# Installs what is missing, builds, and starts the analyser. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
if [ -x build/window/kvel ]; then
  exec build/window/kvel "$@"
fi
exec build/tools/kvel-analyze --help
