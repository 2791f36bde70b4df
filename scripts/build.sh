#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh <folder> [cmake options...]
# K3_TARGETS, when set, names the targets to build instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1; shift
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
# shellcheck disable=SC2086
cmake --build "$dir" ${K3_TARGETS:+--target $K3_TARGETS} -- -j"$(nproc)"
