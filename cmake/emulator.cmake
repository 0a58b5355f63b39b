# Running the programs this build makes on the build machine, as the tests
# and the profile-guided step's training do.
#
# A native build runs them as they are. A cross build runs them through
# CMAKE_CROSSCOMPILING_EMULATOR (the toolchain files in cmake/toolchains/
# set qemu-user, or wine, when it is installed), and only if that really
# runs the target's code: a small program is compiled and run through it
# once, and must return the status it was given. As that costs a compile
# and a start of the emulator (wine makes its prefix at its first start),
# jflat_check_emulator() does it only when a part of the build needs it; a
# second call does nothing. It sets
#
#   JFLAT_RUNS_TARGET_PROGRAMS  whether the target's programs run here
#   JFLAT_EMULATED              whether they run through an emulator
#   JFLAT_RUNNER                a program that runs jflat here with the
#                               arguments it is given: jflat itself, or a
#                               script that runs it through the emulator,
#                               with argv[0] set to the script's own path
#                               where the emulator can set it
#   JUNFLAT_RUNNER              the same for junflat (NAME_RUNNER for each
#                               program of JFLAT_PROGRAMS, in capitals)
#   JFLAT_EMULATOR_ARGV0_OPTION the emulator's option that sets argv[0], if
#                               it has one (qemu-user's -0)

function(jflat_check_emulator)
  if(DEFINED JFLAT_RUNS_TARGET_PROGRAMS)
    return()
  endif()
  set(JFLAT_RUNS_TARGET_PROGRAMS TRUE PARENT_SCOPE)
  set(JFLAT_EMULATED FALSE PARENT_SCOPE)
  get_property(programs GLOBAL PROPERTY JFLAT_PROGRAMS)
  foreach(program IN LISTS programs)
    string(TOUPPER ${program} upper)
    set(${upper}_RUNNER $<TARGET_FILE:${program}> PARENT_SCOPE)
  endforeach()
  set(JFLAT_EMULATOR_ARGV0_OPTION "" PARENT_SCOPE)
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()

  set(JFLAT_RUNS_TARGET_PROGRAMS FALSE PARENT_SCOPE)
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "Cross build without CMAKE_CROSSCOMPILING_EMULATOR: the target's programs "
                   "cannot run here (the toolchain files set qemu-user when it is installed)")
    return()
  endif()

  string(REPLACE ";" " " emulator_text "${CMAKE_CROSSCOMPILING_EMULATOR}")
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/emulator-probe)
  file(WRITE ${probe_dir}/probe.cpp "int main() { return 42; }\n")
  # try_run keeps its result in the cache; each configure asks afresh, as
  # the emulator may have been installed or removed in the meantime.
  unset(_jflat_probe_status CACHE)
  try_run(_jflat_probe_status probe_compiled ${probe_dir} ${probe_dir}/probe.cpp
          COMPILE_OUTPUT_VARIABLE probe_log RUN_OUTPUT_VARIABLE probe_output)
  set(probe_status "${_jflat_probe_status}")
  unset(_jflat_probe_status CACHE)
  if(NOT probe_compiled OR NOT probe_status STREQUAL "42")
    message(STATUS "Cross build: \"${emulator_text}\" does not run the target's programs "
                   "(a test program returned \"${probe_status}\", not 42)")
    return()
  endif()
  set(JFLAT_RUNS_TARGET_PROGRAMS TRUE PARENT_SCOPE)
  set(JFLAT_EMULATED TRUE PARENT_SCOPE)
  message(STATUS "Cross build: the target's programs run through ${emulator_text}")

  # qemu-user's option that sets the argv[0] the program sees (the usage
  # message shows it); under other emulators jflat sees what they give it.
  set(argv0_option "")
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulator_program)
  if(emulator_program MATCHES "qemu-[^/]*$")
    set(argv0_option -0)
  endif()
  set(JFLAT_EMULATOR_ARGV0_OPTION "${argv0_option}" PARENT_SCOPE)

  # The scripts, for the shell scripts among the tests. The programs are
  # built at the top of the build tree (CMakeLists.txt).
  set(command "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR argv0_option)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND command "'${word}' ")
  endforeach()
  if(argv0_option)
    string(APPEND command "\"$0\" ")
  endif()
  foreach(program IN LISTS programs)
    file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/${program}-emulated
         "#!/bin/sh\n# ${program} of this cross build, run through its emulator.\n"
         "exec ${command}'${CMAKE_BINARY_DIR}/${program}${CMAKE_EXECUTABLE_SUFFIX}' \"$@\"\n")
    file(COPY ${CMAKE_BINARY_DIR}/CMakeFiles/${program}-emulated DESTINATION ${CMAKE_BINARY_DIR}
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                          WORLD_READ WORLD_EXECUTE)
    string(TOUPPER ${program} upper)
    set(${upper}_RUNNER ${CMAKE_BINARY_DIR}/${program}-emulated PARENT_SCOPE)
  endforeach()
endfunction()
