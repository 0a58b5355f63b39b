# Profile-guided optimisation of the Release program, with GCC 11 or later.
#
# The time of jflat goes to branches whose outcome depends on the document:
# a string's length, the kind of the next value, an escape or a plain run.
# GCC lays them out and inlines far better when it knows how they go. So a
# Release build first builds an instrumented jflat and junflat (in
# pgo-train/, a build of this same project with JFLAT_PGO_PHASE=train), runs
# them on documents of the three kinds they are tuned for, junflat on jflat's
# records of them (cmake/pgo_train.cmake, with documents of its own from
# cmake/pgo_documents.cpp, in pgo-documents/ while it runs), and then
# compiles the programs with the counts they recorded (pgo-profile/).
# Functions the training never ran are compiled as without a profile. The
# documents and the counts are the same on every build, so that two builds
# of the same sources make the same programs.
#
# A cross build trains through CMAKE_CROSSCOMPILING_EMULATOR (see
# cmake/emulator.cmake); when there is none, or it cannot run the target's
# programs, the step is skipped with a message and the programs are built
# without a profile.
#
# Off with -DJFLAT_PGO=OFF; never for other build types, sanitizer or fuzz
# builds, or other compilers.

option(JFLAT_PGO "Build the Release program with profile-guided optimisation (GCC 11 or later)" ON)
set(JFLAT_PGO_PHASE "" CACHE STRING "Set to train in the instrumented build that records the profile")
set(JFLAT_PGO_PROFILE_DIR "" CACHE PATH "Where the instrumented build writes its profile")
mark_as_advanced(JFLAT_PGO_PHASE JFLAT_PGO_PROFILE_DIR)

# The profile is looked up by object path; made relative to each build's
# own directory, the training build and this one name their objects alike.
set(_jflat_pgo_targets jflat_common jflat_flatten jflat_unflatten jflat_cli junflat_cli jflat junflat)

if(JFLAT_PGO_PHASE STREQUAL "train")
  set(_jflat_pgo_generate -fprofile-generate=${JFLAT_PGO_PROFILE_DIR} -fprofile-update=single
                          -fprofile-prefix-path=${CMAKE_BINARY_DIR})
  foreach(_target IN LISTS _jflat_pgo_targets)
    target_compile_options(${_target} PRIVATE ${_jflat_pgo_generate})
  endforeach()
  target_link_options(jflat PRIVATE ${_jflat_pgo_generate})
  target_link_options(junflat PRIVATE ${_jflat_pgo_generate})
  return()
endif()

if(NOT JFLAT_PGO OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR JFLAT_SANITIZE OR JFLAT_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 11)
  message(STATUS "Profile-guided build: skipped, it needs GCC 11 or later "
                 "(the compiler is ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION})")
  return()
endif()
jflat_check_emulator()
if(NOT JFLAT_RUNS_TARGET_PROGRAMS)
  message(STATUS "Profile-guided build: skipped, this build cannot run the target's programs to train them")
  return()
endif()

set(_jflat_pgo_train_dir ${CMAKE_BINARY_DIR}/pgo-train)
set(_jflat_pgo_profile_dir ${CMAKE_BINARY_DIR}/pgo-profile)
set(_jflat_pgo_stamp ${_jflat_pgo_profile_dir}/trained)
set(_jflat_pgo_documents_dir ${CMAKE_BINARY_DIR}/pgo-documents)

# The training's own document generator: the benchmark's documents and
# generator can change without changing what the program is trained on.
add_executable(pgo_documents EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pgo_documents.cpp)
set_target_properties(pgo_documents PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/pgo-tools)
if(WIN32)
  # Under wine, as the programs themselves: with no runtime DLL to find.
  target_link_options(pgo_documents PRIVATE -static)
endif()

