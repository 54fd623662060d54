#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test. Integration tests start the
# servers they need themselves (PulseAudio, Xvfb, loopback HTTPS), each on its own socket.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "$build"
ctest --output-on-failure --timeout 900 -j "${VZ_TEST_JOBS:-$(nproc)}"
