#!/usr/bin/env bash
# Remakes the SVG figures beside this script from the benchmarks' output
# kept in data/:
#   data/client-<N>cpus.txt   bench/client's output   -> client-<N>cpus.svg
#   data/traffic-<N>cpus.txt  bench/traffic/burst's   -> traffic.svg, one
#                             bar for each file in every row it holds
#   data/byte-trace.txt       trace.sh's strace       -> byte.svg
# Needs gnuplot (Debian's gnuplot-nox) and awk; it builds and runs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$here/data
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The CPU count in a data file's name: data/traffic-4cpus.txt gives 4.
cpus_of() {
	local name=${1##*/}
	name=${name%cpus.txt}
	echo "${name##*-}"
}

# The per-byte rows of a bench/client output, one line each: the message's
# length, placement, receiver, then the client's median, least and most,
# then the reference's, tab-separated.
per_byte_rows() {
	awk -v OFS='\t' '
		function bounds(cell, parts) {
			gsub(/[][]/, "", cell)
			split(cell, parts, "-")
			return parts[1] OFS parts[2]
		}
		function placement(where) {
			if (where ~ /^all on CPU/) return "one CPU"
			if (where ~ /^receivers on CPU/) return "two CPUs"
			if (where ~ /^unpinned/) return "unpinned"
			return where
		}
		/^[a-z]+ receiver; / {
			receiver = substr($0, 1, index($0, " receiver;") - 1)
			where = placement(substr($0, index($0, "; ") + 2))
			per_byte = 0
			next
		}
		/^per byte of the frame/ { per_byte = 1; next }
		/^bytes / { next }
		!/^ *[0-9]+ / { per_byte = 0; next }
		per_byte { print $1, where, receiver, $2, bounds($3), $4, bounds($5) }' "$1"
}

# One figure of a run: its longest message, which start-up moves the least.
client_figure() {
	local file=$1 cpus longest plural=s
	cpus=$(cpus_of "$file")
	[ "$cpus" = 1 ] && plural=
	per_byte_rows "$file" >"$scratch/rows.tsv"
	longest=$(cut -f1 "$scratch/rows.tsv" | sort -n | tail -n 1)
	awk -F '\t' -v longest="$longest" '$1 == longest' "$scratch/rows.tsv" >"$scratch/client.tsv"
	gnuplot -e "table='$scratch/client.tsv'; out='$here/client-${cpus}cpus.svg'" \
		-e "heading='bench/client on $cpus CPU$plural: a $longest-byte message, median [least-most]'" \
		"$here/client.gp"
}

for file in "$data"/client-*cpus.txt; do
	[ -e "$file" ] || continue
	client_figure "$file"
	echo "made ${here##*/}/client-$(cpus_of "$file")cpus.svg from data/${file##*/}"
done
