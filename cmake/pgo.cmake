# Profile-guided optimisation of the Release program, with GCC 11 or later.
#
# The time of jflat goes to branches whose outcome depends on the document:
# a string's length, the kind of the next value, an escape or a plain run.
# GCC lays them out and inlines far better when it knows how they go. So a
# Release build first builds an instrumented jflat and junflat (in
# pgo-train/, a build of this same project with JFLAT_PGO_PHASE=train), runs
# them on generated documents of the three kinds they are tuned for, junflat
# on jflat's records of them (cmake/pgo_train.cmake), and then compiles the
# programs with the counts they recorded (pgo-profile/). Functions the
# training never ran are compiled as without a profile.
#
# Off with -DJFLAT_PGO=OFF; never for other build types, sanitizer or fuzz
# builds, or other compilers.

option(JFLAT_PGO "Build the Release program with profile-guided optimisation (GCC 11 or later)" ON)
set(JFLAT_PGO_PHASE "" CACHE STRING "Set to train in the instrumented build that records the profile")
set(JFLAT_PGO_PROFILE_DIR "" CACHE PATH "Where the instrumented build writes its profile")
mark_as_advanced(JFLAT_PGO_PHASE JFLAT_PGO_PROFILE_DIR)

# The profile is looked up by object path; made relative to each build's
# own directory, the training build and this one name their objects alike.
set(_jflat_pgo_targets jflat_shared jflat_core jflat junflat_core junflat)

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

if(NOT JFLAT_PGO OR NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR JFLAT_SANITIZE OR JFLAT_FUZZ
   OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 11)
  return()
endif()

set(_jflat_pgo_train_dir ${CMAKE_BINARY_DIR}/pgo-train)
set(_jflat_pgo_profile_dir ${CMAKE_BINARY_DIR}/pgo-profile)
set(_jflat_pgo_stamp ${_jflat_pgo_profile_dir}/trained)

# The document generator of the benchmark, built here for the training.
add_subdirectory(${PROJECT_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/pgo-tools EXCLUDE_FROM_ALL)

# The training build is a build of its own, outside the outer one's job
# server.
cmake_host_system_information(RESULT _jflat_pgo_jobs QUERY NUMBER_OF_LOGICAL_CORES)

# Every source of the program: a change to any of them trains afresh.
file(GLOB_RECURSE _jflat_pgo_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp
     ${PROJECT_SOURCE_DIR}/src/*.h)

add_custom_command(
  OUTPUT ${_jflat_pgo_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_jflat_pgo_profile_dir}
  COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR} -B ${_jflat_pgo_train_dir} -G ${CMAKE_GENERATOR}
          -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
          "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCMAKE_CXX_FLAGS_RELEASE=${CMAKE_CXX_FLAGS_RELEASE}"
          -DJFLAT_TESTS=OFF -DJFLAT_PGO_PHASE=train -DJFLAT_PGO_PROFILE_DIR=${_jflat_pgo_profile_dir}
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
          ${CMAKE_COMMAND} --build ${_jflat_pgo_train_dir} --target jflat junflat --parallel ${_jflat_pgo_jobs}
  COMMAND ${CMAKE_COMMAND} -DJFLAT=${_jflat_pgo_train_dir}/jflat -DJUNFLAT=${_jflat_pgo_train_dir}/junflat
          -DGENERATOR=$<TARGET_FILE:gen_corpus>
          -P ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${_jflat_pgo_stamp}
  DEPENDS ${_jflat_pgo_sources} ${PROJECT_SOURCE_DIR}/CMakeLists.txt ${PROJECT_SOURCE_DIR}/cmake/pgo.cmake
          ${PROJECT_SOURCE_DIR}/cmake/pgo_train.cmake gen_corpus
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
