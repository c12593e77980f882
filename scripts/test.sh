#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit,
# integration, page, window). Ends with the test runner's summary.
#
#   scripts/test.sh            # the whole suite
#   scripts/test.sh -L unit    # further arguments go to ctest
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

build=${VPM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVPM_AUTOMATION=ON -DVPM_WERROR=ON >/dev/null
ninja -C "$build" -j "$(nproc)"

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
