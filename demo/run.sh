#!/usr/bin/env bash
# Builds the client and the receiver, starts the receiver, sends it one
# message with the client, shows what arrived, and stops the receiver.
#   usage: demo/run.sh [MESSAGE]
set -euo pipefail
cd "$(dirname "$0")/.."

message=${1:-"Hello from the client, one signal per bit."}

cmake --preset default >/dev/null
cmake --build --preset default --target client receiver >/dev/null

shown=$(mktemp)
receiver_pid=
cleanup() {
	if [ -n "$receiver_pid" ]; then
		kill "$receiver_pid" 2>/dev/null || true
		wait "$receiver_pid" 2>/dev/null || true
	fi
	rm -f "$shown"
}
trap cleanup EXIT

build/receiver/receiver >"$shown" &
receiver_pid=$!
# The receiver's first line is its process ID: wait for it, at most 5 s.
for _ in $(seq 500); do
	[ -n "$(head -n 1 "$shown")" ] && break
	sleep 0.01
done
[ "$(head -n 1 "$shown")" = "$receiver_pid" ] || { echo "demo: the receiver did not start" >&2; exit 1; }

printf 'sending to receiver %s: %s\n' "$receiver_pid" "$message"
status=0
timeout 60 build/src/client/client "$receiver_pid" "$message" || status=$?
printf 'arrived: %s' "$(tail -n +2 "$shown")"
printf '\nclient exit status: %d\n' "$status"
exit "$status"
