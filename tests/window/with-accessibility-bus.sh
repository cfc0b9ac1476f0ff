#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command on a private X server with a private session bus whose accessibility bus is up,
# so that Qt's AT-SPI bridge makes accessibility active in it.
#   with-accessibility-bus.sh COMMAND [ARG...]
set -eu
[ $# -ge 1 ] || { echo "usage: with-accessibility-bus.sh COMMAND [ARG...]" >&2; exit 2; }
exec "$(dirname "$0")/../support/with-display.sh" x11 dbus-run-session -- sh -c '
  # The accessibility bus starts on its first call; Qt only waits for it to be registered.
  dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress \
    >/dev/null
  exec "$@"' with-accessibility-bus "$@"
