# Cross build for 32-bit ARM with hardware floating point (Debian armhf),
# with Debian's g++-arm-linux-gnueabihf:
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-linux-gnueabihf.cmake
set(JFLAT_CROSS_TRIPLE arm-linux-gnueabihf)
set(JFLAT_CROSS_PROCESSOR armv7l)
set(JFLAT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
