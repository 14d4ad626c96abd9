#!/usr/bin/env bash
# Builds the demo program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
if [ ! -f app/CMakeLists.txt ]; then
  echo "The demo program is not part of this build yet." >&2
  exit 1
fi
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)" --target SorviDemo
exec build/app/SorviDemo_artefacts/RelWithDebInfo/SORVI "$@"
