#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build and one with AddressSanitizer and UndefinedBehaviorSanitizer; the
# sound tests also run under ThreadSanitizer, and everything is cross-built
# for 32-bit ARM, where the tests run under qemu-user. The
# language core's own suites run a third time with a full collection at every
# collection point, which finds objects the collector can reach too late.
set -euo pipefail
cd "$(dirname "$0")/.."
# Every package, the 32-bit ARM set included, is in place before the first
# compile: apt may bring the C library and other amd64 packages up to date
# to match the armhf ones, and no compiler may read headers it is replacing.
bash scripts/deps.sh
jobs=$(nproc)
# The normal builds leave out debug information: it costs CI a quarter of
# its compile time and the sanitizer build keeps it for stack traces.
rel=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG")
bash scripts/build.sh build-test "${rel[@]}"
(cd build-test && ctest --output-on-failure -j"$jobs")
# Both programs and the test programs also build for 32-bit ARM, with the
# data archive generator just built; the tests run under qemu-user, all but
# those that start another program (label starts_programs), which qemu-user
# cannot do for an ARM one: they ran above.
bash scripts/build-armhf.sh build-test
(cd build-armhf && ctest --output-on-failure -j"$jobs" -LE starts_programs)
# Line tables (-g1) are all the sanitizers' stack traces need, and compile a
# sixth faster than full debug information.
bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKUVO3_SANITIZE=ON -DKUVO3_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
(cd build-asan && ctest --output-on-failure -j"$jobs")
# The sound tests once more under ThreadSanitizer (about a CPU-minute to
# build, seconds to run): their thread tests run the main thread's calls
# against the device's callback, and only the sanitizer sees a plain word
# that the two threads share without the lock.
tsan=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DKUVO3_BENCH=OFF)
K3_TARGETS="test_sound_control test_sound_engine" bash scripts/build.sh build-tsan "${tsan[@]}"
(cd build-tsan && ctest --output-on-failure -j"$jobs" -R '^test_sound_(control|engine)$')
K3_TARGETS="test_lang_core test_lang_vm" bash scripts/build.sh build-gcstress "${rel[@]}" -DKUVO3_GC_STRESS=ON -DKUVO3_BENCH=OFF
(cd build-gcstress && ctest --output-on-failure -j"$jobs" -R '^(test_lang_core|test_lang_vm)(_generational)?$')
