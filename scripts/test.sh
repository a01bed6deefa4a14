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
# Most unit cases wait (a device's time limit, a timer, a peer): two at a
# time a core keep the CPUs busy. The daemon groups keep JOBS.
TEST_JOBS=${TEST_JOBS:-$((JOBS * 2))}
# Each stage's heading says when it began, in minutes since the command
# started: where the time goes on a slow runner.
STARTED=$SECONDS
# It also says the space left on the checkout's disk and in /tmp: a run
# that fills the disk fails in every group at once, and the log shows where.
free_gb() { df -Pk "$1" 2> /dev/null | awk 'NR == 2 { printf "%.1f", $4 / 1048576 }'; }
stage() {
  printf '== %s == (at %d:%02d; %s GB free here, %s GB in /tmp)\n' "$1" $(((SECONDS - STARTED) / 60)) \
    $(((SECONDS - STARTED) % 60)) "$(free_gb .)" "$(free_gb /tmp)"
}
# The four build trees, the compiler cache and the groups' folders take
# about NEED_GB at their largest.
NEED_GB=8
if awk -v f="$(free_gb .)" -v n="$NEED_GB" 'BEGIN { exit !(f != "" && f < n) }'; then
  echo "test.sh: warning: $(free_gb .) GB free on this disk; a whole run takes about $NEED_GB GB" >&2
fi
# ccache keeps its default home (~/.cache/ccache) so later runs on this machine reuse it.
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-2G}
# Paths below the checkout are hashed relative to it, so a fresh clone in
# another folder (as CI makes) reuses what an earlier build cached.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
# The test executables compile against a precompiled header (VESK_TEST_PCH):
# ccache caches those compiles, and the header's own, only when told that
# the macros and __TIME__ it cannot see through the header do not matter.
# Added to what its configuration already allows.
sloppy=$(ccache -k sloppiness 2> /dev/null || true)
export CCACHE_SLOPPINESS="${sloppy:+$sloppy, }pch_defines, time_macros"

