#!/usr/bin/env bash
# Builds the native tests with sanitizers and runs them:
#   build-asan: AddressSanitizer + UndefinedBehaviorSanitizer over the unit and
#               integration suites (tests labelled `slow` are skipped: they add
#               time, not coverage);
#   build-tsan: ThreadSanitizer over the same suites: the command table, the event
#               batch and the tests that run calls at the same time are its reason,
#               the rest costs little more. Suppressions, each with its reason, are in
#               scripts/tsan.supp.
#   build-fuzz: the libFuzzer targets (clang 19: Debian's clang 14 lacks
#               std::expected), each run once over every input of its seed corpus.
# The GTK application is not built: its tests run in the main suite.
#
#   scripts/sanitize.sh          # all three stages
#   scripts/sanitize.sh asan     # one stage (asan, tsan or fuzz)
#
# A longer fuzz run, which adds what it finds to a copy of the corpus:
#   mkdir -p /tmp/found && build-fuzz/fuzz/fuzz_<target> -max_total_time=600 /tmp/found fuzz/corpus/<target>
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VPM_SANITIZE_JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(asan tsan fuzz)

# Leaks are reported at exit; a failed ASSERT leaves a test's buffers behind on
# purpose, so only real errors fail a run.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp}

# -O1 and line tables only: the sanitizers' reports keep their file and line, and
# the builds take about half the time of -O2 -g (GCC spends most of it on debug
# information and optimising the instrumented code).
QUICK=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

configure() { # dir, options...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${QUICK[@]}" \
    -DVPM_BUILD_APP=OFF -DVPM_WERROR=ON "$@" >/dev/null
}

for stage in "${stages[@]}"; do
  case $stage in
    asan)
      echo "== ASan+UBSan: unit and integration tests"
      configure build-asan -DVPM_SANITIZE=ON
      ninja -C build-asan -j "$jobs" vpm_unit_tests vpm_integration_tests
      ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 \
        -L 'unit|integration' -LE slow
      ;;
    tsan)
      echo "== TSan: unit and integration tests"
      configure build-tsan -DVPM_TSAN=ON
      ninja -C build-tsan -j "$jobs" vpm_unit_tests vpm_integration_tests
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 600 \
        -L 'unit|integration' -LE slow
      ;;
    fuzz)
      echo "== libFuzzer: seed corpora"
      cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${QUICK[@]}" \
        -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
        -DVPM_BUILD_APP=OFF -DVPM_BUILD_TESTS=OFF -DVPM_FUZZ=ON >/dev/null
      ninja -C build-fuzz -j "$jobs" fuzz
      for corpus in fuzz/corpus/*/; do
        name=$(basename "$corpus")
        build-fuzz/fuzz/fuzz_"$name" "$corpus"*
      done
      ;;
    *)
      echo "unknown stage: $stage" >&2
      exit 2
      ;;
  esac
done
