#!/usr/bin/env bash
# README.md's script, taken from between its markers as it stands there, run
# twice in a row in a folder whose stale `messages` names a live process of
# this test's, then under `bash -e` and under `bash -euo pipefail`, as many
# scripts run; and receiver(1)'s script example, taken from between its
# markers in man/receiver.1 beside README, the same ways.  Each run must
# print what its page says it prints, and nothing on standard error, exit 0,
# leave no temporary file and no receiver running, and signal neither that
# process nor any other.
#   usage: script_test.sh README RECEIVER CLIENT
set -euo pipefail
readme=$1
manual=$(dirname "$readme")/man/receiver.1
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

# The lines between README's markers, less the code fence around them.
extract_script() {
	awk '$0 == "<!-- script: end -->" { inside = 0 }
	     inside && !/^```/ { print }
	     index($0, "<!-- script: begin") == 1 { inside = 1 }' "$readme"
}

# The lines between the manual page's markers, less the requests around
# them, with the few escapes an example needs turned back into what they
# print: \- a minus, \(aq a quote, \e a backslash, \& nothing.
extract_example() {
	awk '$0 == ".\\\" script: end" { inside = 0 }
	     inside && !/^\.(EX|EE|RS|RE)$/ { print }
	     index($0, ".\\\" script: begin") == 1 { inside = 1 }' "$manual" |
		sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g' -e 's/\\&//g'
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

# run_script SCRIPT RUN [BASH_OPTION...]: one run of SCRIPT in the folder
# work/, where a stale messages names the decoy, with its temporary files in
# tmp/.  A run that hangs is ended, with whatever it started, by timeout.
run_script() {
	local script=$1 run=$2
	shift 2
	printf '%s\n' "$decoy" >"$scratch/work/messages"
	: >"$scratch/receivers"
	local status=0
	(cd "$scratch/work" &&
		PATH="$scratch/bin:$PATH" TMPDIR="$scratch/tmp" timeout 30 bash "$@" "$scratch/$script") \
		>"$scratch/out" 2>"$scratch/err" || status=$?
	check_run "$run" "$status"
	check_output_of_"${script%.bash}" "$run"
}

# What README says its script prints: a line for the first message, and two
# for the second, which holds a newline, each from its own client.
check_output_of_script() {
	local out pattern
	out=$(cat "$scratch/out")
	pattern="^from ([0-9]+): hello"$'\n'"from ([0-9]+): two"$'\n'"lines$"
	[[ $out =~ $pattern ]] || fail "run $1 printed:"$'\n'"$out"
	[ "${BASH_REMATCH[1]}" != "${BASH_REMATCH[2]}" ] || fail "run $1: one sender for both messages"
}

# What receiver(1) says its example prints: the message and its sender.
check_output_of_example() {
	local out
	out=$(cat "$scratch/out")
	[[ $out =~ ^[0-9]+\ sent:\ hello$ ]] || fail "run $1 printed:"$'\n'"$out"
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
}

extract_script >"$scratch/script.bash"
[ -s "$scratch/script.bash" ] || fail "no script between the markers in $readme"
extract_example >"$scratch/example.bash"
[ -s "$scratch/example.bash" ] || fail "no script between the markers in $manual"
install_programs
mkdir "$scratch/work" "$scratch/tmp"
sleep 120 &
decoy=$!
for script in script.bash example.bash; do
	run_script "$script" "1 of $script"
	run_script "$script" "2 of $script"
	run_script "$script" "of $script under bash -e" -e
	run_script "$script" "of $script under bash -euo pipefail" -euo pipefail
done
