# The playground page: web/ of the source tree with the two programs beside
# it, in web/ of the build tree, ready for any static file server (or to be
# opened from the file system): jflat.wasm and junflat.wasm, which the page
# fetches, the same code in programs.js (cmake/web_programs.cmake), which it
# loads only where it may fetch nothing (from the file system), and the
# programs' manual pages, which manual.html shows.
# Made by every build of the WebAssembly programs; the source tree holds no
# built file.

file(GLOB _jflat_web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html ${PROJECT_SOURCE_DIR}/web/*.js
     ${PROJECT_SOURCE_DIR}/web/*.css)
set(_jflat_web_dir ${CMAKE_BINARY_DIR}/web)
add_custom_command(
  OUTPUT ${_jflat_web_dir}/programs.js
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_jflat_web_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${_jflat_web_files} $<TARGET_FILE:jflat> $<TARGET_FILE:junflat>
          ${PROJECT_BINARY_DIR}/doc/jflat.1 ${PROJECT_BINARY_DIR}/doc/junflat.1 ${_jflat_web_dir}
  COMMAND ${CMAKE_COMMAND} -DJFLAT=$<TARGET_FILE:jflat> -DJUNFLAT=$<TARGET_FILE:junflat>
          -DOUTPUT=${_jflat_web_dir}/programs.js -P ${PROJECT_SOURCE_DIR}/cmake/web_programs.cmake
  DEPENDS ${_jflat_web_files} ${PROJECT_SOURCE_DIR}/cmake/web_programs.cmake jflat junflat
          ${PROJECT_BINARY_DIR}/doc/jflat.1 ${PROJECT_BINARY_DIR}/doc/junflat.1
  COMMENT "Putting the playground page and the programs in ${_jflat_web_dir}"
  VERBATIM)
add_custom_target(web ALL DEPENDS ${_jflat_web_dir}/programs.js)

# jflat-emulated and junflat-emulated in the build tree, which run the
# programs through Node.js (the toolchain's emulator) with the arguments
# they are given, for bench/run (JFLAT=... JUNFLAT=...) and by hand.
jflat_check_emulator()
