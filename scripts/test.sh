#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$here/build" -DDV_BUILD_TESTS=ON -DDV_BUILD_BENCH=ON
ctest --test-dir "$here/build" --output-on-failure --parallel "$(nproc)"
