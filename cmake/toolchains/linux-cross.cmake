# Shared by the Linux cross toolchain files of this directory, which set
#   JFLAT_CROSS_TRIPLE     the GNU triple of Debian's cross compiler
#                          (g++-<triple> installs <triple>-g++ and /usr/<triple>)
#   JFLAT_CROSS_PROCESSOR  the target's processor, as uname -m names it there
#   JFLAT_CROSS_QEMU       the qemu-user program that runs the target's code
# and then include this file.
#
# With the emulator installed (Debian's qemu-user), the target's programs run
# on the build machine: ctest runs the tests through it, and the Release
# build trains its profile-guided step through it. Without it, the build
# still works; the tests cannot run and the profile-guided step is skipped.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${JFLAT_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${JFLAT_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${JFLAT_CROSS_TRIPLE}-g++)

# Libraries and headers of the target only; programs (qemu, dpkg) of the
# build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${JFLAT_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L: where the emulator finds the target's dynamic loader and C library.
find_program(JFLAT_CROSS_EMULATOR ${JFLAT_CROSS_QEMU})
if(JFLAT_CROSS_EMULATOR AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JFLAT_CROSS_EMULATOR} -L /usr/${JFLAT_CROSS_TRIPLE})
endif()
