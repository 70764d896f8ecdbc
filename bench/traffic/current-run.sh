#!/usr/bin/env bash
# One full run of build/bench/traffic/burst on 1, 2, 4 and 8 CPUs side by
# side, each on CPUs of its own (on-cpus, which needs root), then one
# unpinned, alone: the runs that docs/traffic.md shows and its figure
# draws.  Each run's standard output goes to OUTDIR/traffic-<N>cpus.txt
# (the unpinned one's N is the CPU count it may use), OUTDIR being
# docs/figures/data unless given.  Arguments after OUTDIR go to every
# burst run (--rounds 3, --rows ..., --plain OLD --against-all).
#
#   bench/traffic/current-run.sh [OUTDIR [ARG...]]
#
# on-cpus N CMD runs CMD in a cpuset of N CPUs; ON_CPUS names it where it
# is not on PATH.  ON_CPUS_FROM is the first CPU the pinned runs take (0
# unless set): they take 15 from there.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=$(realpath -m "${1:-docs/figures/data}")
[ $# -gt 0 ] && shift
on_cpus=${ON_CPUS:-on-cpus}
from=${ON_CPUS_FROM:-0}
burst=$PWD/build/bench/traffic/burst
mkdir -p "$out"
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null

pids=()
for n in 1 2 4 8; do
	ON_CPUS_FROM=$from "$on_cpus" "$n" "$burst" "$@" >"$out/traffic-${n}cpus.txt" &
	pids+=($!)
	from=$((from + n))
done
status=0
for pid in "${pids[@]}"; do
	wait "$pid" || status=1
done
"$burst" "$@" >"$out/traffic-$(nproc)cpus.txt" || status=1
echo "current-run.sh: the runs are in $out" >&2
exit $status
