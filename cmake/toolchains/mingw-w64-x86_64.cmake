# Cross build of the Windows programs (x86_64) with mingw-w64, from Debian's
# g++-mingw-w64-x86-64:
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake -DJFLAT_PGO=OFF
#
# With wine installed, the built .exe files can be run on the build machine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_jflat_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_jflat_mingw}-gcc)
set(CMAKE_CXX_COMPILER ${_jflat_mingw}-g++)
set(CMAKE_RC_COMPILER ${_jflat_mingw}-windres)

# Libraries and headers come from the mingw-w64 tree alone; programs run
# during the build are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${_jflat_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(JFLAT_WINE wine)
if(JFLAT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JFLAT_WINE})
endif()
