#!/usr/bin/env bash
# Sets up, builds and starts the program. The desktop window is not built yet, so this starts
# the command harness on the real engine: type one JSON request a line, for example
#   {"id":1,"cmd":"start_recording","args":{}}
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$build/app/vezirivivur-invoke" "$@"
