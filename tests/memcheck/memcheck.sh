#!/usr/bin/env bash
# Runs the client under valgrind memcheck for a few transfers and refusals:
# every run must end as it would natively, with no memcheck error.
#   usage: memcheck.sh CLIENT RECEIVER
# Where valgrind cannot run the client through a refusal as it runs
# natively, whatever it says then (a 32-bit client on amd64 needs the
# symbols of the i386 dynamic linker, which Debian's libc6-i386 comes
# without; other architectures and emulators stop it in other words), or
# where there is no valgrind, it ends with status 77, which CTest reports as
# skipped.
set -euo pipefail
client=$1
receiver=$2
scratch=$(mktemp -d)
source "$(dirname "$0")/../../scripts/receiver.bash"
trap 'stop_receiver; rm -rf "$scratch"' EXIT

# skip WHY: ends the test as skipped, saying why.
skip() {
	echo "memcheck skipped: $1" >&2
	exit 77
}

# A client sent to a process ID that no process can have refuses it with
# status 2, natively; any other ending is valgrind's own.
command -v valgrind >/dev/null || skip "valgrind is not installed"
probe_status=0
timeout 120 valgrind --quiet --log-file="$scratch/probe.log" "$client" 2147483647 probe 2>/dev/null ||
	probe_status=$?
if [ "$probe_status" -ne 2 ]; then
	cat "$scratch/probe.log" >&2 || true
	skip "valgrind cannot run $client (status $probe_status where it runs natively to 2)"
fi

start_receiver "$receiver" "$scratch/shown"

# valgrind 3.19 does not know pidfd_open and says so, under the name it
# gives the platform (amd64-linux, x86-linux, arm64-linux, arm-linux, ...);
# the client then falls back to the bare pid, and that note is no memcheck
# error.
memcheck_errors() {
	grep -v -E -e 'unhandled [[:alnum:]_]+-linux syscall: 434$' -e 'You may be able to write your own handler' \
		-e 'README_MISSING_SYSCALL_OR_IOCTL' -e 'Nevertheless we consider this a bug' \
		-e 'valgrind.org/support/bug_reports.html' "$1" || true
}

memcheck() {
	local want=$1
	shift
	local status=0
	# valgrind runs the client some fifty times slower: the 2000-byte
	# message takes about half a minute on two quiet CPUs.
	timeout 300 valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=all \
		--log-file="$scratch/valgrind.log" "$client" "$@" || status=$?
	if [ "$status" -ne "$want" ] || [ -n "$(memcheck_errors "$scratch/valgrind.log")" ]; then
		echo "memcheck: client $* exited $status, wanted $want" >&2
		memcheck_errors "$scratch/valgrind.log" >&2
		exit 1
	fi
}

memcheck 0 "$receiver_pid" "hello under valgrind"
memcheck 0 "$receiver_pid" $'bytes \x80\xff\x01 and a newline\n'
memcheck 0 "  +$receiver_pid" "$(head -c 2000 /dev/zero | tr '\0' 'v')"
memcheck 1 "$receiver_pid" ""
memcheck 1 "4294967296$receiver_pid" "wraps"
memcheck 2 2147483647 "no such process"
memcheck 1

expected=$(printf '%s\nhello under valgrind\nbytes \x80\xff\x01 and a newline\n\n%s' "$receiver_pid" "$(head -c 2000 /dev/zero | tr '\0' 'v')")
[ "$(cat "$scratch/shown")" = "$expected" ] || { echo "memcheck: the receiver showed something else" >&2; exit 1; }
echo "memcheck: 7 runs, no errors"
