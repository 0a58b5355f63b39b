# The playground page: web/ of the source tree with the two programs beside
# it, in web/ of the build tree, ready for any static file server (or to be
# opened from the file system). Made by every build of the WebAssembly
# programs; the source tree holds no built file.

file(GLOB _jflat_web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html ${PROJECT_SOURCE_DIR}/web/*.js
     ${PROJECT_SOURCE_DIR}/web/*.css)
set(_jflat_web_dir ${CMAKE_BINARY_DIR}/web)
add_custom_command(
  OUTPUT ${_jflat_web_dir}/stamp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_jflat_web_dir}
  COMMAND ${CMAKE_COMMAND} -E copy ${_jflat_web_files} $<TARGET_FILE:jflat> $<TARGET_FILE:junflat> ${_jflat_web_dir}
  COMMAND ${CMAKE_COMMAND} -E touch ${_jflat_web_dir}/stamp
  DEPENDS ${_jflat_web_files} jflat junflat
  COMMENT "Putting the playground page and the programs in ${_jflat_web_dir}"
  VERBATIM)
add_custom_target(web ALL DEPENDS ${_jflat_web_dir}/stamp)
