#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need,
# when any of them is missing. Needs root (or sudo) for apt-get.
# With package names as arguments it installs those instead (other set-ups,
# e.g. tools/train/deps.sh, share this check).
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config binutils
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libeigen3-dev nlohmann-json3-dev
  juce-modules-source
  xvfb xauth xdotool x11-apps imagemagick
  libmpg123-dev libsndfile1-dev libflac-dev libvorbis-dev libogg-dev
  sox libsox-fmt-all lame
  qemu-user
  python3 python3-numpy python3-scipy python3-mido python3-mir-eval
)
if [ $# -gt 0 ]; then
  PACKAGES=("$@")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Missing packages and not root: install them by hand: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
