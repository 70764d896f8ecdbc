# Sourced by the CI scripts that run from a git checkout and from a release
# tarball alike, which has no .git.

# in_git_checkout: whether the current folder is the top of a git checkout
# (not merely a folder inside another one, as an unpacked tarball may be).
in_git_checkout() {
	command -v git >/dev/null &&
		[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]
}

# export_tarball FOLDER: the tree as a release tarball (git archive HEAD in
# a checkout, a tar of the tree elsewhere), unpacked into FOLDER/dadod.
export_tarball() {
	local tarball
	tarball=$(mktemp)
	if in_git_checkout; then
		git archive --format=tar --prefix=dadod/ -o "$tarball" HEAD
	else
		tar -c -f "$tarball" --exclude='./build*' --exclude=./.git --transform='s,^\.,dadod,' .
	fi
	tar -x -f "$tarball" -C "$1"
	rm -f "$tarball"
}
