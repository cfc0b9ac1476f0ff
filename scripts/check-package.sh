#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a configured build folder, validates the desktop files, installs
# the package and runs what it installed. As root it installs with dpkg and removes it again;
# otherwise it unpacks into an empty folder.
set -euo pipefail
build="${1:?usage: check-package.sh BUILD_DIR}"
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

desktop-file-validate "$here/packaging/org.kvel.Kvel.desktop"
appstreamcli validate --no-net --pedantic "$build/packaging/org.kvel.Kvel.metainfo.xml"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb="$(ls "$work"/package/kvel_*.deb)"
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends

# The files a desktop expects, in an empty root.
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/kvel usr/bin/kvel-analyze usr/share/applications/org.kvel.Kvel.desktop \
  usr/share/metainfo/org.kvel.Kvel.metainfo.xml usr/share/icons/hicolor/scalable/apps/org.kvel.Kvel.svg \
  usr/share/icons/hicolor/48x48/apps/org.kvel.Kvel.png usr/share/man/man1/kvel.1.gz \
  usr/share/man/man1/kvel-analyze.1.gz; do
  [ -e "$work/root/$f" ] || { echo "missing from the package: $f"; exit 1; }
done

analyze="$work/root/usr/bin/kvel-analyze"
if [ "$(id -u)" -eq 0 ]; then
  dpkg -i "$deb" >/dev/null
  trap 'dpkg -r kvel >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  analyze=/usr/bin/kvel-analyze
  man -w kvel-analyze >/dev/null
fi

"$analyze" --version
sox -n -r 16000 -c 1 -b 16 "$work/tone.wav" synth 1 sine 1000 2>/dev/null
"$analyze" --reduce max "$work/tone.wav" >"$work/tone.csv" 2>"$work/tone.err"
peak_row="$(tail -n +2 "$work/tone.csv" | sort -t, -k6 -g | tail -n 1)"
echo "strongest row: $peak_row"
[ "$(echo "$peak_row" | cut -d, -f3)" = 1000 ] || { echo "the tone is not at 1000 Hz"; exit 1; }
grep -q '^frames: 10, peak: ' "$work/tone.err" || { cat "$work/tone.err"; exit 1; }
echo "package check passed"
