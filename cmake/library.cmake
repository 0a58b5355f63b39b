# Installation of the library (included by install.cmake): libjflat.a, its
# headers under include/jflat/, the man page libjflat.3, a CMake package
# (find_package(jflat) gives the imported target jflat::jflat; config and
# version files in LIBDIR/cmake/jflat/) and a pkg-config file
# (LIBDIR/pkgconfig/jflat.pc). Both of the last two find the installed
# files relative to where they lie, so that an installed tree can be
# moved, or unpacked from the TGZ anywhere, and still work.

include(CMakePackageConfigHelpers)

# Exported as jflat::jflat, the name the ALIAS has inside this build; a
# program that links it compiles the headers as C++17 at least.
set_target_properties(jflat_library PROPERTIES EXPORT_NAME jflat)
target_compile_features(jflat_library INTERFACE cxx_std_17)
install(TARGETS jflat_library EXPORT jflat_targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/jflat DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/doc/libjflat.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

set(_jflat_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/jflat)
install(EXPORT jflat_targets NAMESPACE jflat:: DESTINATION ${_jflat_package_dir} FILE jflatTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/library/jflatConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/library/jflatConfig.cmake
                              INSTALL_DESTINATION ${_jflat_package_dir})
# One major version keeps the interface; a 32-bit and a 64-bit build never
# stand in for each other.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/library/jflatConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/library/jflatConfig.cmake ${PROJECT_BINARY_DIR}/library/jflatConfigVersion.cmake
        DESTINATION ${_jflat_package_dir})

# The way from LIBDIR/pkgconfig up to the prefix: ../.. for lib/, one
# more for a multiarch lib/TRIPLE/.
file(RELATIVE_PATH JFLAT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" JFLAT_PC_TO_PREFIX "${JFLAT_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library/jflat.pc.in ${PROJECT_BINARY_DIR}/library/jflat.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/library/jflat.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
