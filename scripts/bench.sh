#!/usr/bin/env bash
# Builds an optimised build with line tables and runs every benchmark one after
# another, each printing its figures and its ratios against the everyday tools run
# in the same run:
#   download_bench   download_release against curl (with and without hashing)
#   install_bench    placing a bundle by rename and by the copy fallback, against mv and cp -a
#   products_bench   the catalogue listing with installed versions, against a plain read loop
#   window_bench     the window: start-up, memory, drawing, pauses during a download
# The window bench drives the automation build under its own Xvfb, hence
# VPM_AUTOMATION=ON; the tests are not built. Benchmarks are indicative on a shared
# machine: the load average is printed before each one.
#
#   scripts/bench.sh                 # build-bench
#   VPM_BENCH_DIR=dir scripts/bench.sh
#   VPM_BENCH_RUNS=5 scripts/bench.sh    # runs per figure of the download bench (default 3)
#                                        # and of the install bench (default 5: a copy takes
#                                        # a tenth of a second, and the best of three swung)
set -euo pipefail
cd "$(dirname "$0")/.."

# The benches' catalogues carry "macos" releases with both formats, as the figures
# before the Linux profile did, so that they stay comparable.
export ZQM_PLATFORM=macos

build=${VPM_BENCH_DIR:-build-bench}
runs=${VPM_BENCH_RUNS:-3}
install_runs=${VPM_BENCH_RUNS:-5}

# The page is bundled with esbuild from npm.
[ -d node_modules/esbuild ] || npm ci --no-audit --no-fund --loglevel=error
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVPM_AUTOMATION=ON -DVPM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j "$(nproc)"

status=0
bench() { # name, command...
  local name=$1
  shift
  echo
  echo "== $name (load average: $(cut -d' ' -f1-3 /proc/loadavg))"
  "$@" || { echo "== $name failed"; status=1; }
}

bench download_bench "$build/bench/download_bench" --runs "$runs"
bench install_bench "$build/bench/install_bench" --runs "$install_runs"
bench products_bench "$build/bench/products_bench"
bench window_bench node bench/window_bench.mjs "$build"
bench parallel_bench node bench/parallel_bench.mjs "$build"
exit $status
