# dadod_gzip(OUT_VAR FILE...): a build rule for each FILE that makes
# FILE.gz in the current binary folder with gzip -9n (no name, no time
# stamp, so the same source always gives the same bytes); OUT_VAR gets the
# list of .gz files, for a target to depend on and for install(FILES).
find_program(DADOD_GZIP gzip REQUIRED)

function(dadod_gzip out_var)
  set(gzipped)
  foreach(source IN LISTS ARGN)
    get_filename_component(name ${source} NAME)
    set(copy ${CMAKE_CURRENT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${copy}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
      COMMAND ${DADOD_GZIP} -9nf ${copy}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND gzipped ${copy}.gz)
  endforeach()
  set(${out_var} ${gzipped} PARENT_SCOPE)
endfunction()
