# Sourced by the CI jobs that build where GoogleTest is out of sight.

# hide_googletest: lays an empty folder over each of GoogleTest's header,
# CMake and source folders, as on a machine that never had it.  Run in a
# mount namespace of its own, where nothing else sees it.
hide_googletest() {
	local folder
	for folder in /usr/include/gtest /usr/include/gmock /usr/lib/*/cmake/GTest /usr/lib/*/cmake/GMock \
		/usr/src/googletest /usr/src/gtest /usr/src/gmock; do
		[ -d "$folder" ] && mount -t tmpfs -o ro none "$folder"
	done
	return 0
}

# can_hide_googletest: whether this shell may make a mount namespace (as
# root) to hide GoogleTest in.
can_hide_googletest() {
	unshare --mount --propagation private true 2>/dev/null
}

# without_googletest FUNCTION...: runs the functions in turn in a mount
# namespace where GoogleTest is hidden; each must be defined in this shell.
without_googletest() {
	unshare --mount --propagation private bash -euo pipefail -c \
		"$(declare -f hide_googletest "$@"); hide_googletest; $(printf '%s; ' "$@")"
}

# found_googletest BUILD_DIR: whether the configure of BUILD_DIR found it.
found_googletest() {
	grep -q -e '^GTest_DIR:PATH=/' -e '^GTEST_INCLUDE_DIR:PATH=/' "$1/CMakeCache.txt"
}
