#!/usr/bin/env bash
# Installs every Debian package Kvel needs to build, run and test; only the missing ones.
set -euo pipefail

packages=(
  # build
  g++ cmake pkg-config make qt6-base-dev qt6-svg-dev libqcustomplot-dev libpulse-dev portaudio19-dev libasound2-dev
  libsndfile1-dev libsoxr-dev libgtest-dev libbenchmark-dev libfftw3-dev
  # fuzzing (clang's libFuzzer and sanitizer runtimes)
  clang libclang-rt-14-dev
  # run and test
  pulseaudio pulseaudio-utils libasound2-plugins sox xvfb x11-utils imagemagick fonts-dejavu-core
  desktop-file-utils appstream dpkg-dev file
  # the PipeWire servers of the capture tests (pipewire-alsa conflicts with pulseaudio: the test
  # script fetches it by itself and unpacks it privately)
  pipewire pipewire-bin pipewire-pulse wireplumber
  # the delay meter's screen sampler and reference clients (X11 with shared memory, XTEST for its
  # click), the measurement scripts' arithmetic, and the peer they are measured beside
  libx11-dev libxext-dev libxtst-dev python3 jaaa
  # the read-outs through Qt's AT-SPI bridge: a private session bus and accessibility bus
  xauth dbus-daemon dbus-bin at-spi2-core
  # the window as a native Wayland client, and the private headless compositor of its tests
  qt6-wayland weston
  # scripts/analyze-archive.sh spreads kvel-analyze over cores and machines with GNU parallel; its
  # test reaches a private sshd on localhost
  parallel openssh-client openssh-server
  # real recordings for docs/ (the freedesktop theme's Ogg Vorbis sounds)
  sound-theme-freedesktop
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
