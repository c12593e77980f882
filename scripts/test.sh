#!/usr/bin/env bash
# Installs what is missing, builds everything, checks the formatting of the C/C++
# sources and runs every test (unit, integration, page, window, end to end), and
# before them the native tests under AddressSanitizer and ThreadSanitizer and a
# short run of each fuzz target over its seed corpus (scripts/sanitize.sh). Ends
# with the test runner's summary.
#
#   scripts/test.sh                        # everything
#   VPM_SANITIZE_STAGE=0 scripts/test.sh   # without the sanitizer and fuzz builds
#   scripts/test.sh -L unit                # further arguments go to ctest (no sanitizers)
set -euo pipefail
cd "$(dirname "$0")/.."

stage() { echo "== $1 (${SECONDS}s since the start)"; }

bash scripts/install-deps.sh
if [ -f package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi

stage "build"
build=${VPM_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVPM_AUTOMATION=ON -DVPM_WERROR=ON >/dev/null
ninja -C "$build" -j "$(nproc)"
# The sources must match .clang-format ("ninja -C build format" rewrites them).
ninja -C "$build" format-check

# The sanitizer builds run before the main run so that its summary stays the
# last thing printed. A failure there fails the whole run, after the main run.
sanitize_status=0
if [ $# -eq 0 ] && [ "${VPM_SANITIZE_STAGE:-1}" != 0 ]; then
  stage "sanitizers and fuzzing"
  bash scripts/sanitize.sh || sanitize_status=$?
  [ "$sanitize_status" -eq 0 ] || echo "scripts/sanitize.sh failed (status $sanitize_status): see above" >&2
fi

stage "tests"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600 "$@"
exit "$sanitize_status"
