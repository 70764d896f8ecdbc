#!/usr/bin/env bash
# The programs without GoogleTest, in a fresh tree (a release tarball's):
# GoogleTest's folders hidden, the demo runs and README's first build
# builds, and the test command fails, saying that the tests need GoogleTest.
# Without a mount namespace to hide it in (not root), find_package is kept
# from it instead, by the cache the demo's own configure then keeps.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/checkout.bash
source .ci/googletest.bash
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export_tarball "$scratch"
export tree=$scratch/dadod

# try_the_programs: the demo, README's build, then the test command.
try_the_programs() {
	cd "$tree"
	bash demo/run.sh
	cmake --preset default >/dev/null
	cmake --build --preset default >/dev/null
	echo "no_googletest: the demo ran, and the default preset built"
	local status=0
	cmake --workflow --preset default >workflow.log 2>&1 || status=$?
	if [ "$status" -eq 0 ] || ! grep -q 'The tests need GoogleTest' workflow.log; then
		cat workflow.log >&2
		echo "no_googletest: the test command exited $status without saying it needs GoogleTest" >&2
		return 1
	fi
	echo "no_googletest: the test command failed, saying: $(grep -m1 'The tests need GoogleTest' workflow.log | sed 's/^ *//')"
}

if can_hide_googletest; then
	without_googletest try_the_programs
	echo "no_googletest: GoogleTest's folders were hidden"
else
	(cd "$tree" && cmake --preset default -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null)
	try_the_programs
	echo "no_googletest: find_package was kept from GoogleTest (no mount namespace: not root)"
fi
if found_googletest "$tree/build"; then
	echo "no_googletest: the configure found GoogleTest" >&2
	exit 1
fi
