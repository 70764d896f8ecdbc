#!/usr/bin/env bash
# head_of_line.sh RECEIVER CLIENT [RUNS]: whether short messages wait behind
# long ones, timed as a user would meet it, each case on a receiver of its
# own:
#   alone      one 100 000-byte message with the line to itself;
#   behind     the same, with 16 clients of a short line each started 0.5 s
#              apart while it goes (the first 0.5 s after it): how many are
#              served, the longest a short one took from its own start, and
#              the long one's time against its time alone;
#   in_turn    four 30 000-byte messages one after another, then
#   together   the four started at once: the last one's time against the
#              four one after another.
# Every message must be shown once, whole, or the run says "LOST".  Run it
# under on-cpus N to stand for a machine of N CPUs.
set -u
receiver=${1:?usage: head_of_line.sh RECEIVER CLIENT [RUNS]}
client=${2:?usage: head_of_line.sh RECEIVER CLIENT [RUNS]}
runs=${3:-3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

text_of() { # LENGTH NAME: a message of that many bytes, named first
	local body
	body=$(head -c $(($1 * 3 / 4 + 8)) /dev/urandom | base64 -w0)
	printf '%s %s' "$2" "${body:0:$(($1 - ${#2} - 1))}"
}

start_receiver() {
	"$receiver" >"$scratch/shown" 2>"$scratch/said" &
	receiver_pid=$!
	for _ in $(seq 100); do [ -s "$scratch/shown" ] && break; sleep 0.01; done
}

stop_receiver() {
	kill "$receiver_pid" 2>/dev/null
	wait "$receiver_pid" 2>/dev/null
}

# send NAME MESSAGE: one client, its times and exit status to $scratch/NAME.
send() {
	local began=$EPOCHREALTIME
	"$client" "$receiver_pid" "$2"
	local status=$?
	echo "$began $EPOCHREALTIME $status" >"$scratch/$1.time"
}

seconds_of() { # NAME: how long the client took
	awk '{ printf "%.3f", $2 - $1 }' "$scratch/$1.time"
}

served() { # NAME: 1 if the client succeeded
	awk '{ print ($3 == 0) }' "$scratch/$1.time"
}

failed() { # NAME...: those that did not succeed, with their exit status
	local n
	for n in "$@"; do
		awk -v n="$n" '$3 != 0 { printf " %s:%d", n, $3 }' "$scratch/$n.time"
	done
}

# shown_once MESSAGE...: every message shown exactly once, whole.
shown_once() {
	local m
	for m in "$@"; do
		[ "$(grep -cxF -- "$m" "$scratch/shown")" -eq 1 ] || return 1
	done
	[ "$(($(wc -l <"$scratch/shown") - 1))" -eq $# ]
}

long=$(text_of 100000 long)
printf '%-8s %4s %9s %9s %7s %7s\n' case run served longest_s long_s ratio
for run in $(seq "$runs"); do
	start_receiver
	send alone "$long"
	alone=$(seconds_of alone)
	shown_once "$long" && check=ok || check=LOST
	stop_receiver
	printf '%-8s %4d %9s %9s %7s %7s %s\n' alone "$run" "$(served alone)/1" - "$alone" - "$check"

	start_receiver
	send long "$long" &
	clients=($!)
	shorts=()
	for i in $(seq 16); do
		sleep 0.5
		shorts+=("short $i")
		send "short$i" "short $i" &
		clients+=($!)
	done
	wait "${clients[@]}"
	count=$(served long)
	longest=0
	for i in $(seq 16); do
		count=$((count + $(served "short$i")))
		longest=$(awk -v a="$longest" -v b="$(seconds_of "short$i")" 'BEGIN { print (b > a ? b : a) }')
	done
	shown_once "$long" "${shorts[@]}" && check=ok || check=LOST
	stop_receiver
	ratio=$(awk -v a="$(seconds_of long)" -v b="$alone" 'BEGIN { printf "%.2f", a / b }')
	printf '%-8s %4d %9s %9s %7s %7s %s%s\n' behind "$run" "$count/17" "$longest" "$(seconds_of long)" "$ratio" "$check" \
		"$(failed long $(printf 'short%d ' $(seq 16)))"

	fours=()
	for i in 1 2 3 4; do fours+=("$(text_of 30000 "four$i")"); done
	start_receiver
	began=$EPOCHREALTIME
	count=0
	for i in 1 2 3 4; do
		send "seq$i" "${fours[$((i - 1))]}"
		count=$((count + $(served "seq$i")))
	done
	in_turn=$(awk -v a="$began" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
	shown_once "${fours[@]}" && check=ok || check=LOST
	stop_receiver
	printf '%-8s %4d %9s %9s %7s %7s %s\n' in_turn "$run" "$count/4" - "$in_turn" - "$check"

	start_receiver
	began=$EPOCHREALTIME
	clients=()
	for i in 1 2 3 4; do
		send "together$i" "${fours[$((i - 1))]}" &
		clients+=($!)
	done
	wait "${clients[@]}"
	ended=$EPOCHREALTIME
	count=0
	for i in 1 2 3 4; do count=$((count + $(served "together$i"))); done
	last=$(awk -v a="$began" -v b="$ended" 'BEGIN { printf "%.3f", b - a }')
	shown_once "${fours[@]}" && check=ok || check=LOST
	stop_receiver
	ratio=$(awk -v a="$last" -v b="$in_turn" 'BEGIN { printf "%.2f", a / b }')
	printf '%-8s %4d %9s %9s %7s %7s %s\n' together "$run" "$count/4" - "$last" "$ratio" "$check"
done
