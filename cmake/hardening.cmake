# Hardening of the program, as distributions build their packages: checked
# buffer functions (_FORTIFY_SOURCE), stack protector, a position-independent
# executable, and relocations made read-only at start (RELRO, BIND_NOW), the
# last also for the shared library.
# On for ELF systems (Linux and the like); -DJFLAT_HARDEN=OFF builds without.
#
# Sanitizer builds leave out _FORTIFY_SOURCE, whose checked functions hide
# accesses from the sanitizers; builds without optimisation leave it out too,
# as it needs the optimiser.

option(JFLAT_HARDEN "Build the program with the hardening flags distributions use" ON)

if(NOT JFLAT_HARDEN OR NOT UNIX OR APPLE)
  return()
endif()

get_property(_jflat_programs GLOBAL PROPERTY JFLAT_PROGRAMS)
set(_jflat_hardened_targets ${JFLAT_LIBRARIES} ${_jflat_programs})
# A PIE links with -pie and compiles with -fPIE. The command lines' code is
# in static libraries, which CMake would compile with -fPIC: that is made
# for shared libraries, where any global function may be replaced when the
# library loads, and so keeps the compiler from inlining those functions.
# -fPIE, the compiler's own default on Debian, has no such cost. The
# library's own parts are compiled -fPIC with hidden symbols
# (CMakeLists.txt), which has none either.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set_target_properties(${_jflat_programs} PROPERTIES POSITION_INDEPENDENT_CODE ON)
foreach(_library IN LISTS JFLAT_LIBRARIES)
  if(NOT _library IN_LIST JFLAT_LIBRARY_PARTS)
    target_compile_options(${_library} PRIVATE -fPIE)
  endif()
endforeach()

foreach(_target IN LISTS _jflat_hardened_targets)
  target_compile_options(${_target} PRIVATE -fstack-protector-strong)
  if(NOT JFLAT_SANITIZE)
    # -U first: replaces a level the compiler may define by itself.
    target_compile_options(${_target} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endforeach()
foreach(_program IN LISTS _jflat_programs)
  target_link_options(${_program} PRIVATE -Wl,-z,relro -Wl,-z,now)
endforeach()
if(TARGET jflat_shared)
  target_link_options(jflat_shared PRIVATE -Wl,-z,relro -Wl,-z,now)
endif()
