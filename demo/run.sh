#!/usr/bin/env bash
# Builds the client and the receiver, starts the receiver, sends it one
# message with the client, shows what arrived, and stops the receiver.
#   usage: demo/run.sh [MESSAGE]
set -euo pipefail
cd "$(dirname "$0")/.."

message=${1:-"Hello from the client, one signal per bit."}

cmake --preset default >/dev/null
cmake --build --preset default --target client receiver >/dev/null

source scripts/receiver.bash
shown=$(mktemp)
trap 'stop_receiver; rm -f "$shown"' EXIT
start_receiver build/receiver/receiver "$shown"

printf 'sending to receiver %s: %s\n' "$receiver_pid" "$message"
status=0
timeout 60 build/src/client/client "$receiver_pid" "$message" || status=$?
printf 'arrived: %s' "$(tail -n +2 "$shown")"
printf '\nclient exit status: %d\n' "$status"
exit "$status"
