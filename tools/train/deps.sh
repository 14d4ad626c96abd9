#!/usr/bin/env bash
# Installs the Debian packages that generating the songs, training the
# networks and scoring the peers need (see README.md), when any is missing.
set -euo pipefail

PACKAGES=(
  python3 python3-numpy python3-scipy python3-mido python3-mir-eval
  python3-torch libopenblas0-pthread   # training; without OpenBLAS torch falls back to the slow reference BLAS
  fluidsynth mma                       # rendering and the accompaniment generator's grooves
  fluid-soundfont-gm timgm6mb-soundfont fluidr3mono-gm-soundfont musescore-general-soundfont-small
  aubio-tools libqm-dsp-dev            # the peers: aubio's beat tracker, QM-DSP for build/tools/eval/qm_beatbar
)

exec "$(dirname "$0")/../../scripts/deps.sh" "${PACKAGES[@]}"
