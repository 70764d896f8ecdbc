# dadod_uninstall_target(FOLDER): an `uninstall` target that removes what
# the last `cmake --install` from this build put in place, then FOLDER (an
# install destination the project alone installs into, such as
# CMAKE_INSTALL_DOCDIR) once it is empty.  Called after every other install
# rule, as it adds the last one: the one that keeps the list of files to
# remove.
#
# The list is the build's uninstall_manifest.txt, or the file that the
# environment variable DADOD_UNINSTALL_MANIFEST names, for the install and
# the uninstall alike: an install that must leave the build's own list as it
# is, such as the install test's, keeps one of its own.
function(dadod_uninstall_target folder)
  set(record ${PROJECT_BINARY_DIR}/uninstall_manifest.txt)
  dadod_record_install(${record} ${folder})
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${record} -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what was installed from ${PROJECT_BINARY_DIR}"
    VERBATIM)
endfunction()

# dadod_record_install(FILE FOLDER): an install rule that writes to FILE
# every file installed before it, then FOLDER, ended by a slash.
# Each is written as it now lies, DESTDIR included, with every symbolic link
# on its way resolved: the uninstall removes a file only where its folder
# is still the one the install wrote into.  One path a line, as a path may
# hold a semicolon, which would split a CMake list.  cpack installs from the
# build too, into a folder of its own, and replaces install_manifest.txt as
# it does: this list is written only by installs that run the install script
# (cmake --install, the install target), where cpack runs it within.
function(dadod_record_install file owned)
  set(code [=[
if(CMAKE_SCRIPT_MODE_FILE)
  set(record "$ENV{DADOD_UNINSTALL_MANIFEST}")
  if(record STREQUAL "")
    set(record "@file@")
  endif()
  string(FIND "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}" "\n" newline)
  if(newline GREATER_EQUAL 0)
    message(FATAL_ERROR "The install's path holds a newline: ${record}, one path a line, cannot list it")
  endif()
  set(folder [[@owned@]])
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  # A relative DESTDIR is relative to where the install ran, which the
  # uninstall need not run from.
  set(lines "")
  foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    file(REAL_PATH "$ENV{DESTDIR}${path}" path)
    string(APPEND lines "${path}\n")
  endforeach()
  file(REAL_PATH "$ENV{DESTDIR}${folder}" folder)
  string(APPEND lines "${folder}/\n")
  file(WRITE "${record}" "${lines}")
endif()
]=])
  string(CONFIGURE "${code}" code @ONLY)
  install(CODE "${code}")
endfunction()
