#!/usr/bin/env bash
# Builds everything (the install needs the compressed manual pages too),
# installs the client into build/stage, and benchmarks the installed
# binary.  Extra arguments go to the benchmark (--rounds N, --short, and
# the others that docs/benchmark.md lists).  The figures go to standard
# output, progress and warnings to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "bench/run.sh: building, and installing the client into build/stage" >&2
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
cmake --install build --prefix build/stage >/dev/null
exec build/bench/client/bench --client build/stage/bin/client "$@"
