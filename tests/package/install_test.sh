#!/usr/bin/env bash
# Installs the build with cmake --install (into a DESTDIR, under the prefix
# /usr/local) and as a Debian package (cpack, then dpkg -x into a scratch
# root), checks that both give the same files, under the names that
# DADOD_PROGRAM_PREFIX gives the programs and their manual pages, that the
# compressed ones hold their sources, that the changelog's latest entry is
# the package's version, that the package is labelled with the architecture
# its programs are built for, and that lintian finds no error and no warning
# in the package, then sends a message with each installed client to the
# built receiver, and that the uninstall target leaves the DESTDIR as it
# found it.  Then two installs the uninstall must undo exactly: into a
# DESTDIR holding a semicolon, and one whose documentation folder has been
# replaced by a symbolic link.  Last, that the build's own uninstall list,
# which a real install from the build wrote, is as it was: the test's
# installs keep a list of their own.
#   usage: install_test.sh BUILD_DIR
# Without lintian the lintian check is skipped, unless CI is set: there a
# missing lintian fails the test.  The package is not made where
# dpkg-shlibdeps cannot read the programs' libraries, nor messages sent
# where the programs cannot run: both only for programs built for another
# architecture than this machine's (a cross build).  A skipped check makes
# the test end with status 77, which CTest reports as skipped, once all
# else has passed.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# Resolved: the uninstall list names real paths.
scratch=$(cd "$(mktemp -d)" && pwd -P)
source "$source_dir/scripts/receiver.bash"
trap 'stop_receiver; rm -rf "$scratch"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }
skipped=()

# fingerprint FILE: its checksum, or that it does not exist.
fingerprint() { if [ -e "$1" ]; then sha256sum <"$1"; else echo absent; fi; }
build_list=$build/uninstall_manifest.txt
build_list_before=$(fingerprint "$build_list")
export DADOD_UNINSTALL_MANIFEST=$scratch/uninstall_manifest.txt

prefix=$(sed -n 's/^DADOD_PROGRAM_PREFIX:STRING=//p' "$build/CMakeCache.txt")
client=${prefix}client
receiver=${prefix}receiver
installed=("bin/$client" "bin/$receiver" "share/man/man1/$client.1.gz" "share/man/man1/$receiver.1.gz"
	share/doc/dadod/copyright share/doc/dadod/changelog.gz)
built_receiver=$build/receiver/$receiver

# make_root DESTDIR: the prefix, /usr/local, as it lies in DESTDIR, with
# the folders the project shares with others there before it, as on an
# installed system, and empty: an uninstall must leave them so.
make_root() { mkdir -p "$1/usr/local/bin" "$1/usr/local/share/man/man1" "$1/usr/local/share/doc"; }
tree_of() { (cd "$1" && find . | sort); }
# install_into DESTDIR: cmake --install, from the scratch folder, so that a
# relative DESTDIR is taken from there, as packagers often give it: the
# uninstall, run from elsewhere, must still find what it names.
install_into() {
	(cd "$scratch" && DESTDIR=$1 cmake --install "$build" --prefix /usr/local >/dev/null)
	local f
	for f in "${installed[@]}"; do
		[ -e "$scratch/$1/usr/local/$f" ] || fail "cmake --install did not install $f into $1"
	done
}
uninstall() { (cd / && cmake --build "$build" --target uninstall >"$scratch/uninstall.log" 2>&1); }

destdir=$scratch/destdir
staged=$destdir/usr/local
make_root "$destdir"
before_install=$(tree_of "$destdir")
install_into destdir

# The Debian architecture an ELF program is for, from its header (the
# architectures Debian releases on); empty for any other.  lintian lets
# i386 programs pass in an amd64 package, as a multilib build made them.
elf_architecture() {
	local header class machine flags
	header=$(readelf -h "$1")
	class=$(sed -n 's/^ *Class: *//p' <<<"$header")
	machine=$(sed -n 's/^ *Machine: *//p' <<<"$header")
	flags=$(sed -n 's/^ *Flags: *//p' <<<"$header")
	case "$class/$machine" in
	"ELF64/Advanced Micro Devices X86-64") echo amd64 ;;
	"ELF32/Intel 80386") echo i386 ;;
	ELF64/AArch64) echo arm64 ;;
	ELF32/ARM) [[ $flags == *hard-float* ]] && echo armhf || echo armel ;;
	ELF64/RISC-V) echo riscv64 ;;
	ELF64/PowerPC64*) echo ppc64el ;;
	"ELF64/IBM S/390") echo s390x ;;
	ELF64/MIPS*) echo mips64el ;;
	esac
}
built_for=$(elf_architecture "$staged/bin/$client")
machine=$(dpkg --print-architecture)
foreign=0
[ -z "$built_for" ] || [ "$built_for" = "$machine" ] || foreign=1