# The toolchain file, when there is one, makes the training build a build
# for the same target; the program's own switches (BOOL settings named
# JFLAT_*: JFLAT_VECTORS, JFLAT_HARDEN) make it compile the same code, so
# that the profile fits.
set(_jflat_pgo_configure "")
if(CMAKE_TOOLCHAIN_FILE)
  get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  if(NOT EXISTS ${_toolchain})
    get_filename_component(_toolchain ${CMAKE_TOOLCHAIN_FILE} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  endif()
  list(APPEND _jflat_pgo_configure -DCMAKE_TOOLCHAIN_FILE=${_toolchain})
endif()
get_property(_cache_names DIRECTORY PROPERTY CACHE_VARIABLES)
foreach(_name IN LISTS _cache_names)
  get_property(_type CACHE ${_name} PROPERTY TYPE)
  if(_name MATCHES "^JFLAT_" AND _type STREQUAL "BOOL" AND NOT _name MATCHES "^JFLAT_(PGO|TESTS|FUZZ)$")
    list(APPEND _jflat_pgo_configure -D${_name}=${${_name}})
  endif()
endforeach()
# The emulator as one argument of the training script.
string(REPLACE ";" "$<SEMICOLON>" _jflat_pgo_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")

# The training build is a build of its own, outside the outer one's job
# server.
cmake_host_system_information(RESULT _jflat_pgo_jobs QUERY NUMBER_OF_LOGICAL_CORES)

# Every source of the program: a change to any of them trains afresh.
file(GLOB_RECURSE _jflat_pgo_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
     ${PROJECT_SOURCE_DIR}/src/*.h)

add_custom_command(
  OUTPUT ${_jflat_pgo_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_jflat_pgo_profile_dir} ${_jflat_pgo_documents_dir}
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${_jflat_pgo_train_dir} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER} ${_jflat_pgo_configure}
          "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCMAKE_CXX_FLAGS_RELEASE=${CMAKE_CXX_FLAGS_RELEASE}"
          -DJFLAT_TESTS=OFF -DJFLAT_PGO_PHASE=train -DJFLAT_PGO_PROFILE_DIR=${_jflat_pgo_profile_dir}
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
          ${CMAKE_COMMAND} --build ${_jflat_pgo_train_dir} --target jflat junflat --parallel ${_jflat_pgo_jobs}
  COMMAND ${CMAKE_COMMAND} -DJFLAT=${_jflat_pgo_train_dir}/jflat${CMAKE_EXECUTABLE_SUFFIX}
          -DJUNFLAT=${_jflat_pgo_train_dir}/junflat${CMAKE_EXECUTABLE_SUFFIX}
          -DGENERATOR=$<TARGET_FILE:pgo_documents> -DDOCUMENTS=${_jflat_pgo_documents_dir}
          "-DEMULATOR=${_jflat_pgo_emulator}"
          -P ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_jflat_pgo_documents_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${_jflat_pgo_stamp}
  DEPENDS ${_jflat_pgo_sources} ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/pgo.cmake
          ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake ${PROJECT_SOURCE_DIR}/cmake/emulator.cmake
          pgo_documents
  COMMENT "Training the profile-guided build of jflat and junflat"
  VERBATIM)
add_custom_target(jflat_pgo_profile DEPENDS ${_jflat_pgo_stamp})

# A profile that no longer matches its source (never expected, as any change
# retrains) is then a warning rather than a failed build.
set(_jflat_pgo_use -fprofile-use=${_jflat_pgo_profile_dir} -fprofile-partial-training
                   -fprofile-prefix-path=${CMAKE_BINARY_DIR} -Wno-error=coverage-mismatch)
foreach(_target IN LISTS _jflat_pgo_targets)
  add_dependencies(${_target} jflat_pgo_profile)
  target_compile_options(${_target} PRIVATE ${_jflat_pgo_use})
  get_target_property(_sources ${_target} SOURCES)
  set_source_files_properties(${_sources} PROPERTIES OBJECT_DEPENDS ${_jflat_pgo_stamp})
endforeach()
