# The training run of the profile-guided build (see pgo.cmake), as
#   cmake -DJFLAT=instrumented-jflat -DGENERATOR=pgo_documents -DDOCUMENTS=dir
#         [-DEMULATOR=...] -P pgo_train.cmake
#
# Documents of the three kinds the program is tuned for, from the training's
# own generator: each at the default settings, then smaller ones under other
# options, so that their paths count as run rather than cold. EMULATOR, when
# given, runs both programs (a cross build's programs are the target's).
#
# The documents are written to files in DOCUMENTS first: read from a file,
# the program gets its input in the same pieces on every run, where a pipe
# would hand it over in pieces of varying size. So the counts, and with
# them the program built from them, are the same on every build.

file(MAKE_DIRECTORY ${DOCUMENTS})
foreach(kind strings objects numbers)
  foreach(run "2M" "256K;-n" "256K;-r" "256K;-F;," "64K;-u")
    list(POP_FRONT run size)
    set(document ${DOCUMENTS}/${kind}-${size}.json)
    if(NOT EXISTS ${document})
      execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${kind} ${size}
                      OUTPUT_FILE ${document} RESULT_VARIABLE result)
      if(NOT result EQUAL 0)
        file(REMOVE ${document})
        message(FATAL_ERROR "the training's generator failed (${kind} ${size}): ${result}")
      endif()
    endif()
    execute_process(COMMAND ${EMULATOR} ${JFLAT} ${run}
                    INPUT_FILE ${document} OUTPUT_FILE /dev/null RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "training run failed (${kind} ${size} ${run}): ${result}")
    endif()
  endforeach()
endforeach()
