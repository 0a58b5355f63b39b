# Installation and packages.
# Included at the end of the top-level CMakeLists.txt, once the programs'
# targets exist. Installs bin/NAME and share/man/man1/NAME.1 of each program,
# and the library (cmake/library.cmake), under any prefix (cmake --install build --prefix DIR, with DESTDIR
# honoured), and sets up CPack so that "cpack -G TGZ" in the build tree
# packages the same files and "cpack -G DEB" a package that Debian's lintian
# accepts: the same files, the pages compressed, and the copyright file and
# changelog in /usr/share/doc/jflat (cmake/deb/).

# The library's files go to a directory of the target's own on systems
# that keep one per architecture (Debian's multiarch, which the compiler
# names): lib/x86_64-linux-gnu, lib/arm-linux-gnueabihf. GNUInstallDirs
# chooses it only for the prefix /usr, but the DEB is made from a build for
# /usr/local, and the linker, pkg-config and CMake look there under any
# prefix. A build tree configured before keeps GNUInstallDirs' own "lib"
# in its cache, which is told from a choice by its description.
get_property(_jflat_libdir_help CACHE CMAKE_INSTALL_LIBDIR PROPERTY HELPSTRING)
if(CMAKE_LIBRARY_ARCHITECTURE AND
   (NOT DEFINED CMAKE_INSTALL_LIBDIR OR
    (CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND _jflat_libdir_help STREQUAL "Object code libraries (lib)")))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)" FORCE)
endif()
include(GNUInstallDirs)

# The installed programs, each with its manual page doc/NAME.1: every
# target made with jflat_program() (CMakeLists.txt). programs.txt in the
# build tree lists them for .ci/check-install.
get_property(JFLAT_PROGRAMS GLOBAL PROPERTY JFLAT_PROGRAMS)
string(REPLACE ";" "\n" _jflat_program_lines "${JFLAT_PROGRAMS}")
file(WRITE ${PROJECT_BINARY_DIR}/programs.txt "${_jflat_program_lines}\n")

