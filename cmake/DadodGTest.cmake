# GoogleTest for the tests, which alone need it: the programs, the demo and
# the benchmarks build without it.  Built from its sources with this build's
# compiler and flags where DADOD_GTEST_SOURCE_DIR names them (Debian's
# googletest package puts them in /usr/src/googletest): a 32-bit, cross or
# libc++ build cannot link the host's libgtest.  find_package(GTest) then
# finds these targets.  Where none is found, the tests are not built, and
# the test command runs one test only, which fails and says what to install.
set(DADOD_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest's sources, to build it with the project")
if(DADOD_GTEST_SOURCE_DIR)
  include(FetchContent)
  set(BUILD_GMOCK OFF CACHE BOOL "")
  set(INSTALL_GTEST OFF CACHE BOOL "")
  FetchContent_Declare(GTest SOURCE_DIR ${DADOD_GTEST_SOURCE_DIR} SYSTEM OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
endif()

find_package(GTest)
if(NOT GTest_FOUND)
  set(needed "The tests need GoogleTest, which this build did not find. Install it \
(on Debian: apt-get install libgtest-dev) and configure again, or configure with \
-DDADOD_GTEST_SOURCE_DIR=/usr/src/googletest (Debian's googletest package) to build \
it with the tests. The programs, the demo and the benchmarks build without it.")
  message(STATUS "GoogleTest not found: the programs build, the tests do not")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/googletest_needed.cmake
    CONTENT "message(FATAL_ERROR [=[${needed}]=])\n")
  add_test(NAME googletest_needed COMMAND ${CMAKE_COMMAND} -P ${PROJECT_BINARY_DIR}/googletest_needed.cmake)
endif()
