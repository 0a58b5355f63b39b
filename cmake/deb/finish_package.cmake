# Run by CPack on the staging trees of the packages, before they are made
# (CPACK_PRE_BUILD_SCRIPTS). Each DEB gets what Debian's policy asks of a
# package beyond the installed files: manual pages compressed with
# gzip -9n, the copyright file and the changelog in /usr/share/doc/PACKAGE,
# and programs and libraries without the sections that nothing reads when
# they run. The other packages keep the layout of cmake --install.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

find_program(gzip gzip)
if(NOT gzip)
  message(FATAL_ERROR "the DEB needs gzip to compress its manual pages and changelog")
endif()
function(compress file)
  # -n: no name or time stamp in the header, so that the bytes depend on
  # the content alone.
  execute_process(COMMAND ${gzip} -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${file}")
  endif()
endfunction()

# One staging tree per package, in a directory named after its component.
function(finish_package root package)
file(GLOB pages "${root}/share/man/man*/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$")
    compress(${page})
  endif()
endforeach()

set(doc "${root}/share/doc/${package}")
file(MAKE_DIRECTORY ${doc})
file(CHMOD ${root}/share/doc ${doc} PERMISSIONS ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
configure_file(${CPACK_JFLAT_DEB_COPYRIGHT} ${doc}/copyright COPYONLY)
configure_file(${CPACK_JFLAT_DEB_CHANGELOG} ${doc}/changelog.Debian COPYONLY)
file(CHMOD ${doc}/copyright ${doc}/changelog.Debian PERMISSIONS ${readable})
compress(${doc}/changelog.Debian)

# A package whose changelog has one entry and revision 1 reads to lintian as
# a first upload to Debian, which should close the bug that announced it.
# This one is made by the project and uploaded nowhere: there is no such bug.
set(overrides "${root}/share/lintian/overrides")
file(MAKE_DIRECTORY ${overrides})
file(CHMOD ${root}/share/lintian ${overrides} PERMISSIONS ${readable} OWNER_EXECUTE GROUP_EXECUTE WORLD_EXECUTE)
file(WRITE ${overrides}/${package}
  "# Made by the project itself, never uploaded to Debian: no bug to close.\n"
  "${package}: initial-upload-closes-no-bugs\n")
file(CHMOD ${overrides}/${package} PERMISSIONS ${readable})

if(CPACK_JFLAT_STRIP)
  # The static library as Debian strips one: without debugging sections or
  # the .comment that names the compiler, but with every symbol; strip
  # leaves out the archive's index, which ranlib writes again.
  file(GLOB libraries "${root}/lib/*.a" "${root}/lib/*/*.a")
  foreach(library IN LISTS libraries)
    execute_process(COMMAND ${CPACK_JFLAT_STRIP} --strip-debug --remove-section=.comment --enable-deterministic-archives
                            ${library} RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND ${CPACK_JFLAT_RANLIB} ${library} RESULT_VARIABLE failed)
    endif()
    if(failed)
      message(FATAL_ERROR "${CPACK_JFLAT_STRIP} or ${CPACK_JFLAT_RANLIB} failed on ${library}")
    endif()
  endforeach()
  file(GLOB programs "${root}/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND ${CPACK_JFLAT_STRIP} --remove-section=.comment --remove-section=.note ${program}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${CPACK_JFLAT_STRIP} failed on ${program}")
    endif()
  endforeach()
  # The shared library as Debian strips one: what it exports kept, the
  # rest of its symbol table and its debugging sections gone.
  file(GLOB shared "${root}/lib/*.so.*" "${root}/lib/*/*.so.*")
  foreach(library IN LISTS shared)
    if(NOT IS_SYMLINK ${library})
      execute_process(COMMAND ${CPACK_JFLAT_STRIP} --strip-unneeded --remove-section=.comment
                              --remove-section=.note ${library} RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${CPACK_JFLAT_STRIP} failed on ${library}")
      endif()
    endif()
  endforeach()
endif()
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(root "${CPACK_TEMPORARY_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX}")
  if(IS_DIRECTORY "${root}")
    finish_package("${root}" ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  endif()
endforeach()
