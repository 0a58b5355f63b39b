# The training run of the profile-guided build (see pgo.cmake), as
#   cmake -DJFLAT=instrumented-jflat -DJUNFLAT=instrumented-junflat
#         -DGENERATOR=gen_corpus -P pgo_train.cmake
#
# Documents of the three kinds the programs are tuned for, made with a seed
# of their own so that they are not the benchmark's documents: each at the
# default settings, then smaller ones under other options, so that their
# paths count as run rather than cold; junflat on jflat's records of them,
# indented and compact.

# Runs one pipeline of the training; each of its commands must exit 0.
function(train what)
  execute_process(${ARGN} OUTPUT_FILE /dev/null RESULTS_VARIABLE results)
  if(results MATCHES "[^0;]")
    message(FATAL_ERROR "training run failed (${what}): ${results}")
  endif()
endfunction()

foreach(kind strings objects numbers)
  foreach(run "2M" "256K;-n" "256K;-r" "256K;-F;," "64K;-u")
    list(POP_FRONT run size)
    train("${kind} ${size} ${run}"
      COMMAND ${GENERATOR} ${kind} ${size} --seed 1
      COMMAND ${JFLAT} ${run})
  endforeach()
  foreach(run "2M" "256K;-c" "256K;-F;,;-R;0x1e" "64K;-u")
    list(POP_FRONT run size)
    # jflat writes its records with the same separators junflat reads.
    set(jflat_options ${run})
    list(REMOVE_ITEM jflat_options -c -u)
    train("junflat, ${kind} ${size} ${run}"
      COMMAND ${GENERATOR} ${kind} ${size} --seed 1
      COMMAND ${JFLAT} ${jflat_options}
      COMMAND ${JUNFLAT} ${run})
  endforeach()
endforeach()
