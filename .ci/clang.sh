#!/usr/bin/env bash
# The build with clang, warnings as errors, and its tests; its DWARF 4
# debugging information is what the memcheck test needs valgrind to read.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset clang
