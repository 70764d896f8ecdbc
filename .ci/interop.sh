#!/usr/bin/env bash
# The arm64 client and receiver under qemu-user against the native ones,
# both ways: an arm64 client sends to a native receiver, a native client to
# an arm64 receiver, a short text and a message of every byte value from
# 0x01 to 0xFF; each receiver must show exactly what was sent.  qemu-user
# runs each arm64 program as a process of its own, with its own process ID,
# so signals, their sender's ID and pidfds reach it as they reach a native
# one (qemu 7.2 passes pidfd_open and pidfd_send_signal on to the kernel);
# nothing of the run is left out.
#   usage: .ci/interop.sh NATIVE_BUILD ARM64_BUILD
set -euo pipefail
native=$(cd "$1" && pwd)
arm64=$(cd "$2" && pwd)
cd "$(dirname "$0")/.."
source scripts/receiver.bash
scratch=$(mktemp -d)
trap 'stop_receiver; rm -rf "$scratch"' EXIT
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu

# exec keeps the process ID: the receiver's is qemu's.
printf '#!/bin/sh\nexec qemu-aarch64 %q "$@"\n' "$arm64/receiver/receiver" >"$scratch/arm64_receiver"
printf '#!/bin/sh\nexec qemu-aarch64 %q "$@"\n' "$arm64/src/client/client" >"$scratch/arm64_client"
chmod +x "$scratch/arm64_receiver" "$scratch/arm64_client"

text="hello across architectures"
escapes=
for ((b = 1; b <= 255; b++)); do
	escapes+=$(printf '\\%03o' "$b")
done
every_byte=$(printf "$escapes")

# send RECEIVER CLIENT: starts RECEIVER, sends it both messages with
# CLIENT, stops it and compares what it showed with what was sent.
send() {
	local receiver=$1 client=$2
	start_receiver "$receiver" "$scratch/shown"
	for message in "$text" "$every_byte"; do
		timeout 120 "$client" "$receiver_pid" "$message" ||
			{ echo "interop: $client exited $? sending to $receiver" >&2; exit 1; }
	done
	stop_receiver
	printf '%s\n' "$(head -n 1 "$scratch/shown")" "$text" "$every_byte" >"$scratch/sent"
	cmp "$scratch/sent" "$scratch/shown" ||
		{ echo "interop: $receiver showed something else than $client sent" >&2; exit 1; }
	echo "interop: $(basename "$client") -> $(basename "$receiver"): a short text and every byte 0x01-0xFF intact"
}

send "$native/receiver/receiver" "$scratch/arm64_client"
send "$scratch/arm64_receiver" "$native/src/client/client"
