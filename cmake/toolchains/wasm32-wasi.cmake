# Build of jflat.wasm and junflat.wasm for WebAssembly with WASI (preview1),
# with Debian's clang and lld and the packages wasi-libc, libc++-dev-wasm32
# and libclang-rt-dev-wasm32:
#
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/wasm32-wasi.cmake
#   cmake --build build-wasm --target jflat junflat
#
# The programs run under any WASI runtime; with Node.js installed, the
# build runs them through node's own (cmake/toolchains/wasi-run.mjs), which
# is how .ci/check-wasm compares them with the native programs. The test
# suite drives processes and pipes, which WASI has not: it is not built.

set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# Platform/WASI.cmake, beside this file: CMake has none of its own.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian puts the target's headers and libraries in /usr/include/wasm32-wasi
# and /usr/lib/wasm32-wasi, where clang looks for them under this sysroot.
set(CMAKE_SYSROOT /usr)

# WASI has no exceptions to unwind. The vector layer uses WebAssembly's
# 128-bit SIMD (src/vectors/wasm_simd128.h), which every current browser and
# Node.js since 16.4 run; -DJFLAT_VECTORS=OFF builds the portable code.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -msimd128")

# wasm-ld's default stack is 64 KiB, past whose end a program writes over
# its static data without a word. Both programs keep their large state on
# the heap and run within 16 KiB of stack; 1 MiB leaves room for what may
# come, and the stack is put first in memory, so that running past its end
# traps (the address falls below 0) instead.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-z,stack-size=1048576 -Wl,--stack-first")
# A release build's programs go to the playground page as they are: the
# debug and name sections, about half of each file, are left out (a trap
# then names a function by its number).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-all")

set(CMAKE_FIND_ROOT_PATH /usr/lib/wasm32-wasi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# try_compile checks link programs, which need the linker flags above too.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CMAKE_MODULE_PATH)

find_program(JFLAT_NODE node)
if(JFLAT_NODE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${JFLAT_NODE} --no-warnings ${CMAKE_CURRENT_LIST_DIR}/wasi-run.mjs)
endif()
