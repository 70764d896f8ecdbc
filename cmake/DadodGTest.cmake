# GoogleTest built from its sources with this build's compiler and flags,
# where DADOD_GTEST_SOURCE_DIR names them (Debian's googletest package puts
# them in /usr/src/googletest): a 32-bit or cross build cannot link the
# host's libgtest.  find_package(GTest) then finds these targets.
set(DADOD_GTEST_SOURCE_DIR "" CACHE PATH "GoogleTest's sources, to build it with the project")
if(DADOD_GTEST_SOURCE_DIR)
  include(FetchContent)
  set(BUILD_GMOCK OFF CACHE BOOL "")
  set(INSTALL_GTEST OFF CACHE BOOL "")
  FetchContent_Declare(GTest SOURCE_DIR ${DADOD_GTEST_SOURCE_DIR} SYSTEM OVERRIDE_FIND_PACKAGE)
  FetchContent_MakeAvailable(GTest)
endif()
