# Hardening of the program, as distributions build their packages: checked
# buffer functions (_FORTIFY_SOURCE), stack protector, a position-independent
# executable, and relocations made read-only at start (RELRO, BIND_NOW).
# On for ELF systems (Linux and the like); -DJFLAT_HARDEN=OFF builds without.
#
# Sanitizer builds leave out _FORTIFY_SOURCE, whose checked functions hide
# accesses from the sanitizers; builds without optimisation leave it out too,
# as it needs the optimiser.

option(JFLAT_HARDEN "Build the program with the hardening flags distributions use" ON)

if(NOT JFLAT_HARDEN OR NOT UNIX OR APPLE)
  return()
endif()

set(_jflat_hardened_targets jflat_core jflat)
# A PIE links with -pie and compiles with -fPIE. The program's code is a
# static library, which CMake would compile with -fPIC: that is made for
# shared libraries, where any global function may be replaced when the
# library loads, and so keeps the compiler from inlining those functions.
# -fPIE, the compiler's own default on Debian, has no such cost.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set_target_properties(jflat PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_compile_options(jflat_core PRIVATE -fPIE)

foreach(_target IN LISTS _jflat_hardened_targets)
  target_compile_options(${_target} PRIVATE -fstack-protector-strong)
  if(NOT JFLAT_SANITIZE)
    # -U first: replaces a level the compiler may define by itself.
    target_compile_options(${_target} PRIVATE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
endforeach()
target_link_options(jflat PRIVATE -Wl,-z,relro -Wl,-z,now)
