#!/usr/bin/env bash
# Every first-party C and C++ file as .clang-format lays it out.  In a git
# checkout the files are git's; in a release tarball, which has no .git, they
# are those of the first-party folders, which hold the same files (the
# package job checks that they do).
#   usage: .ci/format.sh [--list]    --list: prints the files, checks nothing
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/checkout.bash

# first_party_sources: the files, one a line, in a fixed order.
first_party_sources() {
	if in_git_checkout; then
		git ls-files '*.c' '*.cpp' '*.h' '*.hpp'
	else
		find bench harness includes lib receiver src tests -type f \
			\( -name '*.c' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \)
	fi | LC_ALL=C sort
}

if [ "${1:-}" = --list ]; then
	first_party_sources
else
	first_party_sources | xargs -d '\n' clang-format --dry-run --Werror
fi
