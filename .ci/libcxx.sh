#!/usr/bin/env bash
# The build with clang and LLVM's libc++ (GoogleTest built from its sources
# with it, as the host's libgtest is built for libstdc++), warnings as
# errors, and its tests: the C++ library must not be the one each piece of
# the tests was written against.  Where clang cannot link a program with
# libc++ (no libc++-dev for it), it says so and builds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! echo 'int main() {}' | clang++ -stdlib=libc++ -x c++ - -o /dev/null 2>/dev/null; then
	echo "libcxx: skipped: clang++ cannot link with libc++ here (apt-get install libc++-14-dev libc++abi-14-dev)"
	exit 0
fi
cmake --workflow --preset libcxx
