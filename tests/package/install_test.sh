#!/usr/bin/env bash
# Installs the build with cmake --install and as a Debian package (cpack,
# then dpkg -x into a scratch root), and sends a message with each installed
# client to the built receiver.
#   usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
source "$(dirname "$0")/../../scripts/receiver.bash"
trap 'stop_receiver; rm -rf "$scratch"' EXIT

fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/client bin/receiver share/man/man1/client.1 share/man/man1/receiver.1; do
	[ -e "$scratch/prefix/$f" ] || fail "cmake --install did not install $f"
done

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null) || fail "cpack failed"
deb=$(ls "$scratch"/*.deb) || fail "cpack made no .deb"
dpkg-deb --info "$deb" >/dev/null || fail "$deb is not a Debian package"
dpkg -x "$deb" "$scratch/root"
[ -x "$scratch/root/usr/bin/client" ] || fail "the package has no usr/bin/client"
[ -e "$scratch/root/usr/share/man/man1/client.1.gz" ] || [ -e "$scratch/root/usr/share/man/man1/client.1" ] ||
	fail "the package has no manual page for client"

start_receiver "$build/receiver/receiver" "$scratch/shown"

for client in "$scratch/prefix/bin/client" "$scratch/root/usr/bin/client"; do
	timeout 30 "$client" "$receiver_pid" "from $client" || fail "$client exited $?"
done
expected=$(printf '%s\nfrom %s\nfrom %s' "$receiver_pid" "$scratch/prefix/bin/client" "$scratch/root/usr/bin/client")
[ "$(cat "$scratch/shown")" = "$expected" ] || fail "the receiver showed: $(cat "$scratch/shown")"
echo "installed clients delivered their messages"
