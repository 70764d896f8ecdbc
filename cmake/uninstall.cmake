# Undoes `cmake --install`: removes every file MANIFEST lists, then the
# folder it lists last, ended by a slash (the one the project owns, such as
# share/doc/dadod), once it is empty.  A folder the project shares with
# others, such as bin or share/doc, stays, even empty: other software may
# have made it or may want it.
#   usage: cmake -DMANIFEST=FILE -P uninstall.cmake
# The environment variable DADOD_UNINSTALL_MANIFEST, where set, names the
# list instead.  It names each file by its whole path where it was
# installed, DESTDIR included and symbolic links resolved: this undoes an
# install to any prefix and DESTDIR without being told which, and removes
# nothing through a folder that has become a symbolic link since, which may
# lead anywhere.  One path a line: paths are never held in CMake lists here,
# which a semicolon in one would split.
cmake_minimum_required(VERSION 3.25)

# take_line(TEXT_VAR LINE_VAR): moves the first line of TEXT_VAR, without
# its newline, into LINE_VAR.
macro(take_line text_var line_var)
  string(FIND "${${text_var}}" "\n" end)
  if(end LESS 0)
    set(${line_var} "${${text_var}}")
    set(${text_var} "")
  else()
    string(SUBSTRING "${${text_var}}" 0 ${end} ${line_var})
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${${text_var}}" ${end} -1 ${text_var})
  endif()
endmacro()

# lies_where_installed(OUT_VAR PATH): whether PATH's folder still resolves
# to itself, as it did when the install listed it: no folder on its way has
# become a symbolic link.
function(lies_where_installed out_var path)
  cmake_path(GET path PARENT_PATH folder)
  file(REAL_PATH "${folder}" real)
  if(real STREQUAL folder)
    set(${out_var} TRUE PARENT_SCOPE)
  else()
    set(${out_var} FALSE PARENT_SCOPE)
  endif()
endfunction()

# remove_file(PATH): removes PATH, says it is already gone, or keeps it
# where it no longer lies where it was installed and counts it in `kept`.
function(remove_file path)
  lies_where_installed(in_place "${path}")
  if(NOT in_place)
    message(STATUS "Keeping: ${path} (a folder on its way is now a symbolic link)")
    math(EXPR kept "${kept} + 1")
    set(kept ${kept} PARENT_SCOPE)
  elseif(IS_SYMLINK "${path}" OR EXISTS "${path}")
    message(STATUS "Removing: ${path}")
    file(REMOVE "${path}")
  else()
    message(STATUS "Already gone: ${path}")
  endif()
endfunction()

# remove_empty_folder(FOLDER): removes FOLDER if it is an empty folder where
# it was installed; rmdir refuses any other, whatever was put there in the
# meantime, and a symbolic link stays, wherever it leads.
function(remove_empty_folder folder)
  lies_where_installed(in_place "${folder}")
  if(IS_SYMLINK "${folder}" OR NOT in_place)
    message(STATUS "Keeping: ${folder}/ (a symbolic link, or reached through one)")
  elseif(IS_DIRECTORY "${folder}")
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_VARIABLE reason
      ERROR_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      message(STATUS "Removing: ${folder}/")
    else()
      message(STATUS "Keeping: ${folder}/ (${reason})")
    endif()
  endif()
endfunction()

if(DEFINED ENV{DADOD_UNINSTALL_MANIFEST})
  set(MANIFEST "$ENV{DADOD_UNINSTALL_MANIFEST}")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing has been installed from this build")
endif()
file(READ "${MANIFEST}" lines)
set(kept 0)
while(NOT lines STREQUAL "")
  take_line(lines path)
  if(path MATCHES "/$")
    string(REGEX REPLACE "/$" "" path "${path}")
    remove_empty_folder("${path}")
  elseif(NOT path STREQUAL "")
    remove_file("${path}")
  endif()
endwhile()
if(kept GREATER 0)
  message(FATAL_ERROR "Kept ${kept} of the files installed: their folder is now reached through a "
    "symbolic link, and what it leads to is not the install's to remove")
endif()
