#!/usr/bin/env bash
# Installs what is missing, builds the player and runs it on the head cart
# embedded in data.pod. Extra arguments are passed to the player.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=Release -DKUVO3_TESTS=OFF -DKUVO3_BENCH=OFF
exec ./build/bin/kuvo3_dyn "$@"
