# The training run of the profile-guided build (see pgo.cmake), as
#   cmake -DJFLAT=instrumented-jflat -DJUNFLAT=instrumented-junflat
#         -DGENERATOR=pgo_documents -DDOCUMENTS=dir [-DEMULATOR=...]
#         -P pgo_train.cmake
#
# Documents of the three kinds the programs are tuned for, from the
# training's own generator: each at the default settings, then smaller ones
# under other options, so that their paths count as run rather than cold;
# junflat on jflat's records of them, indented and compact. EMULATOR, when
# given, runs every program (a cross build's programs are the target's).
#
# The documents and jflat's records of them are written to files in
# DOCUMENTS first: read from a file, a program gets its input in the same
# pieces on every run, where a pipe would hand it over in pieces of varying
# size. So the counts, and with them the programs built from them, are the
# same on every build.

# Runs one command of the training with input from the file input; it must
# exit 0.
function(train what input output)
  execute_process(COMMAND ${EMULATOR} ${ARGN}
                  INPUT_FILE ${input} OUTPUT_FILE ${output} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "training run failed (${what}): ${result}")
  endif()
endfunction()

# The document of kind and size, made once.
function(make_document kind size document)
  if(NOT EXISTS ${document})
    execute_process(COMMAND ${EMULATOR} ${GENERATOR} ${kind} ${size}
                    OUTPUT_FILE ${document} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      file(REMOVE ${document})
      message(FATAL_ERROR "the training's generator failed (${kind} ${size}): ${result}")
    endif()
  endif()
endfunction()

file(MAKE_DIRECTORY ${DOCUMENTS})
foreach(kind strings objects numbers)
  foreach(run "2M" "256K;-n" "256K;-r" "256K;-F;," "64K;-u")
    list(POP_FRONT run size)
    set(document ${DOCUMENTS}/${kind}-${size}.json)
    make_document(${kind} ${size} ${document})
    train("${kind} ${size} ${run}" ${document} /dev/null ${JFLAT} ${run})
  endforeach()
  set(records_made 0)
  foreach(run "2M" "256K;-c" "256K;-F;,;-R;0x1e" "64K;-u")
    list(POP_FRONT run size)
    set(document ${DOCUMENTS}/${kind}-${size}.json)
    make_document(${kind} ${size} ${document})
    # jflat writes its records with the same separators junflat reads.
    set(jflat_options ${run})
    list(REMOVE_ITEM jflat_options -c -u)
    math(EXPR records_made "${records_made} + 1")
    set(records ${DOCUMENTS}/${kind}-${size}-${records_made}.records)
    train("jflat for junflat, ${kind} ${size} ${run}" ${document} ${records} ${JFLAT} ${jflat_options})
    train("junflat, ${kind} ${size} ${run}" ${records} /dev/null ${JUNFLAT} ${run})
  endforeach()
endforeach()

# junflat -l: the records of a document's main array, its path taken off,
# are those of JSON Lines (with and without indices), so that the loop for
# complete records of JSON Lines is trained as the other is.
foreach(kind_array "strings;.archive.messages" "numbers;.survey.tracks")
  list(GET kind_array 0 kind)
  list(GET kind_array 1 array)
  set(document ${DOCUMENTS}/${kind}-256K.json)
  make_document(${kind} 256K ${document})
  foreach(indices "-n" "")
    set(records ${DOCUMENTS}/${kind}-array${indices}.records)
    train("jflat for junflat -l, ${kind} ${indices}" ${document} ${records} ${JFLAT} ${indices})
    file(READ ${records} content)
    # Only the array's records, each from its element step on: no path
    # begins with "@", which marks them for the step that keeps them.
    string(REPLACE "\n${array}[" "\n@@[" content "\n${content}")
    string(REGEX REPLACE "\n[^@][^\n]*" "" content "${content}")
    string(REPLACE "\n@@[" "\n[" content "${content}")
    file(WRITE ${records}.lines "${content}")
    train("junflat -l, ${kind} ${indices}" ${records}.lines /dev/null ${JUNFLAT} -l)
  endforeach()
endforeach()
