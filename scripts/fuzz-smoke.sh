#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz and
# runs each briefly from its committed seed corpus. Any crash, leak or
# sanitizer report fails the script. FUZZ_BUDGET_SECONDS (default 150) is
# shared by all targets, at most 60 s each: two and a half minutes of
# fuzzing in all, JOBS targets at a time, so that the whole CI run keeps
# its time limit on two cores.
#
# Crash seeds: every crash, leak or timeout input found by any fuzz run
# (this pass, scripts/fuzz-long.sh, by hand) is committed, with its fix, as
# fuzz/<area>/crashes/<target>/<name>. Each target first runs once over its
# crash seeds as plain inputs, so a fault that comes back fails this pass
# whatever the fuzzing time finds. FUZZ_BUILD_ONLY=1 only builds the targets.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-4}
# The same cache as the other builds (ccache's default home), with paths
# hashed relative to the checkout.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
BUDGET=${FUZZ_BUDGET_SECONDS:-150}

if [ ! -f build-fuzz/build.ninja ]; then
  linker=()
  if command -v ld.lld > /dev/null; then linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld); fi
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_BUILD_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF -DVESK_SANITIZE=OFF "${linker[@]}"
fi

# Listed with find's status kept: a listing that failed is not "no targets".
listing=$(find fuzz -mindepth 2 -name 'fuzz_*.cpp' -print) || { echo "fuzz-smoke.sh: cannot list fuzz/" >&2; exit 1; }
sources=()
if [ -n "$listing" ]; then
  sorted=$(sort <<<"$listing")
  mapfile -t sources <<<"$sorted"
fi
if [ ${#sources[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi
targets=()
for s in "${sources[@]}"; do targets+=("$(basename "$s" .cpp)"); done
cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}"
[ -z "${FUZZ_BUILD_ONLY:-}" ] || exit 0

per=$((BUDGET / ${#targets[@]}))
[ "$per" -gt 60 ] && per=60
[ "$per" -lt 1 ] && per=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-fuzz/artifacts
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One target: its crash seeds, then its share of the budget. Its lines go
# to $work/<target>.out, printed in order once every target has run.
fuzz_one() {  # source file
  local s=$1 t area bin seeds crashes found held dirs
  t=$(basename "$s" .cpp)
  area=$(dirname "$s")
  bin=$(find build-fuzz/fuzz -type f -name "$t" -perm -u+x -print -quit)
  seeds="$area/corpus/$t"
  crashes="$area/crashes/$t"
  mkdir -p "$work/$t"
  held=()
  if [ -d "$crashes" ]; then
    found=$(find "$crashes" -mindepth 1 -maxdepth 1 -print) || { echo "$t: cannot list $crashes"; return 1; }
    [ -z "$found" ] || mapfile -t held <<<"$found"
  fi
  if [ ${#held[@]} -gt 0 ]; then
    echo "== $t: ${#held[@]} crash seeds =="
    "$bin" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=1 "$crashes"/* > "build-fuzz/$t.crashes.log" 2>&1 \
      || { tail -n 60 "build-fuzz/$t.crashes.log"; echo "$t: a crash seed FAILED"; return 1; }
  fi
  echo "== $t (${per}s) =="
  # New inputs go to the scratch directory; the committed seeds stay as they are.
  # Standard output is closed: the configuration target's library prints
  # a line per file it opens. Reports go to standard error.
  dirs=("$work/$t")
  if [ -d "$seeds" ]; then dirs+=("$seeds"); fi
  if [ -d "$crashes" ]; then dirs+=("$crashes"); fi
  "$bin" -max_total_time="$per" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 \
    -artifact_prefix="build-fuzz/artifacts/$t-" "${dirs[@]}" > "build-fuzz/$t.log" 2>&1 || { tail -n 60 "build-fuzz/$t.log"; echo "$t: FAILED"; return 1; }
  grep -E '^stat::number_of_executed_units' "build-fuzz/$t.log" || true
  echo "$t: ok"
}

# JOBS targets at a time: each still fuzzes its share of the budget, so
# the pass takes about BUDGET / JOBS seconds.
failed=0
running=0
for s in "${sources[@]}"; do
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  fuzz_one "$s" > "$work/$(basename "$s" .cpp).out" 2>&1 &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
for s in "${sources[@]}"; do cat "$work/$(basename "$s" .cpp).out"; done
exit "$failed"
