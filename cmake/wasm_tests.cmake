# What of the test suite runs in the WebAssembly build: the vector layer's
# test (tests/unit/vectors_test.cpp), which checks WebAssembly SIMD128
# against the portable code byte for byte, built with GoogleTest from the
# sources Debian's libgtest-dev ships and run under the toolchain's
# emulator by .ci/check-wasm:
#   cmake --build build-wasm --target jflat_wasm_vectors_test
#   build-wasm/jflat_wasm_vectors_test-emulated
# The rest of the suite drives processes and pipes, which WASI has not.

set(JFLAT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources, built for WebAssembly")
set(_gtest ${JFLAT_GTEST_SOURCE_DIR}/googletest)
if(NOT EXISTS ${_gtest}/src/gtest-all.cc)
  message(STATUS "WebAssembly vector test: not built, no GoogleTest sources in ${JFLAT_GTEST_SOURCE_DIR} "
                 "(apt-get install libgtest-dev, or -DJFLAT_GTEST_SOURCE_DIR=...)")
  return()
endif()

# No threads, no exceptions, and no descriptors to duplicate for capturing
# output on WASI.
add_library(jflat_wasm_gtest STATIC EXCLUDE_FROM_ALL ${_gtest}/src/gtest-all.cc ${_gtest}/src/gtest_main.cc)
target_include_directories(jflat_wasm_gtest SYSTEM PUBLIC ${_gtest}/include PRIVATE ${_gtest})
target_compile_definitions(jflat_wasm_gtest PUBLIC GTEST_HAS_PTHREAD=0 GTEST_HAS_EXCEPTIONS=0
                                                   GTEST_HAS_STREAM_REDIRECTION=0)
target_compile_options(jflat_wasm_gtest PRIVATE -w)

add_executable(jflat_wasm_vectors_test EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/tests/unit/vectors_test.cpp)
target_include_directories(jflat_wasm_vectors_test PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(jflat_wasm_vectors_test PRIVATE jflat_wasm_gtest)
set_target_properties(jflat_wasm_vectors_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
