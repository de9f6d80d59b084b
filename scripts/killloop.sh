#!/usr/bin/env bash
# killloop.sh [build-folder] [kills]: kills the save loop of DVSaveStress with SIGKILL at random
# moments (300 times unless told otherwise) and prints what the kills left: strays before and
# after the next save, files that no longer read, saves that had finished and were lost.
# The build folder must be configured with -DDV_BUILD_TESTS=ON.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
kills="${2:-300}"
cmake --build "$build" --target DVSaveStress save_stress_tests >/dev/null
DV_SAVESTRESS_KILLS="$kills" "$build/tests/tools/save_stress_tests" \
    --gtest_filter='SaveStress.KilledSavesLoseNothingAndLeaveNoStrays' --gtest_brief=1
