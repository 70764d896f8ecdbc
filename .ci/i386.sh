#!/usr/bin/env bash
# The 32-bit x86 build, and the whole test suite run on it natively: g++
# -m32 with the i386 libraries, GoogleTest built from its sources with the
# same flags.  It also makes the pidfd calls as system calls, as glibc
# before 2.36 and musl make them, so that this way is built and tested too.
# The memcheck test skips here: 32-bit valgrind needs the symbols of the
# i386 dynamic linker, which Debian's libc6-i386 comes without.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset i386 -DDADOD_PIDFD_SYSCALLS=ON
cmake --build --preset i386
ctest --preset i386
