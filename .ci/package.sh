#!/usr/bin/env bash
# A packager's build, as docs/packaging.md gives it, in two parts.
# First the package preset (optimized, no tests, no -Werror), its programs
# named with the prefix dadod-, configured and built where GoogleTest is
# out of sight, then installed into a DESTDIR by the install test, which
# checks the files, the .deb and the uninstall, and which runs between a
# packager's install and its uninstall.
# Then the tree as a release tarball (git archive HEAD in a checkout, a tar
# of the tree elsewhere), unpacked where no .git is, and there the steps of
# .ci/run that must work without git: the format check, and the default
# build configured and built.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/checkout.bash
source .ci/googletest.bash
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# build_package: configures afresh and builds the package preset; find_package
# may not look for GoogleTest, and would fail the configure if asked for it.
build_package() {
	cmake --preset package --fresh --no-warn-unused-cli -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
		-DDADOD_PROGRAM_PREFIX=dadod- >/dev/null
	cmake --build --preset package --clean-first
}

# build_package_without_googletest: build_package, GoogleTest hidden where a
# mount namespace can be made (as root), else with find_package told only.
build_package_without_googletest() {
	if can_hide_googletest; then
		without_googletest build_package
		echo "the package preset built with GoogleTest's folders hidden"
	else
		build_package
		echo "the package preset built with find_package kept from GoogleTest (no mount namespace: not root)"
	fi
	if found_googletest build-package; then
		echo "package: the configure found GoogleTest" >&2
		return 1
	fi
}

# install_test_between_install_and_uninstall: a packager's install into a
# DESTDIR, the install test, then the uninstall target, which must still
# know that install's files and leave the DESTDIR as it found it.
install_test_between_install_and_uninstall() {
	local destdir=$scratch/installed before
	# The folders shared with other software are there before, and stay.
	mkdir -p "$destdir/usr/bin" "$destdir/usr/share/man/man1" "$destdir/usr/share/doc"
	before=$(cd "$destdir" && find . | sort)
	DESTDIR=$destdir cmake --install build-package --prefix /usr --strip >/dev/null
	bash tests/package/install_test.sh build-package || [ $? -eq 77 ]
	cmake --build build-package --target uninstall >/dev/null
	[ "$(cd "$destdir" && find . | sort)" = "$before" ] ||
		{ echo "package: the uninstall after the install test left files of the install" >&2; return 1; }
	echo "the install, the install test and the uninstall, in turn: the install undone"
}

build_package_without_googletest
install_test_between_install_and_uninstall

export_tarball "$scratch"
tree=$scratch/dadod
[ ! -e "$tree/.git" ] || { echo "package: the tarball holds .git" >&2; exit 1; }
diff <(bash .ci/format.sh --list) <(bash "$tree/.ci/format.sh" --list) ||
	{ echo "package: the tarball's first-party folders do not hold the checkout's sources" >&2; exit 1; }
bash "$tree/.ci/format.sh"
echo "the format check passed in the tarball"
(cd "$tree" && cmake --preset default >/dev/null && cmake --build --preset default >/dev/null)
echo "the default preset configured and built in the tarball"
