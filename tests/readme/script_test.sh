#!/usr/bin/env bash
# README.md's script, taken from between its markers as it stands there, run
# twice in a row in a folder whose stale `messages` names a live process of
# this test's: each run must print what README says it prints, and nothing
# on standard error, exit 0, leave no temporary file and no receiver
# running, and signal neither that process nor any other.
#   usage: script_test.sh README RECEIVER CLIENT
set -euo pipefail
readme=$1
receiver=$(realpath "$2")
client=$(realpath "$3")
scratch=$(mktemp -d)
decoy=

fail() { echo "script_test: $*" >&2; exit 1; }

# The receivers the script started, by the process IDs they noted, that
# still run the receiver's program.
running_receivers() {
	local pid
	[ -e "$scratch/receivers" ] || return 0
	while read -r pid; do
		[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$receiver" ] && echo "$pid"
	done <"$scratch/receivers"
	return 0
}

clean_up() {
	local pid
	for pid in $(running_receivers); do
		kill "$pid" 2>/dev/null || true
	done
	if [ -n "$decoy" ]; then
		kill -CONT "$decoy" 2>/dev/null || true
		kill "$decoy" 2>/dev/null || true
		wait "$decoy" 2>/dev/null || true
	fi
	rm -rf "$scratch"
}
trap clean_up EXIT

# The lines between the markers, less the code fence around them.
extract_script() {
	awk '$0 == "<!-- script: end -->" { inside = 0 }
	     inside && !/^```/ { print }
	     index($0, "<!-- script: begin") == 1 { inside = 1 }' "$readme"
}

# The script calls `receiver` and `client` by name, as installed.  Every
# receiver notes its process ID before it becomes the real one.
install_programs() {
	mkdir "$scratch/bin"
	ln -s "$client" "$scratch/bin/client"
	printf '#!/bin/sh\necho $$ >>"%s"\nexec "%s" "$@"\n' "$scratch/receivers" "$receiver" \
		>"$scratch/bin/receiver"
	chmod +x "$scratch/bin/receiver"
}

# The decoy's state letter from /proc (R, S, T, Z, ...), empty once reaped.
decoy_state() {
	local state
	state=$(cut -d ' ' -f 3 "/proc/$decoy/stat" 2>/dev/null) || true
	echo "$state"
}

# run_script RUN: one run in the folder work/, where a stale messages names
# the decoy, with its temporary files in tmp/.  A run that hangs is ended,
# with whatever it started, by timeout.
run_script() {
	printf '%s\n' "$decoy" >"$scratch/work/messages"
	: >"$scratch/receivers"
	local status=0
	(cd "$scratch/work" &&
		PATH="$scratch/bin:$PATH" TMPDIR="$scratch/tmp" timeout 30 bash "$scratch/script.bash") \
		>"$scratch/out" 2>"$scratch/err" || status=$?
	check_run "$1" "$status"
}

# What README says the script prints: a line for the first message, and two
# for the second, which holds a newline, each from its own client.
check_output() {
	local out pattern
	out=$(cat "$scratch/out")
	pattern="^from ([0-9]+): hello"$'\n'"from ([0-9]+): two"$'\n'"lines$"
	[[ $out =~ $pattern ]] || fail "run $1 printed:"$'\n'"$out"
	[ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ] || fail "run $1: one sender for both messages"
}

check_run() {
	local state left
	state=$(decoy_state)
	case $state in
	[RSD]) ;;
	*) fail "run $1 signalled the process that the stale messages named (state '$state')" ;;
	esac
	left=$(running_receivers)
	[ -z "$left" ] || fail "run $1 left the receiver $left running"
	[ -s "$scratch/receivers" ] || fail "run $1 started no receiver"
	[ -z "$(ls -A "$scratch/tmp")" ] || fail "run $1 left $(ls "$scratch/tmp")"
	[ ! -s "$scratch/err" ] || fail "run $1 said: $(cat "$scratch/err")"
	[ "$2" -eq 0 ] || fail "run $1 exited with status $2"
	check_output "$1"
}

extract_script >"$scratch/script.bash"
[ -s "$scratch/script.bash" ] || fail "no script between the markers in $readme"
install_programs
mkdir "$scratch/work" "$scratch/tmp"
sleep 120 &
decoy=$!
for run in 1 2; do
	run_script "$run"
done
