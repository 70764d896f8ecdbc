# dadod_debian_architecture(OUT_VAR): the Debian architecture (amd64, i386,
# arm64, armhf, ...) of the code the C++ compiler makes with this build's
# flags, from the multiarch triplet it names (i386-linux-gnu for g++ -m32,
# aarch64-linux-gnu for a cross compiler), which dpkg-architecture turns
# into the architecture's name.  OUT_VAR is left unset where either tool
# cannot say; CPack then asks dpkg for the building machine's.
function(dadod_debian_architecture out_var)
  find_program(DADOD_DPKG_ARCHITECTURE dpkg-architecture)
  if(NOT DADOD_DPKG_ARCHITECTURE)
    return()
  endif()
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS}")
  if(CMAKE_CXX_COMPILER_TARGET)
    list(APPEND flags --target=${CMAKE_CXX_COMPILER_TARGET})
  endif()
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${flags} -print-multiarch
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR triplet STREQUAL "")
    return()
  endif()
  execute_process(COMMAND ${DADOD_DPKG_ARCHITECTURE} -t ${triplet} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND NOT architecture STREQUAL "")
    message(STATUS "Debian package architecture: ${architecture} (${triplet})")
    set(${out_var} ${architecture} PARENT_SCOPE)
  endif()
endfunction()
