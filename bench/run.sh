#!/bin/sh
# Times veskorn against the I/O floor.
#
#   bench/run.sh [--work DIR] [--runs N] [--sizes 25000,...]
#                [--only main,writes,large,scaling,memory,terminal,beeps]
#
# Builds a Release tree beside the sources (build-bench: veskorn and
# bench/io_floor), makes the synthetic areas under --work (default
# /tmp/veskorn-bench; the areas are kept and reused) and prints the figures.
# Every run: a fresh copy of the area, no controlling terminal, QUIET.
# Needs cmake, ninja, python3 and, for the terminal figures, tmux.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${VESKORN_BENCH_BUILD:-$src/build-bench}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKORN_TESTS=OFF -DVESKORN_BENCH=ON >/dev/null
cmake --build "$build" --target veskorn io_floor >/dev/null

exec python3 "$src/bench/suite.py" --veskorn "$build/veskorn" \
  --floor "$build/bench/io_floor" "$@"
