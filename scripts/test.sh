#!/usr/bin/env bash
# Builds everything and runs every test.
#   scripts/test.sh              release-with-debug-info build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build
CMAKE_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --sanitize) BUILD_DIR=build-asan; CMAKE_ARGS+=(-DSORVI_SANITIZE=ON -DSORVI_BUILD_BENCHMARKS=OFF) ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

bash scripts/deps.sh

JOBS=$(nproc)
cmake -S . -B "$BUILD_DIR" -G Ninja "${CMAKE_ARGS[@]}"
cmake --build "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Some tests open windows or an audio device: give them a virtual display.
RUNNER=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  RUNNER=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi
# Sweeps labelled "exhaustive" run on request: ctest -L exhaustive.
"${RUNNER[@]}" ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" -LE exhaustive
