# Cross build for 32-bit ARM (armhf) with Debian's cross toolchain and the
# :armhf development packages (scripts/deps.sh installs them):
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake \
#         -DKUVO3_PODGEN=<k3_podgen built for this machine>
# Debian's armhf is ARMv7 with VFPv3; a Pi Zero or Pi 1 (ARMv6) needs a build
# on Raspberry Pi OS instead.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes each call that passes by value a type it has passed otherwise
# since GCC 7.1 (-Wpsabi: std::initializer_list<SDL_Event> in the tests).
# That matters only beside code built by a GCC before 7.1, which nothing
# here is, and the notes would hide real warnings.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# Libraries and .pc files come from the multiarch folders of the armhf packages.
set(PKG_CONFIG_EXECUTABLE arm-linux-gnueabihf-pkg-config CACHE FILEPATH "pkg-config for armhf")
# Test programs run under Debian's qemu-user (ctest puts it before each
# program). The emulator's own loader and libraries are used, not those of
# the cross packages: with -L the two C libraries differ in version and
# every new thread crashes.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
