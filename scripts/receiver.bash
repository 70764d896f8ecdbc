# Sourced by the scripts that need a receiver running.

# start_receiver BINARY OUTPUT: starts the receiver with its stdout in
# OUTPUT and waits, 5 s at most, for the process ID on its first line.
# Sets receiver_pid.
start_receiver() {
	"$1" >"$2" &
	receiver_pid=$!
	for _ in $(seq 500); do
		[ "$(head -n 1 "$2")" = "$receiver_pid" ] && return 0
		sleep 0.01
	done
	echo "the receiver did not start" >&2
	return 1
}

# stop_receiver: ends the receiver that start_receiver started, and reaps it.
stop_receiver() {
	if [ -n "${receiver_pid:-}" ]; then
		kill "$receiver_pid" 2>/dev/null || true
		wait "$receiver_pid" 2>/dev/null || true
		receiver_pid=
	fi
}
