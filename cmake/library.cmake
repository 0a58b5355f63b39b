# Installation of the library (included by install.cmake): libjflat.a and
# libjflat.so.1 (with the link libjflat.so to build against it), its
# headers under include/jflat/, the man pages libjflat.3 and one of section
# 3 for each function of the C interface, a CMake package
# (find_package(jflat) gives the imported targets jflat::jflat, the static
# library, and jflat::jflat_shared; config and version files in
# LIBDIR/cmake/jflat/) and a pkg-config file (LIBDIR/pkgconfig/jflat.pc).
# The files are in three components, as the packages hold them: runtime
# (the shared library), development (everything else of the library) and
# programs (install.cmake). Both of the last two find the installed
# files relative to where they lie, so that an installed tree can be
# moved, or unpacked from the TGZ anywhere, and still work.

include(CMakePackageConfigHelpers)

# Exported as jflat::jflat, the name the ALIAS has inside this build; a
# program that links it compiles the headers as C++17 at least.
set_target_properties(jflat_library PROPERTIES EXPORT_NAME jflat)
target_compile_features(jflat_library INTERFACE cxx_std_17)
install(TARGETS jflat_library EXPORT jflat_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET jflat_shared)
  # jflat::jflat_shared: the same headers, any language standard.
  set_target_properties(jflat_shared PROPERTIES EXPORT_NAME jflat_shared)
  install(TARGETS jflat_shared EXPORT jflat_targets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
          INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/jflat DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/doc/libjflat.3 ${JFLAT_FUNCTION_PAGES}
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)

set(_jflat_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/jflat)
install(EXPORT jflat_targets NAMESPACE jflat:: DESTINATION ${_jflat_package_dir} FILE jflatTargets.cmake
        COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/library/jflatConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/library/jflatConfig.cmake
                              INSTALL_DESTINATION ${_jflat_package_dir})
# One major version keeps the interface; a 32-bit and a 64-bit build never
# stand in for each other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/jflatConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library/jflatConfig.cmake ${PROJECT_BINARY_DIR}/library/jflatConfigVersion.cmake
        DESTINATION ${_jflat_package_dir} COMPONENT development)

# The way from LIBDIR/pkgconfig up to the prefix: ../.. for lib/, one
# more for a multiarch lib/TRIPLE/.
file(RELATIVE_PATH JFLAT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" JFLAT_PC_TO_PREFIX "${JFLAT_PC_TO_PREFIX}")
# A static library's own dependencies are linked by the program
# (pkg-config --static): the threads, where the library uses them. The
# shared library names its own.
# CMake finds the threads in the C library of this system (glibc 2.34 and
# later), and names no flag; the static library linked on an older
# system, or with another C library, needs -pthread, which every
# compiler for POSIX systems takes.
set(JFLAT_PC_THREADS "")
if(Threads_FOUND AND CMAKE_USE_PTHREADS_INIT)
  set(JFLAT_PC_THREADS -pthread)
endif()
# Without the shared library, -ljflat is always the static one.
set(JFLAT_PC_LIBS "")
if(NOT TARGET jflat_shared AND JFLAT_PC_THREADS)
  set(JFLAT_PC_LIBS " ${JFLAT_PC_THREADS}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/library/jflat.pc.in ${PROJECT_BINARY_DIR}/library/jflat.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/library/jflat.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
