# arm64 from an amd64 machine with Debian's g++-aarch64-linux-gnu, its
# libraries under /usr/aarch64-linux-gnu.
#   cmake --preset arm64, or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With qemu-user the built programs run here too, one at a time: qemu does
# not follow a program's exec of another arm64 program, which most tests do.
find_program(DADOD_QEMU_AARCH64 qemu-aarch64)
if(DADOD_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DADOD_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
endif()
# The build lists no test by running it; ctest does, if it runs them.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