configure() {  # dir, extra args...
  local dir=$1; shift
  # Always passed: a cached tree takes changed settings too. A tree first
  # configured with another compiler starts again.
  mkdir -p "$dir"
  local want
  want=$(printf '%s\n' "$@" | sed -n 's/^-DCMAKE_CXX_COMPILER=//p')
  if [ -n "$want" ] && [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$want" "$dir/CMakeCache.txt"; then
    rm -rf "$dir/CMakeCache.txt" "$dir/CMakeFiles"
  fi
  cmake -S . -B "$dir" -G Ninja "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
}

# The test executables whose code runs threads, locks or hot-plug events;
# uafhostd (on the simulated mouse, fpsim_run) runs the end-to-end groups
# labelled with its name: polls from many connections during finger waits,
# and a Reg with operations queued behind it (e2e_early_stop: the stop
# group's SIGTERM from the daemon's own start). The build takes the whole
# tree, as the other two do; the list selects what runs.
TSAN_TARGETS=(devio_tests protocol_tests usb_tests utils_log_tests fpsim_test
              bridge_thread_tests daemon_listener_tests daemon_ops_tests vkfp_thread_tests vkfp_e2e_tests
              channel_tests uafhostd fpsim_run e2e_early_stop e2e_lag_monitor)
# Two tests misuse a lock on purpose (unlock by a non-owner, destroy while
# held) to check that the library refuses; ThreadSanitizer would report the
# misuse itself. The sanitizer builds run each test executable as one ctest
# entry (VESK_TESTS_PER_EXECUTABLE: a process start there costs a fifth of
# a second or more, and the cases number about two thousand), so the two are left
# out by GoogleTest's filter, which every executable of the run reads.
TSAN_GTEST_FILTER='-CommMutex.RecursiveAndSharedAcrossThreads:CommMutex.DestroyingAHeldLockFailsAndKeepsIt'

summary_of() {  # ctest output file -> "passed failed"
  local line total failed
  line=$(grep -aEo '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1)
  total=$(echo "$line" | sed -E 's/.* out of ([0-9]+)/\1/')
  failed=$(echo "$line" | sed -E 's/.*passed, ([0-9]+) tests failed.*/\1/')
  echo "$((${total:-0} - ${failed:-0})) ${failed:-0}"
}

# The daemon groups (ctest e2e_*) of each build, and each build's unit
# tests, run in a network namespace and a mount namespace of their own
# (loopback only, a private /opt/apps/com.vesk.fido): they all use the
# fixed ports and pid file, and then run side by side, beside the next
# builds. The groups mostly wait for the daemon; the builds and unit
# tests keep the CPUs busy. Where the machine gives no namespace (not
# root, or no unshare) each build's groups run with its unit tests, one
# build after the other.
own_room() {  # command... : runs it in namespaces of its own
  unshare --net --mount --propagation private -- bash -c '
    PATH="$PATH:/usr/sbin:/sbin"
    ip link set lo up && mkdir -p /opt/apps/com.vesk.fido &&
      mount -t tmpfs uafhostd-tests /opt/apps/com.vesk.fido && exec "$@"' own_room "$@"
}
ROOMS=0
if [ "$(id -u)" -eq 0 ] && own_room true > /dev/null 2>&1; then ROOMS=1; fi

# The daemon groups judge times (a busy answer within its bound, an exit
# within 3 s of a stop): what runs beside them (builds, unit tests, the
# benchmarks, the fuzz targets' build) runs at the lowest priority, so on
# a small runner they take only the CPU the groups leave. The fuzzing
# itself, which judges each input's time, runs once the groups ended.
beside() {  # command...
  if [ "$ROOMS" -eq 1 ]; then nice -n 19 "$@"; else "$@"; fi
}

# A failing suite does not stop the others; the script fails at the end.
status=0
NOTHING='^$'  # an exclusion that matches no test
pending=()  # "pid file title" of the daemon groups running in their own namespaces
# Builds a tree; with namespaces, what the daemon groups run first, and the
# groups start while the rest builds.
build() {  # title build-dir excluded-tests-regex [ctest selection...]
  local title=$1 dir=$2 excluded=$3; shift 3
  if [ "$ROOMS" -eq 1 ]; then
    beside cmake --build "$dir" -j "$JOBS" --target e2e_needs
    stage "daemon groups ($title): running beside what follows, in namespaces of their own"
    # The groups' own folder: its ctest reads no other test list, so it
    # never lists an executable the build is still writing.
    own_room ctest --test-dir "$dir/tests/e2e" --output-on-failure -j "$JOBS" --timeout 300 -R '^e2e_' -E "$excluded" "$@" \
      > "$dir/ctest-e2e.txt" 2>&1 &
    pending+=("$! $dir/ctest-e2e.txt $title")
  fi
  beside cmake --build "$dir" -j "$JOBS"
}
# With namespaces a build's unit tests run beside the next build (both at
# the lowest priority): the cases mostly wait, and a 2-core runner would
# otherwise sit half idle through them. Each build's run is in a room of
# its own: its ctest keeps its own cases off the fixed ports and pid file
# one at a time, but not another build's. Their output is printed once
# they ended, after the last build.
suites=()  # "pid build-dir title" of the unit tests running beside what follows
run_suite() {  # title build-dir excluded-tests-regex [ctest selection...]
  local title=$1 dir=$2 excluded=$3; shift 3
  if [ "$ROOMS" -eq 1 ]; then
    stage "tests ($title, without the daemon groups): running beside what follows"
    own_room nice -n 19 ctest --test-dir "$dir" --output-on-failure -j "$TEST_JOBS" --timeout 300 -E "^e2e_|$excluded" "$@" \
      > "$dir/ctest-summary.txt" 2>&1 &
    suites+=("$! $dir $title")
  else
    rm -f "$dir/ctest-e2e.txt"
    stage "tests ($title)"
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300 -E "$excluded" "$@" 2>&1 |
      tee "$dir/ctest-summary.txt" || status=1
  fi
}
bench_pid=
trap 'for p in "${pending[@]}" "${suites[@]}" $bench_pid; do kill "${p%% *}" 2> /dev/null || true; done' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The sanitizer builds compile with clang, which compiles the tests about
# twice as fast as GCC here; the release build stays with GCC, so both
# compilers' warnings fail the run.
SANITIZER_COMPILERS=(-DCMAKE_C_COMPILER="$(command -v clang)" -DCMAKE_CXX_COMPILER="$(command -v clang++)")
# lld links their test executables in a third of the time.
if command -v ld.lld > /dev/null; then
  SANITIZER_COMPILERS+=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
fi

stage "sanitizer build (ASan + UBSan, clang)"
configure build-asan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF \
  -DVESK_TESTS_PER_EXECUTABLE=ON "${SANITIZER_COMPILERS[@]}"
build "sanitizer build" build-asan "$NOTHING"
run_suite "sanitizer build" build-asan "$NOTHING"

stage "release build (GCC, warnings are errors)"
# Here each test case runs in a process of its own, so a case that passes
# only after another one fails.
configure build-release -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=ON -DVESK_BUILD_TESTS=ON \
  -DVESK_TESTS_PER_EXECUTABLE=OFF
build "release build" build-release "$NOTHING"
run_suite "release build" build-release "$NOTHING"

stage "ThreadSanitizer build (threaded tests, clang)"
configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE_THREAD=ON -DVESK_WERROR=ON -DVESK_BUILD_BENCH=OFF \
  -DVESK_TESTS_PER_EXECUTABLE=ON "${SANITIZER_COMPILERS[@]}"
tsan_regex=$(printf '%s|' "${TSAN_TARGETS[@]}")
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} GTEST_FILTER=$TSAN_GTEST_FILTER \
  build "ThreadSanitizer build, threaded tests" build-tsan "$NOTHING" -L "^(${tsan_regex%|})$"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} GTEST_FILTER=$TSAN_GTEST_FILTER \
  run_suite "ThreadSanitizer build, threaded tests" build-tsan "$NOTHING" -L "^(${tsan_regex%|})$"

