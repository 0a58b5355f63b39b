# Cross build for 64-bit ARM (Debian arm64), with Debian's g++-aarch64-linux-gnu:
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(JFLAT_CROSS_TRIPLE aarch64-linux-gnu)
set(JFLAT_CROSS_PROCESSOR aarch64)
set(JFLAT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
