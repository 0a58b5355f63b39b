# Cross build for IBM Z, big-endian (Debian s390x), with Debian's g++-s390x-linux-gnu:
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(JFLAT_CROSS_TRIPLE s390x-linux-gnu)
set(JFLAT_CROSS_PROCESSOR s390x)
set(JFLAT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
