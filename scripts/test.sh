#!/usr/bin/env bash
# Sets up and runs every test: installs the packages, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs ctest there,
# builds the plain release configuration warning-free, and runs the fuzz
# smoke pass.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
# ccache keeps its default home (~/.cache/ccache) so later runs on this machine reuse it.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-2G}

configure() {  # dir, extra args...
  local dir=$1; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

echo "== sanitizer build (ASan + UBSan) =="
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF
cmake --build build-asan -j "$JOBS"

echo "== release build (warnings are errors) =="
configure build-release -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON -DVESK_BUILD_TESTS=OFF
cmake --build build-release -j "$JOBS"

echo "== tests =="
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build-asan --output-on-failure -j "$JOBS" --timeout 300 | tee build-asan/ctest-summary.txt

# Benchmarks only have to build and run here; numbers are read by people.
benches=$(find build-release/bench -maxdepth 2 -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
if [ -n "$benches" ]; then
  echo "== benchmark smoke run =="
  for b in $benches; do
    "$b" --benchmark_min_time=0.01 > "build-release/$(basename "$b").txt"
    echo "$(basename "$b"): ok"
  done
fi

if [ -x scripts/fuzz-smoke.sh ]; then
  echo "== fuzz smoke =="
  bash scripts/fuzz-smoke.sh
fi

# One closing line for whoever reads the end of this output.
summary=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' build-asan/ctest-summary.txt | tail -n 1)
total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+)/\1/')
failed=$(echo "$summary" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')
echo "ctest: $((total - failed)) passed, ${failed} failed"
