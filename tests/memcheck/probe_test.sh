#!/usr/bin/env bash
# The memcheck test skips, with status 77, wherever valgrind cannot run the
# client, whatever valgrind says: each case puts a valgrind of its own first
# on PATH, that fails as valgrind does on a platform it cannot run.
#   usage: probe_test.sh CLIENT RECEIVER
set -euo pipefail
client=$1
receiver=$2
memcheck=$(dirname "$0")/memcheck.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Each case: a name, then the stand-in's body.
cases=(
	"fatal_at_startup" 'echo "valgrind:  Fatal error at startup: a function redirection" >&2; exit 1'
	"other_words" 'echo "valgrind: the '"'"'impossible'"'"' happened: unhandled instruction" >&2; exit 1'
	"killed" 'kill -ILL $$'
	"runs_nothing" 'exit 0'
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
	name=${cases[i]}
	mkdir -p "$scratch/$name"
	printf '#!/bin/sh\n%s\n' "${cases[i + 1]}" >"$scratch/$name/valgrind"
	chmod +x "$scratch/$name/valgrind"
	status=0
	PATH=$scratch/$name:$PATH timeout 60 bash "$memcheck" "$client" "$receiver" >"$scratch/$name.log" 2>&1 ||
		status=$?
	if [ "$status" -ne 77 ]; then
		echo "probe_test: $name: memcheck.sh exited $status, not 77 (skipped):" >&2
		cat "$scratch/$name.log" >&2
		exit 1
	fi
done
echo "probe_test: memcheck.sh skipped in each of $((${#cases[@]} / 2)) cases"
