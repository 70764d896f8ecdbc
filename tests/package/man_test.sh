#!/usr/bin/env bash
# Every manual page renders with no warning from groff.
#   usage: man_test.sh PAGE...
set -euo pipefail
for page in "$@"; do
	warnings=$(groff -ww -z -man "$page" 2>&1)
	[ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
	man -l "$page" >/dev/null 2>&1 || { echo "$page: man -l failed" >&2; exit 1; }
done
