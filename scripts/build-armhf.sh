#!/usr/bin/env bash
# Cross-builds everything for 32-bit ARM (armhf) into build-armhf: kuvo3,
# kuvo3_dyn and the test programs, which scripts/test.sh runs under
# qemu-user. The data archive is made by a generator built for this
# machine, in the given build folder (default build-host; an existing folder
# keeps its options).
#   scripts/build-armhf.sh [host build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh armhf
host=${1:-build-host}
opts=()
[ -f "$host/CMakeCache.txt" ] || opts=(-DCMAKE_BUILD_TYPE=Release -DKUVO3_TESTS=OFF -DKUVO3_BENCH=OFF)
K3_TARGETS=k3_podgen bash scripts/build.sh "$host" "${opts[@]}"
K3_TARGETS="" bash scripts/build.sh build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DKUVO3_TESTS=ON -DKUVO3_BENCH=OFF "-DKUVO3_PODGEN=$PWD/$host/tools/k3_podgen"
for prog in kuvo3 kuvo3_dyn; do
  head=$(readelf -h "build-armhf/bin/$prog")
  grep -q 'Class:.*ELF32' <<<"$head" && grep -q 'Machine:.*ARM' <<<"$head" ||
    { echo "build-armhf/bin/$prog is no 32-bit ARM program"; exit 1; }
done
bash scripts/check_needed.sh build-armhf/bin
