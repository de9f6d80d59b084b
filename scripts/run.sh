#!/usr/bin/env bash
# Installs what is needed, builds the application and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DDV_BUILD_TESTS=OFF -DDV_BUILD_BENCH=OFF
exec "$here/build/src/app/DVAccessCTRL" "$@"
