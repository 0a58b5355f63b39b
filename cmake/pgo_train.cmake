# The training run of the profile-guided build (see pgo.cmake), as
#   cmake -DJFLAT=instrumented-jflat -DGENERATOR=pgo_documents [-DEMULATOR=...] -P pgo_train.cmake
#
# Documents of the three kinds the program is tuned for, from the training's
# own generator: each at the default settings, then smaller ones under other
# options, so that their paths count as run rather than cold. EMULATOR, when
# given, runs both programs (a cross build's programs are the target's).

foreach(kind strings objects numbers)
  foreach(run "2M" "256K;-n" "256K;-r" "256K;-F;," "64K;-u")
    list(POP_FRONT run size)
    execute_process(
      COMMAND ${EMULATOR} ${GENERATOR} ${kind} ${size}
      COMMAND ${EMULATOR} ${JFLAT} ${run}
      OUTPUT_FILE /dev/null
      RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
      message(FATAL_ERROR "training run failed (${kind} ${size} ${run}): ${results}")
    endif()
  endforeach()
endforeach()
