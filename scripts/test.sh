#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test (unit,
# integration, page, window), then the native tests again under the sanitizers
# (scripts/sanitize.sh). Ends with the test runner's summary.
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

# The sanitizer builds (scripts/sanitize.sh) run with the whole suite only, and
# before the main run so that its summary stays the last thing printed.
# VPM_SKIP_SANITIZE=1 leaves them out.
sanitize_status=0
if [ $# -eq 0 ] && [ -z "${VPM_SKIP_SANITIZE:-}" ]; then
  bash scripts/sanitize.sh || sanitize_status=$?
  [ "$sanitize_status" -eq 0 ] || echo "scripts/sanitize.sh failed (status $sanitize_status): see above" >&2
fi

ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
exit "$sanitize_status"
