# The training run of the profile-guided build (see pgo.cmake), as
#   cmake -DJFLAT=instrumented-jflat -DGENERATOR=gen_corpus -P pgo_train.cmake
#
# Documents of the three kinds the program is tuned for, made with a seed of
# their own so that they are not the benchmark's documents: each at the
# default settings, then smaller ones under other options, so that their
# paths count as run rather than cold.

foreach(kind strings objects numbers)
  foreach(run "2M" "256K;-n" "256K;-r" "256K;-F;," "64K;-u")
    list(POP_FRONT run size)
    execute_process(
      COMMAND ${GENERATOR} ${kind} ${size} --seed 1
      COMMAND ${JFLAT} ${run}
      OUTPUT_FILE /dev/null
      RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
      message(FATAL_ERROR "training run failed (${kind} ${size} ${run}): ${results}")
    endif()
  endforeach()
endforeach()
