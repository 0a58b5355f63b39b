# Whether this build can run the programs it compiles, as the profile-guided
# step must: sets JFLAT_PGO_CAN_RUN, with a message when it cannot.
#
# A native build can. A cross build can through CMAKE_CROSSCOMPILING_EMULATOR
# alone, and only if that really runs the target's code: a small program is
# compiled and run through it once, and must return the status it was given.

set(JFLAT_PGO_CAN_RUN TRUE)
if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

set(JFLAT_PGO_CAN_RUN FALSE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(STATUS "Profile-guided build: skipped, this cross build cannot run the target's code "
                 "(no CMAKE_CROSSCOMPILING_EMULATOR; the toolchain files set qemu-user when installed)")
  return()
endif()

string(REPLACE ";" " " _emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(_probe_source ${CMAKE_BINARY_DIR}/CMakeFiles/pgo-emulator-probe.cpp)
file(WRITE ${_probe_source} "int main() { return 42; }\n")
# try_run keeps its results in the cache; each configure asks afresh, since
# the emulator may have been installed or removed in the meantime.
unset(_jflat_probe_status CACHE)
try_run(_jflat_probe_status _jflat_probe_compiled ${CMAKE_BINARY_DIR}/CMakeFiles/pgo-emulator-probe
        ${_probe_source} COMPILE_OUTPUT_VARIABLE _probe_log RUN_OUTPUT_VARIABLE _probe_output)
if(_jflat_probe_compiled AND _jflat_probe_status STREQUAL "42")
  set(JFLAT_PGO_CAN_RUN TRUE)
  message(STATUS "Profile-guided build: training through ${_emulator}")
else()
  message(STATUS "Profile-guided build: skipped, \"${_emulator}\" does not run "
                 "the target's programs (a test program returned \"${_jflat_probe_status}\", not 42)")
endif()
unset(_jflat_probe_status CACHE)
