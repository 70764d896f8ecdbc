#!/usr/bin/env bash
# The arm64 cross build of everything, the tests included, with GoogleTest
# built from its sources by the cross compiler; then the library's own
# tests run under qemu-user.  The other tests start the client, the
# receiver and the fixtures as programs of their own, and qemu-user does
# not follow a program into another arm64 program it starts (that needs
# binfmt_misc, a setting of the whole machine), so they are built here but
# run only natively; .ci/interop.sh runs the arm64 programs themselves.
# The install test runs here too, as a packager's cross build runs it: it
# installs and uninstalls, and skips what needs the arm64 libraries or
# programs to run here (the package, whose dependencies dpkg-shlibdeps
# reads from them, and the message).
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --workflow --preset arm64
qemu-aarch64 -L /usr/aarch64-linux-gnu build-arm64/tests/dadod_test --gtest_brief=1
ctest --test-dir build-arm64 -R '^install_and_package$' --output-on-failure
