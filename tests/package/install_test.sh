#!/usr/bin/env bash
# Installs the build with cmake --install (into a DESTDIR, under the prefix
# /usr/local) and as a Debian package (cpack, then dpkg -x into a scratch
# root), checks that both give the same files,
# that the compressed ones hold their sources, that the changelog's latest
# entry is the package's version, that the package is labelled with the
# architecture its programs are built for, and that lintian finds no
# error and no warning in the package, then sends a message with each
# installed client to the built receiver, and last that the uninstall
# target leaves the DESTDIR as it found it.
#   usage: install_test.sh BUILD_DIR
# Without lintian the lintian check is skipped, unless CI is set: there a
# missing lintian fails the test.  A skipped check makes the test end with
# status 77, which CTest reports as skipped, once all else has passed.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
source "$source_dir/scripts/receiver.bash"
trap 'stop_receiver; rm -rf "$scratch"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

installed=(bin/client bin/receiver share/man/man1/client.1.gz share/man/man1/receiver.1.gz
	share/doc/dadod/copyright share/doc/dadod/changelog.gz)
# staged: the prefix, /usr/local, as it lies in the DESTDIR.  The folders
# the project shares with others are there before it, as on an installed
# system, and empty: an uninstall must leave them so.
destdir=$scratch/destdir
staged=$destdir/usr/local
mkdir -p "$staged/bin" "$staged/share/man/man1" "$staged/share/doc"
tree_of() { (cd "$1" && find . | sort); }
before_install=$(tree_of "$destdir")
# Given relative, as packagers often do: the uninstall, run from elsewhere,
# must still find what it names.
(cd "$scratch" && DESTDIR=destdir cmake --install "$build" --prefix /usr/local >/dev/null)
for f in "${installed[@]}"; do
	[ -e "$staged/$f" ] || fail "cmake --install did not install $f"
done

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
deb=$(ls "$scratch"/*.deb) || fail "cpack made no .deb"
dpkg-deb --info "$deb" >/dev/null || fail "$deb is not a Debian package"
dpkg -x "$deb" "$scratch/root"
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l "$source_dir/packaging/changelog" -S Version)
[ "$version" = "$logged" ] || fail "the package is version $version, its changelog's last entry $logged"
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
architecture=$(dpkg-deb -f "$deb" Architecture)
built_for=$(elf_architecture "$scratch/root/usr/bin/client")
[ -z "$built_for" ] || [ "$architecture" = "$built_for" ] ||
	fail "the package is labelled $architecture, its programs are built for $built_for"

files_of() { (cd "$1" && find . -type f | sort); }
[ "$(files_of "$staged")" = "$(files_of "$scratch/root/usr")" ] ||
	fail "the package and cmake --install differ:
$(diff <(files_of "$staged") <(files_of "$scratch/root/usr"))"

# gzip -9n stores no name and no time stamp: the flag byte has no FNAME
# bit (8) and the four time bytes are zero, so a rebuild gives the same bytes.
for pair in share/man/man1/client.1.gz:man/client.1 share/man/man1/receiver.1.gz:man/receiver.1 \
	share/doc/dadod/changelog.gz:packaging/changelog; do
	gz=$scratch/root/usr/${pair%%:*}
	cmp -s <(gzip -dc "$gz") "$source_dir/${pair#*:}" || fail "${pair%%:*} does not hold ${pair#*:}"
	read -r flags t0 t1 t2 t3 < <(od -An -tu1 -j3 -N5 "$gz")
	if (( flags & 8 || t0 || t1 || t2 || t3 )); then
		fail "${pair%%:*} keeps a name or a time stamp (header bytes 3-7: $flags $t0 $t1 $t2 $t3)"
	fi
done

lintian_verdict="lintian check skipped: lintian is not installed (apt-get install lintian)"
lintian_skipped=1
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

start_receiver "$build/receiver/receiver" "$scratch/shown"

for client in "$staged/bin/client" "$scratch/root/usr/bin/client"; do
	timeout 30 "$client" "$receiver_pid" "from $client" || fail "$client exited $?"
done
expected=$(printf '%s\nfrom %s\nfrom %s' "$receiver_pid" "$staged/bin/client" "$scratch/root/usr/bin/client")
[ "$(cat "$scratch/shown")" = "$expected" ] || fail "the receiver showed: $(cat "$scratch/shown")"

# cpack has installed from the build since, into a folder of its own: the
# uninstall's list must still name the files in the DESTDIR, and none
# elsewhere, before the uninstall may run.
record=$build/uninstall_manifest.txt
outside=$(grep -v "^$destdir/" "$record") && fail "$record lists files outside the DESTDIR:
$outside"
(cd / && cmake --build "$build" --target uninstall >/dev/null) || fail "the uninstall target failed"
[ "$(tree_of "$destdir")" = "$before_install" ] || fail "the uninstall did not leave the DESTDIR as it was:
$(diff <(echo "$before_install") <(tree_of "$destdir"))"

echo "cmake --install and the package install the same ${#installed[@]} files"
echo "the package is for $architecture${built_for:+, as its programs are}"
echo "manual pages and changelog: gzip -9n copies of their sources; the latest changelog entry is the package version, $version"
echo "$lintian_verdict"
echo "installed clients delivered their messages"
echo "the uninstall target removed every file installed and share/doc/dadod, and kept the shared folders"
[ "$lintian_skipped" -eq 0 ] || exit 77
