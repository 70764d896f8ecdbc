#!/usr/bin/env bash
# Sends a one-byte message from the built client to the built receiver
# under strace and keeps the trace, every signal sent and every wait for
# one, with its time, in data/byte-trace.txt, for make.sh to draw.
#   bash docs/figures/trace.sh [BUILD_DIR]     (build/ by default)
# Needs strace and the two programs built (cmake --build --preset default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
trace=$here/data/byte-trace.txt

# What runs under strace: a receiver that exits after one message, the
# client's message to it, and the receiver ended by its own ID if the
# client failed.  The receiver writes to a file of its own, never to one
# left by an earlier run.
exchange() {
	local shown pid receiver status=0
	shown=$(mktemp)
	"$1/receiver/receiver" -n 1 >"$shown" &
	receiver=$!
	for _ in $(seq 500); do
		[ -s "$shown" ] && break
		sleep 0.01
	done
	read -r pid <"$shown" || pid=
	if [ "$pid" = "$receiver" ]; then
		"$1/src/client/client" "$pid" k || status=$?
	else
		status=1
	fi
	[ "$status" -eq 0 ] || kill "$receiver"
	wait "$receiver" || true
	rm -f "$shown"
	return "$status"
}

# -ttt: seconds since the epoch, the same clock for both processes; -T:
# how long each call took, so that a wait's end is known.
strace -f -ttt -T -e trace=pidfd_send_signal,kill,rt_sigtimedwait -e signal=none -o "$trace" \
	bash -c "$(declare -f exchange); exchange \"\$1\"" exchange "$build"
echo "trace.sh: the trace of one byte is in ${trace#"$here"/}" >&2
