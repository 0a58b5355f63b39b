# Installation, packages and the manual page's checks.
# Included at the end of the top-level CMakeLists.txt, once the jflat and
# junflat targets exist. Installs bin/jflat, bin/junflat and their pages in
# share/man/man1 under any prefix (cmake --install build --prefix DIR, with
# DESTDIR honoured), and sets up CPack so that "cpack -G DEB" and "cpack -G
# TGZ" in the build tree package the same four files.

include(GNUInstallDirs)

# The pages show the project version: the one in project() at the top.
configure_file(${PROJECT_SOURCE_DIR}/doc/jflat.1 ${PROJECT_BINARY_DIR}/doc/jflat.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/doc/junflat.1 ${PROJECT_BINARY_DIR}/doc/junflat.1 @ONLY)

install(TARGETS jflat junflat RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/doc/jflat.1 ${PROJECT_BINARY_DIR}/doc/junflat.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The manuals' checks: each renders without warnings and lists the messages
# its program really writes (skipped when no renderer is installed), and
# every example in it prints what the page says it prints.
if(JFLAT_TESTS)
  set(_jflat_man_options "")
  if(JFLAT_SANITIZE)
    # Sanitizer runtimes cannot run under the address-space limit of the
    # out-of-memory case.
    set(_jflat_man_options --no-memory)
  endif()
  foreach(program jflat junflat)
    # junflat's examples run jflat too.
    set(_jflat_example_programs "")
    if(NOT program STREQUAL jflat)
      set(_jflat_example_programs $<TARGET_FILE:${program}>)
    endif()
    add_test(NAME man_page_${program}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man/check-page.sh
              ${PROJECT_BINARY_DIR}/doc/${program}.1 $<TARGET_FILE:${program}> ${_jflat_man_options})
    set_tests_properties(man_page_${program} PROPERTIES SKIP_RETURN_CODE 77 LABELS man)
    add_test(NAME man_examples_${program}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/man/examples.sh
              ${PROJECT_SOURCE_DIR}/doc/${program}.1 $<TARGET_FILE:jflat>
              ${PROJECT_SOURCE_DIR}/examples/sample.json ${_jflat_example_programs})
    set_tests_properties(man_examples_${program} PROPERTIES LABELS man)
  endforeach()
endif()

# Packages. The version comes from project(); the maintainer from a setting.
set(JFLAT_PACKAGE_MAINTAINER "jflat maintainers <jflat@localhost>"
    CACHE STRING "Maintainer named in the packages, as: Name <address>")

set(CPACK_PACKAGE_NAME jflat)
set(CPACK_PACKAGE_VENDOR jflat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "jflat reads one JSON document on standard input and writes one record\n"
  "per value: its path, its type letter and its text, tab-separated, one\n"
  "value per line, ready for grep, awk, sort and cut. It reads the input as\n"
  "it streams: memory grows with its longest string, not with its size.\n"
  "junflat turns such records, picked or edited, back into JSON.")
set(CPACK_PACKAGE_CONTACT "${JFLAT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "jflat-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)

find_program(JFLAT_DPKG dpkg)
if(JFLAT_DPKG)
  set(CPACK_GENERATOR "DEB;TGZ")
else()
  set(CPACK_GENERATOR TGZ)
endif()

# Debian: installs /usr/bin/jflat, /usr/bin/junflat and their pages in
# /usr/share/man/man1.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JFLAT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(JFLAT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(JFLAT_DPKG_SHLIBDEPS)
  # The dependencies of the binary as built, with their versions.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a g++-built C++ program links.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

# "cpack --config CPackSourceConfig.cmake": the sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "jflat-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/fuzz/corpus-run/" "\\.profraw$")

set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