# Benchmarks only have to build and run here; numbers are read by people.
# Most of their time is spent waiting (a simulated device's latency), so
# they run beside the fuzz targets' build; their lines come once both ended.
benches=$(find build-release/bench -maxdepth 2 -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
if [ -n "$benches" ]; then
  stage "benchmark smoke run: beside what follows"
  (
    for b in $benches; do
      beside "$b" --benchmark_min_time=0.01 > "build-release/$(basename "$b").txt" 2>&1 ||
        { echo "$(basename "$b"): FAILED (build-release/$(basename "$b").txt)"; exit 1; }
      echo "$(basename "$b"): ok"
    done
  ) > build-release/bench-smoke.txt 2>&1 &
  bench_pid=$!
fi

if [ -x scripts/fuzz-smoke.sh ]; then
  stage "fuzz targets' build"
  beside env FUZZ_BUILD_ONLY=1 JOBS="$JOBS" bash scripts/fuzz-smoke.sh || status=1
fi

if [ -n "$bench_pid" ]; then
  wait "$bench_pid" || status=1
  stage "benchmark smoke run"
  cat build-release/bench-smoke.txt
fi

for p in "${suites[@]}"; do
  read -r pid dir title <<< "$p"
  wait "$pid" || status=1
  stage "tests ($title, without the daemon groups)"
  cat "$dir/ctest-summary.txt"
done
suites=()

for p in "${pending[@]}"; do
  read -r pid out title <<< "$p"
  wait "$pid" || status=1
  stage "daemon groups ($title)"
  cat "$out"
done
pending=()

if [ -x scripts/fuzz-smoke.sh ]; then
  stage "fuzz smoke"
  JOBS=$JOBS bash scripts/fuzz-smoke.sh || status=1
fi

# One closing line for whoever reads the end of this output.
suite_of() {  # build-dir -> "passed failed", its daemon groups included
  local p f gp=0 gf=0
  read -r p f < <(summary_of "$1/ctest-summary.txt")
  if [ -f "$1/ctest-e2e.txt" ]; then read -r gp gf < <(summary_of "$1/ctest-e2e.txt"); fi
  echo "$((p + gp)) $((f + gf))"
}
read -r ap af < <(suite_of build-asan)
read -r rp rf < <(suite_of build-release)
read -r tp tf < <(suite_of build-tsan)
# The sanitizer builds run an executable's cases in one ctest entry; its
# runner (cmake/gtest-run.sh) names each failing case.
for d in build-asan build-tsan; do
  grep -ah '^gtest-run: FAILED ' "$d/ctest-summary.txt" 2>/dev/null | sed "s|^gtest-run: FAILED |failing case ($d): |" || true
done
echo "sanitizer build ${ap} passed, ${af} failed; release build ${rp} passed, ${rf} failed; tsan build ${tp} passed, ${tf} failed"
echo "ctest: $((ap + rp + tp)) passed, $((af + rf + tf)) failed"
stage "the end"
exit "$status"
