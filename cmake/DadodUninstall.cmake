# dadod_uninstall_target(FOLDER...): an `uninstall` target that removes what
# the last `cmake --install` from this build put in place, then each FOLDER
# (an install destination the project alone installs into, such as
# CMAKE_INSTALL_DOCDIR) once it is empty.  Called after every other install
# rule, as it adds the last one: the one that keeps the list of files to
# remove.
function(dadod_uninstall_target)
  set(record ${PROJECT_BINARY_DIR}/uninstall_manifest.txt)
  dadod_record_install(${record})
  list(JOIN ARGN "$<SEMICOLON>" owned)
  add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${record} -DOWNED=${owned}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/uninstall.cmake
    COMMENT "Removing what was installed from ${PROJECT_BINARY_DIR}"
    VERBATIM)
endfunction()

# dadod_record_install(FILE): an install rule that writes to FILE every file
# installed before it, as it now lies, DESTDIR included.  cpack installs from
# the build too, into a folder of its own, and replaces install_manifest.txt
# as it does: this list is written only by installs that run the install
# script (cmake --install, the install target), where cpack runs it within.
function(dadod_record_install file)
  set(code [=[
if(CMAKE_SCRIPT_MODE_FILE)
  # A relative DESTDIR is relative to where the install ran, which the
  # uninstall need not run from.
  set(installed "")
  foreach(path IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    get_filename_component(path "$ENV{DESTDIR}${path}" ABSOLUTE)
    list(APPEND installed "${path}")
  endforeach()
  list(JOIN installed "\n" lines)
  file(WRITE "@file@" "${lines}\n")
endif()
]=])
  string(CONFIGURE "${code}" code @ONLY)
  install(CODE "${code}")
endfunction()
