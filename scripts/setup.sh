#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages Kvel needs; only the missing ones.
#   setup.sh run    what building and running the window and kvel-analyze needs
#   setup.sh test   everything (also without an argument): besides, what the tests, benchmarks,
#                   fuzzers and measurement scripts use, and PipeWire's ALSA plugin unpacked
#                   where the capture tests find it, so that no test needs the network
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  sed -n '3,7s/^# \{0,1\}//p' "$0" >&2
  exit 2
}
[ $# -le 1 ] || usage
purpose=${1:-test}

run_packages=(
  # build
  g++ cmake pkg-config make qt6-base-dev qt6-base-private-dev qt6-svg-dev libqcustomplot-dev
  libpulse-dev libasound2-dev libsndfile1-dev libsoxr-dev libmagic-dev libogg-dev
  # run: the window as a native Wayland client, ALSA's road to a PulseAudio or PipeWire server,
  # the window's font
  qt6-wayland libasound2-plugins fonts-dejavu-core
)
test_packages=(
  # the tests and benchmarks
  libgtest-dev libbenchmark-dev libfftw3-dev
  # fuzzing (clang's libFuzzer and sanitizer runtimes)
  clang libclang-rt-14-dev
  # the private sound servers, displays and tools of the tests
  pulseaudio pulseaudio-utils sox xvfb x11-utils imagemagick desktop-file-utils appstream dpkg-dev
  file
  # the PipeWire servers of the capture tests (pipewire-alsa conflicts with pulseaudio: it is
  # unpacked below, not installed)
  pipewire pipewire-bin pipewire-pulse wireplumber
  # the delay meter's screen sampler and reference clients (X11 with shared memory, XTEST for its
  # click), the measurement scripts' arithmetic, and the peer they are measured beside
  libx11-dev libxext-dev libxtst-dev python3 jaaa
  # the read-outs through Qt's AT-SPI bridge: a private session bus and accessibility bus
  xauth dbus-daemon dbus-bin at-spi2-core
  # the private headless compositor of the Wayland tests
  weston
  # scripts/analyze-archive.sh spreads kvel-analyze over cores and machines with GNU parallel; its
  # test reaches a private sshd on localhost
  parallel openssh-client openssh-server
  # real recordings for docs/ (the freedesktop theme's Ogg Vorbis sounds)
  sound-theme-freedesktop
)

case $purpose in
run) packages=("${run_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
*) usage ;;
esac

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
updated=false
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  updated=true
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ "$purpose" = test ] || exit 0

# PipeWire's ALSA plugin for the pipewire-alsa capture tests, of the exact version of the installed
# PipeWire library, unpacked (never installed) into the repository's own cache, where
# scripts/test-sound-server.sh looks for it.
version=$(dpkg-query -W -f='${Version}' libpipewire-0.3-0)
plugin=.cache/sound/pipewire-alsa_${version//:/%3a}
if [ ! -f "$plugin/unpacked" ]; then
  echo "Unpacking pipewire-alsa $version into $plugin"
  rm -rf "$plugin"
  mkdir -p .cache/sound
  fetch=$(mktemp -d .cache/sound/fetch.XXXXXX)
  trap 'rm -rf "$fetch"' EXIT
  # apt-get download needs the package lists, which a machine with everything installed may lack.
  # As root, apt fetches as root into a folder its sandbox user cannot reach.
  download=(apt-get download -q)
  [ "$(id -u)" -ne 0 ] || download+=(-o APT::Sandbox::User=root)
  if ! (cd "$fetch" && "${download[@]}" "pipewire-alsa=$version"); then
    $updated || $sudo apt-get update -q
    (cd "$fetch" && "${download[@]}" "pipewire-alsa=$version")
  fi
  dpkg-deb -x "$fetch"/pipewire-alsa_*.deb "$fetch/tree"
  touch "$fetch/tree/unpacked"
  mv "$fetch/tree" "$plugin"
fi
