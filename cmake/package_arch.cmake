# Packages of a cross build carry the target's architecture (included by
# install.cmake, after its Debian settings). Native builds keep what CPack
# finds: dpkg's architecture, and dependencies from dpkg-shlibdeps. The TGZ
# is named after CMAKE_SYSTEM_PROCESSOR, which the toolchain file sets.

if(NOT CMAKE_CROSSCOMPILING)
  return()
endif()

# Debian's name for the target: from dpkg-architecture, given the multiarch
# triple CMake reads off the compiler; else from the processor.
set(_jflat_deb_arch "")
find_program(JFLAT_DPKG_ARCHITECTURE dpkg-architecture)
if(JFLAT_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${JFLAT_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE _jflat_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE _jflat_result)
  if(NOT _jflat_result EQUAL 0)
    set(_jflat_deb_arch "")
  endif()
endif()
if(NOT _jflat_deb_arch)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(_jflat_deb_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm" AND CMAKE_LIBRARY_ARCHITECTURE MATCHES "hf$")
    set(_jflat_deb_arch armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
    set(_jflat_deb_arch s390x)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(_jflat_deb_arch amd64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    set(_jflat_deb_arch i386)
  endif()
endif()
if(_jflat_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_jflat_deb_arch})
else()
  message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: a .deb would be "
                  "labelled with the build machine's; set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
endif()

# dpkg-shlibdeps looks the program's libraries up among the build
# machine's packages, where the target's C library is not. The program
# links the C library alone (its C++ runtime is static), so it depends on
# the version it was built against, read off the C library's headers.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -dM -include features.h /dev/null
                OUTPUT_VARIABLE _jflat_macros ERROR_QUIET)
if(_jflat_macros MATCHES "#define __GLIBC__ ([0-9]+)" )
  set(_jflat_glibc ${CMAKE_MATCH_1})
  if(_jflat_macros MATCHES "#define __GLIBC_MINOR__ ([0-9]+)")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= ${_jflat_glibc}.${CMAKE_MATCH_1})")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