# excuse CHECK REASON: skips CHECK for REASON where the programs are built
# for another architecture; fails the test where they are this machine's.
excuse() {
	[ "$foreign" -eq 1 ] || fail "$1 failed: $2"
	skipped+=("$1 skipped: the programs are built for $built_for, on $machine: $2")
}

# cpack asks dpkg-shlibdeps for the package's dependencies, which reads
# the libraries of the programs' own architecture; a cross build's target
# has them elsewhere, or not at all.
shlibdeps_work() {
	mkdir -p "$scratch/shlibdeps/debian"
	touch "$scratch/shlibdeps/debian/control"
	(cd "$scratch/shlibdeps" && dpkg-shlibdeps -O "$staged/bin/$client") >/dev/null 2>"$scratch/shlibdeps.log"
}

package_made=0
if shlibdeps_work; then
	package_made=1
else
	excuse "the package" "$(grep -m1 error "$scratch/shlibdeps.log" || true)"
fi

lintian_verdict="lintian check skipped: lintian is not installed (apt-get install lintian)"
lintian_skipped=1
if [ "$package_made" -eq 1 ]; then
	(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
	deb=$(ls "$scratch"/*.deb) || fail "cpack made no .deb"
	dpkg-deb --info "$deb" >/dev/null || fail "$deb is not a Debian package"
	dpkg -x "$deb" "$scratch/root"
	version=$(dpkg-deb -f "$deb" Version)
	logged=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
	[ "$version" = "$logged" ] || fail "the package is version $version, its changelog's last entry $logged"
	architecture=$(dpkg-deb -f "$deb" Architecture)
	[ -z "$built_for" ] || [ "$architecture" = "$built_for" ] ||
		fail "the package is labelled $architecture, its programs are built for $built_for"

	files_of() { (cd "$1" && find . -type f | sort); }
	[ "$(files_of "$staged")" = "$(files_of "$scratch/root/usr")" ] ||
		fail "the package and cmake --install differ:
$(diff <(files_of "$staged") <(files_of "$scratch/root/usr"))"

	# gzip -9n stores no name and no time stamp: the flag byte has no FNAME
	# bit (8) and the four time bytes are zero, so a rebuild gives the same
	# bytes.
	for pair in "share/man/man1/$client.1.gz:man/client.1" "share/man/man1/$receiver.1.gz:man/receiver.1" \
		share/doc/dadod/changelog.gz:packaging/changelog; do
		gz=$scratch/root/usr/${pair%%:*}
		cmp -s <(gzip -dc "$gz") "$source_dir/${pair#*:}" || fail "${pair%%:*} does not hold ${pair#*:}"
		read -r flags t0 t1 t2 t3 < <(od -An -tu1 -j3 -N5 "$gz")
		if ((flags & 8 || t0 || t1 || t2 || t3)); then
			fail "${pair%%:*} keeps a name or a time stamp (header bytes 3-7: $flags $t0 $t1 $t2 $t3)"
		fi
	done

	if command -v lintian >/dev/null; then
		# As root lintian says it is not recommended, and goes on.
		lintian_status=0
		lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || lintian_status=$?
		grep -v '^running with root privileges is not recommended!$' "$scratch/lintian" >"$scratch/tags" || true
		if [ "$lintian_status" -ne 0 ] || grep -q '^[EW]: ' "$scratch/tags"; then
			fail "lintian (exit $lintian_status) on the package:
$(cat "$scratch/tags")"
		fi
		lintian_skipped=0
		lintian_verdict="lintian: no error, no warning; $(grep -c '^I: ' "$scratch/tags" || true) informational tags"
		[ -s "$scratch/tags" ] && sed 's/^/  /' "$scratch/tags"
	elif [ -n "${CI:-}" ]; then
		fail "lintian is not installed, and CI must run it"
	fi
fi
[ "$lintian_skipped" -eq 0 ] || [ "$package_made" -eq 0 ] || skipped+=("$lintian_verdict")

clients=("$staged/bin/$client")
[ "$package_made" -eq 0 ] || clients+=("$scratch/root/usr/bin/$client")
if "$built_receiver" --version >/dev/null 2>&1; then
	start_receiver "$built_receiver" "$scratch/shown"
	expected=$receiver_pid
	for c in "${clients[@]}"; do
		timeout 30 "$c" "$receiver_pid" "from $c" || fail "$c exited $?"
		expected+=$'\n'"from $c"
	done
	stop_receiver
	[ "$(cat "$scratch/shown")" = "$expected" ] || fail "the receiver showed: $(cat "$scratch/shown")"
	echo "installed clients delivered their messages"
else
	excuse "sending a message" "$built_receiver does not run here"
fi

# cpack has installed from the build since, into a folder of its own: the
# uninstall's list must still name the files in the DESTDIR, and none
# elsewhere, before the uninstall may run.
outside=$(grep -v "^$destdir/" "$DADOD_UNINSTALL_MANIFEST") && fail "the list lists files outside the DESTDIR:
$outside"
uninstall || fail "the uninstall target failed: $(cat "$scratch/uninstall.log")"
[ "$(tree_of "$destdir")" = "$before_install" ] || fail "the uninstall did not leave the DESTDIR as it was:
$(diff <(echo "$before_install") <(tree_of "$destdir"))"

# One path, which a CMake list would split in two at the semicolon; the
# second half names a file that the install never wrote.
semicolon="semi;colon"
make_root "$scratch/$semicolon"
mkdir -p "$scratch/colon/usr/local/bin"
echo "not installed" >"$scratch/colon/usr/local/bin/$client"
before_install=$(tree_of "$scratch/$semicolon")
install_into "$semicolon"
uninstall || fail "the uninstall from a DESTDIR holding ';' failed: $(cat "$scratch/uninstall.log")"
[ "$(tree_of "$scratch/$semicolon")" = "$before_install" ] ||
	fail "the uninstall did not leave the DESTDIR holding ';' as it was:
$(diff <(echo "$before_install") <(tree_of "$scratch/$semicolon"))"
[ -e "$scratch/colon/usr/local/bin/$client" ] || fail "the uninstall removed a file that it never installed"

# The documentation folder replaced by a link to one of another's: what
# the link leads to is not the uninstall's, whatever its names.
linked=$scratch/linked
make_root "$linked"
install_into linked
mv "$linked/usr/local/share/doc/dadod" "$scratch/elsewhere"
ln -s "$scratch/elsewhere" "$linked/usr/local/share/doc/dadod"
! uninstall || fail "the uninstall kept files but did not say so by its status"
for f in copyright changelog.gz; do
	[ -e "$scratch/elsewhere/$f" ] || fail "the uninstall removed $f through a symbolic link"
	grep -q "Keeping: $linked/usr/local/share/doc/dadod/$f" "$scratch/uninstall.log" ||
		fail "the uninstall did not say it kept $f: $(cat "$scratch/uninstall.log")"
done
for f in "${installed[@]:0:4}"; do
	[ ! -e "$linked/usr/local/$f" ] || fail "the uninstall left $f beside the linked folder"
done

[ "$(fingerprint "$build_list")" = "$build_list_before" ] || fail "the test changed $build_list"

echo "cmake --install installs the same ${#installed[@]} files${prefix:+, named $prefix...}"
if [ "$package_made" -eq 1 ]; then
	echo "the package holds them too, for $architecture${built_for:+, as its programs are}"
	echo "manual pages and changelog: gzip -9n copies of their sources; the latest changelog entry is the package version, $version"
	echo "$lintian_verdict"
fi
echo "the uninstall target removed every file installed and share/doc/dadod, and kept the shared folders"
echo "a DESTDIR holding ';' was undone exactly, and nothing was removed through a linked documentation folder"
echo "the build's own uninstall list is as it was"
[ "${#skipped[@]}" -eq 0 ] || { printf '%s\n' "${skipped[@]}"; exit 77; }
