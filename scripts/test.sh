#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer. The
# language core's own suites run a third time with a full collection at every
# collection point, which finds objects the collector can reach too late.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
bash scripts/build.sh build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build-test && ctest --output-on-failure -j"$jobs")
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKUVO3_SANITIZE=ON -DKUVO3_BENCH=OFF
(cd build-asan && ctest --output-on-failure -j"$jobs")
K3_TARGETS="test_lang_core test_lang_vm" bash scripts/build.sh build-gcstress -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKUVO3_GC_STRESS=ON -DKUVO3_BENCH=OFF
(cd build-gcstress && ctest --output-on-failure -j"$jobs" -R '^(test_lang_core|test_lang_vm)$')
