# 32-bit x86 with the machine's own g++ or clang++ and its i386 libraries:
# on Debian amd64, g++-multilib, or lib32stdc++-12-dev and libc6-dev-i386
# (the cross compilers conflict with g++-multilib, not with those).
#   cmake --preset i386, or -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
# g++-multilib brings the link /usr/include/asm to the kernel's x86 headers,
# which serve both widths; without it -m32 finds them nowhere.
if(NOT EXISTS /usr/include/asm AND EXISTS /usr/include/x86_64-linux-gnu/asm)
  string(APPEND CMAKE_C_FLAGS_INIT " -idirafter /usr/include/x86_64-linux-gnu")
  string(APPEND CMAKE_CXX_FLAGS_INIT " -idirafter /usr/include/x86_64-linux-gnu")
endif()
