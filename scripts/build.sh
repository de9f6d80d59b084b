#!/usr/bin/env bash
# build.sh <build-folder> [extra cmake arguments...]: configures and builds with every core.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
dir="$1"; shift
cmake -S "$here" -B "$dir" -G Ninja "$@"
cmake --build "$dir" --parallel "$(nproc)"
