# Writes the symbols file of the shared library's DEB (run after each link
# of the library): every name it exports, with its version node, and the
# version of jflat that brought it, so that a package built against the
# library depends on a version that has every name it calls.
#   cmake -DNM=... -DLIBRARY=... -DSONAME=... -DPACKAGE=... -DDEV_PACKAGE=...
#         -DVERSION=... -DOUTPUT=... -P symbols.cmake
# Every name came with this version, the first that had a shared library;
# a later one that adds names writes their own versions here.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* [A-Za-z] ([^ ]+)$")
    string(REPLACE "@@" "@" name "${CMAKE_MATCH_1}")
    # The version node's own symbol, as dpkg names it.
    if(NOT name MATCHES "@")
      set(name "${name}@${name}")
    endif()
    list(APPEND names "${name}")
  endif()
endforeach()
list(SORT names)
set(text "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n")
foreach(name IN LISTS names)
  string(APPEND text " ${name} ${VERSION}\n")
endforeach()
file(WRITE ${OUTPUT} "${text}")
