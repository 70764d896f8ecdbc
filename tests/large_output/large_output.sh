#!/usr/bin/env bash
# The receiver's output is a file already past 2 GiB (sparse), appended to
# under a file size limit a few KiB past its end: a message that crosses
# the limit must be refused and cut back, and the messages around it shown
# whole.  A 32-bit receiver built without 64-bit file offsets cannot fstat
# such a file (EOVERFLOW), takes it for no regular file and leaves the
# beginning of the refused message behind.
#   usage: large_output.sh CLIENT RECEIVER
# Where the scratch folder's file system takes no sparse file that large,
# it ends with status 77, which CTest reports as skipped.
set -euo pipefail
client=$1
receiver=$2
scratch=$(mktemp -d)
receiver_pid=
trap '[ -z "$receiver_pid" ] || { kill "$receiver_pid" 2>/dev/null; wait "$receiver_pid" 2>/dev/null; }; rm -rf "$scratch"' EXIT

fail() { echo "large_output: $*" >&2; exit 1; }

out=$scratch/out
start=$((3 << 30))
truncate -s "$start" "$out" 2>/dev/null || { echo "large_output skipped: no sparse 3 GiB file in $scratch" >&2; exit 77; }

# bash's ulimit -f counts 1024-byte blocks.
bash -c 'ulimit -f $(($2 / 1024 + 4)) && exec "$0" >>"$1"' "$receiver" "$out" "$start" &
receiver_pid=$!
# What the receiver wrote, from the old end of the file on.
written() { tail -c +$((start + 1)) "$out"; }
for _ in $(seq 500); do
	[ "$(written | head -n 1)" = "$receiver_pid" ] && break
	sleep 0.01
done
[ "$(written | head -n 1)" = "$receiver_pid" ] || fail "the receiver did not start"

timeout 30 "$client" "$receiver_pid" "before the limit" || fail "the first message: client exited $?"
status=0
timeout 30 "$client" "$receiver_pid" "$(head -c 6000 /dev/zero | tr '\0' 'C')" || status=$?
[ "$status" -eq 6 ] || fail "the message past the limit: client exited $status, wanted 6 (no acknowledgement)"
timeout 30 "$client" "$receiver_pid" "after the limit" || fail "the last message: client exited $?"

expected=$(printf '%s\nbefore the limit\nafter the limit' "$receiver_pid")
[ "$(written)" = "$expected" ] || fail "the receiver left $(written | wc -c) bytes past 3 GiB:
$(written | head -c 300)"
echo "large_output: past 3 GiB, the refused message was cut back and the others shown whole"