foreach(_program IN LISTS JFLAT_PROGRAMS)
  install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  install(FILES ${PROJECT_BINARY_DIR}/doc/${_program}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endforeach()

# The library, for programs that flatten and unflatten in-process.
include(${CMAKE_CURRENT_LIST_DIR}/library.cmake)

# Packages. The version comes from project(); the maintainer and the
# package's own revision from settings.
# A build tree configured before the default changed still holds the old
# one, on localhost, which lintian rejects.
if(JFLAT_PACKAGE_MAINTAINER STREQUAL "jflat maintainers <jflat@localhost>")
  unset(JFLAT_PACKAGE_MAINTAINER CACHE)
endif()
set(JFLAT_PACKAGE_MAINTAINER "jflat maintainers <jflat@example.org>"
    CACHE STRING "Maintainer named in the packages, as: Name <address>")
set(JFLAT_PACKAGE_RELEASE 1 CACHE STRING "Revision of the DEB for this version of jflat (the 1 of 1.0.0-1)")

set(CPACK_PACKAGE_NAME jflat)
set(CPACK_PACKAGE_VENDOR jflat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each DEB has a summary of its own, the first line of its description
# below; CPack puts this one before each unless it is CPack's own default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
string(CONCAT _jflat_about
  "jflat reads one JSON document on standard input and writes one record\n"
  "per value: its path, its type letter and its text, tab-separated, one\n"
  "value per line, ready for grep, awk, sort and cut. It reads the input as\n"
  "it streams: memory grows with its longest string, not with its size.\n"
  "junflat turns such records, picked or edited, back into JSON.\n")
set(CPACK_PACKAGE_DESCRIPTION "${PROJECT_DESCRIPTION}\n${_jflat_about}")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
string(CONCAT CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "JSON to line-oriented records and back, in-process (shared library)\n" "${_jflat_about}"
  "This package holds the shared library that does both in-process for\n"
  "other programs, through its C interface from any language that can\n"
  "call C, or its C++ one.")
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "JSON to line-oriented records and back, in-process (development files)\n" "${_jflat_about}"
  "This package holds what programs that flatten and unflatten in-process\n"
  "are built with: the C and C++ headers, the static library, the link to\n"
  "the shared one, the CMake package, the pkg-config file and the manual\n"
  "pages of the library's functions.")
set(CPACK_PACKAGE_CONTACT "${JFLAT_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_FILE_NAME "jflat-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_STRIP_FILES ON)
# The TGZ holds every file; the DEBs are the programs, the shared library
# and the development files, as Debian would split them.
set(CPACK_COMPONENTS_ALL programs runtime development)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Directories that install() creates, whatever the umask of the one who
# runs cpack.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

find_program(JFLAT_DPKG dpkg)
if(JFLAT_DPKG)
  set(CPACK_GENERATOR "DEB;TGZ")
else()
  set(CPACK_GENERATOR TGZ)
endif()

# Debian: three packages.
#   jflat          /usr/bin/jflat, /usr/bin/junflat and their pages
#                  (/usr/share/man/man1/NAME.1.gz); the programs carry the
#                  library's code in themselves.
#   libjflat1      /usr/lib/TRIPLE/libjflat.so.1 and the file it links to,
#                  with the shlibs and symbols files that make the packages
#                  of programs built with it depend on it.
#   libjflat-dev   /usr/include/jflat/, and under /usr/lib/TRIPLE/
#                  libjflat.a, the link libjflat.so, the CMake package and
#                  jflat.pc; the library's pages in man3/.
# Each with /usr/share/doc/PACKAGE/copyright and changelog.Debian.gz, which
# cmake/deb/finish_package.cmake adds from the files made here.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME jflat)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libjflat${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libjflat-dev)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${JFLAT_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_RELEASE ${JFLAT_PACKAGE_RELEASE})
set(JFLAT_DEB_VERSION ${PROJECT_VERSION}-${JFLAT_PACKAGE_RELEASE})
# The changelog's one entry is dated when the build is configured, or at
# SOURCE_DATE_EPOCH when that is set (for reproducible packages).
string(TIMESTAMP JFLAT_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog.in ${PROJECT_BINARY_DIR}/deb/changelog.Debian @ONLY)
# The copyright file in Debian's machine-readable format, from LICENSE: its
# first line names the holders, the rest is the licence, each line indented
# by one space and each empty one a lone dot.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _jflat_license)
if(NOT _jflat_license MATCHES "^Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE does not start with a line \"Copyright (c) YEAR HOLDERS\" and an empty one")
endif()
set(JFLAT_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" _jflat_license "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " JFLAT_LICENSE_TEXT " ${_jflat_license}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/copyright.in ${PROJECT_BINARY_DIR}/deb/copyright @ONLY)
set(CPACK_JFLAT_DEB_CHANGELOG ${PROJECT_BINARY_DIR}/deb/changelog.Debian)
set(CPACK_JFLAT_DEB_COPYRIGHT ${PROJECT_BINARY_DIR}/deb/copyright)
set(CPACK_JFLAT_STRIP "${CMAKE_STRIP}")
set(CPACK_JFLAT_RANLIB "${CMAKE_RANLIB}")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/finish_package.cmake)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${JFLAT_DEB_VERSION})")
# The shared library's package: the shlibs and symbols files (programs
# built with this version need it or a later one of the same SONAME; the
# symbols file, made from the library's exports by cmake/deb/symbols.cmake,
# says the same name by name), and the trigger that has ldconfig run once
# when it is installed or removed. These are written here, and CPack is
# kept from writing shlibs and maintainer scripts that call ldconfig
# itself, which Debian no longer does. The library links the C library
# alone (.ci/check-install fails otherwise), whose version
# is read off its headers.
if(TARGET jflat_shared)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS OFF)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -x c++ -E -dM -include features.h /dev/null
                  OUTPUT_VARIABLE _jflat_macros ERROR_QUIET)
  if(_jflat_macros MATCHES "#define __GLIBC__ ([0-9]+)" )
    set(_jflat_glibc ${CMAKE_MATCH_1})
    if(_jflat_macros MATCHES "#define __GLIBC_MINOR__ ([0-9]+)")
      set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6 (>= ${_jflat_glibc}.${CMAKE_MATCH_1})")
    endif()
  else()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libc6")
  endif()
  set(_jflat_deb_control ${PROJECT_BINARY_DIR}/deb/control)
  file(WRITE ${_jflat_deb_control}/triggers "activate-noawait ldconfig\n")
  file(WRITE ${_jflat_deb_control}/shlibs
       "libjflat ${PROJECT_VERSION_MAJOR} ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
  add_custom_command(TARGET jflat_shared POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:jflat_shared>
            -DSONAME=$<TARGET_SONAME_FILE_NAME:jflat_shared> -DPACKAGE=${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
            -DVERSION=${PROJECT_VERSION} -DDEV_PACKAGE=${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}
            -DOUTPUT=${_jflat_deb_control}/symbols -P ${PROJECT_SOURCE_DIR}/cmake/deb/symbols.cmake
    VERBATIM)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
      ${_jflat_deb_control}/shlibs ${_jflat_deb_control}/symbols ${_jflat_deb_control}/triggers)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
find_program(JFLAT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(JFLAT_DPKG_SHLIBDEPS)
  # The dependencies of the binary as built, with their versions.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # What a g++-built C++ program links.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()
# A cross build's architecture and dependencies.
include(${CMAKE_CURRENT_LIST_DIR}/package_arch.cmake)

# "cpack --config CPackSourceConfig.cmake": the sources without build trees.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "jflat-${PROJECT_VERSION}")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/fuzz/corpus-run/" "\\.profraw$")

set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
