# Undoes `cmake --install`: removes every file MANIFEST lists, then the
# folders the project owns (OWNED: paths as the install rules give them, such
# as share/doc/dadod), and any folder inside one, each only once it is empty.
# A folder the project shares with others, such as bin or share/doc, stays,
# even empty: other software may have made it or may want it.
#   usage: cmake -DMANIFEST=FILE -DOWNED=FOLDER[;FOLDER...] -P uninstall.cmake
# MANIFEST lists the files where they were installed, DESTDIR included: this
# undoes an install to any prefix and DESTDIR without being told which.
cmake_minimum_required(VERSION 3.25)

# remove_files(FILE...): removes each FILE, or says it is already gone.
function(remove_files)
  foreach(path IN LISTS ARGN)
    if(IS_SYMLINK "${path}" OR EXISTS "${path}")
      message(STATUS "Removing: ${path}")
      file(REMOVE "${path}")
    else()
      message(STATUS "Already gone: ${path}")
    endif()
  endforeach()
endfunction()

# is_owned(OUT_VAR FOLDER): whether FOLDER's path ends in one of OWNED.
function(is_owned out_var folder)
  set(${out_var} FALSE PARENT_SCOPE)
  foreach(owned IN LISTS OWNED)
    string(REGEX REPLACE "^/+" "" owned "${owned}")
    string(LENGTH "/${owned}" tail_length)
    string(LENGTH "${folder}" length)
    if(length GREATER_EQUAL tail_length)
      math(EXPR start "${length} - ${tail_length}")
      string(SUBSTRING "${folder}" ${start} -1 tail)
      if(tail STREQUAL "/${owned}")
        set(${out_var} TRUE PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()

# owned_folders(OUT_VAR FILE...): the folders that hold a FILE and are owned
# or inside an owned one, each folder after every folder inside it.
function(owned_folders out_var)
  set(found)
  foreach(path IN LISTS ARGN)
    set(inner)
    get_filename_component(folder "${path}" DIRECTORY)
    while(NOT folder STREQUAL "/" AND NOT folder STREQUAL "")
      list(APPEND inner "${folder}")
      is_owned(owned "${folder}")
      if(owned)
        list(APPEND found ${inner})
        set(inner)
      endif()
      get_filename_component(folder "${folder}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES found)
  # A path sorts before every longer path it begins: reversed, the folders
  # inside come first.
  list(SORT found)
  list(REVERSE found)
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# remove_empty_folders(FOLDER...): removes each FOLDER that is empty; rmdir
# refuses any other, whatever was put there in the meantime.
function(remove_empty_folders)
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY "${folder}")
      continue()
    endif()
    execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_VARIABLE reason
      ERROR_STRIP_TRAILING_WHITESPACE)
    if(status EQUAL 0)
      message(STATUS "Removing: ${folder}/")
    else()
      message(STATUS "Keeping: ${folder}/ (${reason})")
    endif()
  endforeach()
endfunction()

if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing has been installed from this build")
endif()
file(STRINGS "${MANIFEST}" installed)
remove_files(${installed})
owned_folders(folders ${installed})
remove_empty_folders(${folders})
