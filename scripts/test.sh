#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-test && ctest --output-on-failure -j"$jobs")
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKUVO3_SANITIZE=ON -DKUVO3_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j"$jobs")
