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
		function placement(text) {
			if (text ~ /^all on CPU/) return "one CPU"
			if (text ~ /^receivers on CPU/) return "two CPUs"
			if (text ~ /^unpinned/) return "unpinned"
			return text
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
	if [ -z "$longest" ]; then
		echo "make.sh: data/${file##*/} times no message per byte; no figure of it" >&2
		return 0
	fi
	awk -F '\t' -v longest="$longest" '$1 == longest' "$scratch/rows.tsv" >"$scratch/client.tsv"
	gnuplot -e "table='$scratch/client.tsv'; out='$here/client-${cpus}cpus.svg'" \
		-e "heading='bench/client on $cpus CPU$plural: a $longest-byte message, median [least-most]'" \
		"$here/client.gp"
	echo "made ${here##*/}/client-${cpus}cpus.svg from data/${file##*/}"
}

client_figures() {
	local file
	for file in "$data"/client-*cpus.txt; do
		[ -e "$file" ] && client_figure "$file"
	done
	return 0
}

# The share served (in %) of every row of bench/traffic/burst outputs, the
# files given fewest CPUs first: a header line (row, then each file's CPU
# count), then a line a row, "?" where a file lacks the row or gives no
# count of it.  Rows keep the order within every file; where the files
# leave two rows' order open, the one seen first comes first.
served_table() {
	awk -F '|' -v OFS='\t' '
		function trim(s) {
			gsub(/^ +| +$/, "", s)
			return s
		}
		function note(name) {
			if (name in seen) return
			seen[name] = ++rows
			named[rows] = name
		}
		# The first row, in order of sight, that no row left to print must precede.
		function next_row(r, p, free) {
			for (r = 1; r <= rows; r++) {
				if (printed[r]) continue
				free = 1
				for (p = 1; p <= rows && free; p++)
					if (!printed[p] && (p, r) in before) free = 0
				if (free) return r
			}
			for (r = 1; r <= rows; r++)
				if (!printed[r]) return r
		}
		FNR == 1 {
			files++
			count = FILENAME
			sub(/cpus\.txt$/, "", count)
			sub(/.*-/, "", count)
			heading[files] = count
			last = 0
		}
		/^\| / {
			name = trim($2)
			if (name == "row" || name ~ /^-/) next
			note(name)
			if (last) before[last, seen[name]] = 1
			last = seen[name]
			if (match($4, /[0-9]+ of [0-9]+/)) {
				split(substr($4, RSTART, RLENGTH), n, " of ")
				if (n[2] > 0) share[name, files] = sprintf("%.1f", 100 * n[1] / n[2])
			}
		}
		END {
			line = "row"
			for (f = 1; f <= files; f++) line = line OFS heading[f]
			print line
			for (k = 1; k <= rows; k++) {
				r = next_row()
				printed[r] = 1
				line = named[r]
				for (f = 1; f <= files; f++)
					line = line OFS ((named[r], f) in share ? share[named[r], f] : "?")
				print line
			}
		}' "$@"
}

# The traffic files in order of their CPU counts.
traffic_files() {
	local file
	for file in "$data"/traffic-*cpus.txt; do
		[ -e "$file" ] && echo "$(cpus_of "$file") $file"
	done | sort -n | cut -d ' ' -f 2-
}

traffic_figure() {
	local -a files
	mapfile -t files < <(traffic_files)
	[ "${#files[@]}" -gt 0 ] || return 0
	served_table "${files[@]}" >"$scratch/traffic.tsv"
	gnuplot -e "table='$scratch/traffic.tsv'; columns=$((${#files[@]} + 1)); out='$here/traffic.svg'" \
		"$here/traffic.gp"
	echo "made ${here##*/}/traffic.svg from ${#files[@]} files data/traffic-*cpus.txt"
}

# The first byte's signals in trace.sh's strace output, a line each: its
# place in the byte, the bit, then in microseconds from the first send the
# client's send, the receiver's taking it, its acknowledgement and the
# client's taking that.  A send counts from its call's start, a wait from
# its end; the client is the first to send a bit.
signal_rows() {
	awk -v OFS='\t' '
		# Microseconds since the first line'"'"'s second: exact, where seconds
		# since the epoch in a double would not be.
		function us(stamp, parts) {
			split(stamp, parts, ".")
			if (second == "") second = parts[1]
			return (parts[1] - second) * 1e6 + parts[2]
		}
		function duration() {
			return substr($NF, 2, length($NF) - 2) * 1e6
		}
		/(pidfd_send_signal|kill)\(.*SIGUSR[12]/ {
			if (client == "") client = $1
			if ($1 == client) {
				sent[++sends] = us($2)
				bit[sends] = /SIGUSR1/ ? 1 : 0
			} else {
				acked[++acks] = us($2)
			}
			next
		}
		/rt_sigtimedwait.*= 1[02] \(SIGUSR[12]\)/ {
			ended = /resumed>/ ? us($2) : us($2) + duration()
			if ($1 == client) took_ack[++ack_takes] = ended
			else took[++takes] = ended
		}
		END {
			for (i = 1; i <= 8 && i <= sends; i++)
				print i - 1, bit[i], sent[i] - sent[1], took[i] - sent[1], acked[i] - sent[1],
					took_ack[i] - sent[1]
		}' "$1"
}

# The byte that the rows' bits make, least significant first: 0x6B, and
# 'k' where it is a letter or a digit.
byte_of() {
	local value char
	value=$(awk '{ sum += $2 * 2 ^ $1 } END { print sum }' "$1")
	printf '0x%02X' "$value"
	char=$(printf '%b' "\\0$(printf '%03o' "$value")")
	[[ $char == [[:alnum:]] ]] && printf " '%s'" "$char"
	return 0
}

byte_figure() {
	local trace=$data/byte-trace.txt
	[ -e "$trace" ] || return 0
	signal_rows "$trace" >"$scratch/byte.tsv"
	gnuplot -e "table='$scratch/byte.tsv'; out='$here/byte.svg'" \
		-e "heading=\"One byte, $(byte_of "$scratch/byte.tsv"), least significant bit first, as strace saw it\"" \
		"$here/byte.gp"
	echo "made ${here##*/}/byte.svg from data/${trace##*/}"
}

client_figures
traffic_figure
byte_figure
