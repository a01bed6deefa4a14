#!/usr/bin/env bash
# Sets up and runs every test: installs the packages, builds with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs ctest there,
# builds the release configuration warning-free and runs ctest there too,
# runs the threaded tests under ThreadSanitizer, and runs the fuzz smoke
# pass. JOBS sets the build and test parallelism (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

JOBS=${JOBS:-$(nproc)}
# ccache keeps its default home (~/.cache/ccache) so later runs on this machine reuse it.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-2G}
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder (as CI makes) reuses what an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}

configure() {  # dir, extra args...
  local dir=$1; shift
  # Always passed: a cached tree takes changed settings too.
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
}

# The test executables whose code runs threads, locks or hot-plug events;
# uafhostd (on the simulated mouse, fpsim_run) runs the end-to-end groups
# labelled with its name: polls from many connections during finger waits,
# and a Reg with operations queued behind it (e2e_early_stop: the stop
# group's SIGTERM from the daemon's own start).
TSAN_TARGETS=(devio_tests protocol_tests usb_tests utils_log_tests fpsim_test
              bridge_thread_tests daemon_listener_tests daemon_ops_tests vkfp_thread_tests vkfp_e2e_tests
              channel_tests uafhostd fpsim_run e2e_early_stop e2e_lag_monitor)
# Two tests misuse a lock on purpose (unlock by a non-owner, destroy while
# held) to check that the library refuses; ThreadSanitizer would report the
# misuse itself.
TSAN_EXCLUDE='^CommMutex\.(RecursiveAndSharedAcrossThreads|DestroyingAHeldLockFailsAndKeepsIt)$'

summary_of() {  # ctest output file -> "passed failed"
  local line total failed
  line=$(grep -Eo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+)/\1/')
  failed=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')
  echo "$((total - failed)) $failed"
}

# Each build's tests run in a network namespace and a mount namespace of
# their own (loopback only, a private /opt/apps/com.vesk.fido), so that the
# daemon groups of the three builds, which use the fixed ports and pid
# file, run side by side, and one build's tests run while the next one
# compiles. Where the machine gives no namespace (not root, or no unshare)
# each build's tests run before the next build, one build at a time.
own_room() {  # command... : runs it in namespaces of its own
  unshare --net --mount --propagation private -- bash -c '
    PATH="$PATH:/usr/sbin:/sbin"
    ip link set lo up && mkdir -p /opt/apps/com.vesk.fido &&
      mount -t tmpfs uafhostd-tests /opt/apps/com.vesk.fido && exec "$@"' own_room "$@"
}
ROOMS=0
if [ "$(id -u)" -eq 0 ] && own_room true > /dev/null 2>&1; then ROOMS=1; fi

# A failing suite does not stop the others; the script fails at the end.
status=0
pending=()  # "pid title file" of the suites running in their own namespaces
run_suite() {  # title build-dir ctest-args...
  local title=$1 dir=$2; shift 2
  local out="$dir/ctest-summary.txt"
  if [ "$ROOMS" -eq 1 ]; then
    echo "== tests ($title): running beside what follows, in namespaces of their own =="
    own_room ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 "$@" > "$out" 2>&1 &
    pending+=("$! $title $out")
  else
    echo "== tests ($title) =="
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 "$@" 2>&1 | tee "$out" || status=1
  fi
}
trap 'for p in "${pending[@]}"; do kill "${p%% *}" 2> /dev/null || true; done' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== sanitizer build (ASan + UBSan) =="
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF
cmake --build build-asan -j "$JOBS"
run_suite "sanitizer build" build-asan

echo "== release build (warnings are errors) =="
configure build-release -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON -DVESK_BUILD_TESTS=ON
cmake --build build-release -j "$JOBS"
run_suite "release build" build-release

echo "== ThreadSanitizer build (threaded tests) =="
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE_THREAD=ON -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TARGETS[@]}"
tsan_regex=$(printf '%s|' "${TSAN_TARGETS[@]}")
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  run_suite "ThreadSanitizer build, threaded tests" build-tsan -L "^(${tsan_regex%|})$" -E "$TSAN_EXCLUDE"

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
  bash scripts/fuzz-smoke.sh || status=1
fi

for p in "${pending[@]}"; do
  read -r pid title_and_out <<< "$p"
  out=${title_and_out##* }
  wait "$pid" || status=1
  echo "== tests (${title_and_out% *}) =="
  cat "$out"
done
pending=()

# One closing line for whoever reads the end of this output.
read -r ap af < <(summary_of build-asan/ctest-summary.txt)
read -r rp rf < <(summary_of build-release/ctest-summary.txt)
read -r tp tf < <(summary_of build-tsan/ctest-summary.txt)
echo "sanitizer build ${ap} passed, ${af} failed; release build ${rp} passed, ${rf} failed; tsan build ${tp} passed, ${tf} failed"
echo "ctest: $((ap + rp + tp)) passed, $((af + rf + tf)) failed"
exit "$status"
