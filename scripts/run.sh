#!/usr/bin/env bash
# Sets up, builds and starts the program: the main window on the X display in $DISPLAY. A second
# run while it is open brings its main window back instead. Arguments are passed to the program.
# (The command harness for the engine alone stays available as build/app/vezirivivur-invoke.)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VZ_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "$build/shell/vezirivivur" "$@"
