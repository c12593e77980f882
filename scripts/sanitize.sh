#!/usr/bin/env bash
# Builds the native tests with sanitizers and runs them:
#   build-asan: clang with AddressSanitizer + UndefinedBehaviorSanitizer over the unit
#               and integration suites (tests labelled `slow` are skipped: they add
#               time, not coverage), and in the same build the libFuzzer targets, each
#               run once over every input of its seed corpus (clang 19: Debian's clang
#               14 lacks std::expected);
#   build-tsan: ThreadSanitizer over the tests whose code runs threads of its own (the
#               command table and its events, the download's hashing thread,
#               cancelling from another thread, runs at the same time: the `thread`
#               label, tests/CMakeLists.txt); nothing else is compiled. Suppressions,
#               each with its reason, are in scripts/tsan.supp.
# The GTK application is not built: its tests run in the main suite.
#
#   scripts/sanitize.sh          # both builds
#   scripts/sanitize.sh asan     # one build (asan or tsan); fuzz: only the corpora
#
# A longer fuzz run, which adds what it finds to a copy of the corpus:
#   mkdir -p /tmp/found && build-asan/fuzz/fuzz_<target> -max_total_time=600 /tmp/found fuzz/corpus/<target>
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VPM_SANITIZE_JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan)

# Leaks are reported at exit; a failed ASSERT leaves a test's buffers behind on
# purpose, so only real errors fail a run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

# -O1 and line tables only: the sanitizers' reports keep their file and line, and
# the builds take about half the time of -O2 -g.
QUICK=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure() { # dir, options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${QUICK[@]}" \
    -DVPM_BUILD_APP=OFF -DVPM_WERROR=ON "$@" >/dev/null
}

asan_build() {
  configure build-asan -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
    -DVPM_SANITIZE=ON -DVPM_FUZZ=ON
}

fuzz_corpora() {
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    build-asan/fuzz/fuzz_"$name" "$corpus"*
  done
}

for stage in "${stages[@]}"; do
  case $stage in
    asan)
      echo "== ASan+UBSan (clang): unit and integration tests, then the fuzz targets over their corpora"
      asan_build
      ninja -C build-asan -j "$jobs" vpm_unit_tests vpm_integration_tests fuzz
      ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 \
        -L 'unit|integration' -LE slow
      fuzz_corpora
      ;;
    tsan)
      echo "== TSan: the tests of threads"
      configure build-tsan -DVPM_TSAN=ON
      ninja -C build-tsan -j "$jobs" vpm_thread_tests
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 -L thread
      ;;
    fuzz)
      echo "== libFuzzer: seed corpora"
      asan_build
      ninja -C build-asan -j "$jobs" fuzz
      fuzz_corpora
      ;;
    *)
      echo "unknown stage: $stage" >&2
      exit 2
      ;;
  esac
done
