# Sourced by the CI scripts that run from a git checkout and from a release
# tarball alike, which has no .git.

# in_git_checkout: whether the current folder is the top of a git checkout
# (not merely a folder inside another one, as an unpacked tarball may be).
in_git_checkout() {
	command -v git >/dev/null &&
		[ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]
}
