# The Windows package: "cpack -G ZIP" in the mingw-w64 build tree makes a
# .zip with every program (.exe), the README and the programs' manual pages
# as plain text, side by side in one directory. Included at the end of the
# top-level CMakeLists.txt, once every program target exists.

get_property(_jflat_programs GLOBAL PROPERTY JFLAT_PROGRAMS)
install(TARGETS ${_jflat_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)

# Windows has no man; each program's page goes along rendered as text
# (NAME.txt). They are rendered here, at configure time, from the pages
# that CMakeLists.txt configures: configure_file makes any change to a page
# run the configuration again.
find_program(JFLAT_GROFF groff)
find_program(JFLAT_COL col)
foreach(_program IN LISTS _jflat_programs)
  if(JFLAT_GROFF AND JFLAT_COL)
    # Without hyphenation the text is plain ASCII; col -bx turns the
    # overstrikes of bold and underlined letters into plain letters, and
    # tabs into spaces.
    execute_process(
      COMMAND ${JFLAT_GROFF} -man -rHY=0 -Tutf8 ${PROJECT_BINARY_DIR}/doc/${_program}.1
      COMMAND ${JFLAT_COL} -bx
      OUTPUT_FILE ${PROJECT_BINARY_DIR}/doc/${_program}.txt
      RESULTS_VARIABLE _jflat_render_results)
    if(NOT _jflat_render_results MATCHES "^0;0$")
      message(FATAL_ERROR "Rendering the manual page of ${_program} as text failed: ${_jflat_render_results}")
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/doc/${_program}.txt DESTINATION .)
  endif()
endforeach()
if(NOT JFLAT_GROFF OR NOT JFLAT_COL)
  message(WARNING "groff or col is missing (Debian: groff-base, bsdextrautils): the package will have no manual pages")
endif()

set(CPACK_PACKAGE_NAME jflat)
set(CPACK_PACKAGE_VENDOR jflat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "jflat-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
