#!/usr/bin/env bash
# A long fuzz run: every libFuzzer target (or those named as arguments)
# for FUZZ_MINUTES minutes each (default 5), FUZZ_PARALLEL targets at a
# time (default 4), built with clang in build-fuzz like fuzz-smoke.sh.
#
# Each target starts from its committed corpus and crash seeds; the inputs
# it finds go to build-fuzz/long/<target>/corpus (kept between runs, so a
# second run goes on where the first stopped). A crash or leak does not end
# the target's time: its input is saved to build-fuzz/long/crashes/<target>/
# and the target starts again for the time left. A saved input belongs, once
# its fault is fixed, in fuzz/<area>/crashes/<target>/ (see fuzz-smoke.sh).
#
# At the end a table gives per target the executions, executions a second,
# the coverage (libFuzzer's "cov", edges reached) once the seeds were loaded
# and at the end, and the crashes; it is also written to
# build-fuzz/long/table.md.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-3}
MINUTES=${FUZZ_MINUTES:-5}
PARALLEL=${FUZZ_PARALLEL:-4}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
OUT=build-fuzz/long

# One target: --one <source> (called through xargs).
if [ "${1:-}" = "--one" ]; then
  s=$2
  t=$(basename "$s" .cpp)
  area=$(dirname "$s")
  bin=$(find build-fuzz/fuzz -type f -name "$t" -perm -u+x -print -quit)
  dir="$OUT/$t"
  rm -rf "$OUT/crashes/$t" "$dir"/run-*.log "$dir/row"
  mkdir -p "$dir/corpus" "$OUT/crashes/$t"
  dirs=("$dir/corpus")
  [ -d "$area/corpus/$t" ] && dirs+=("$area/corpus/$t")
  [ -d "$area/crashes/$t" ] && dirs+=("$area/crashes/$t")
  end=$(($(date +%s) + MINUTES * 60))
  run=0
  while :; do
    left=$((end - $(date +%s)))
    [ "$left" -lt 1 ] && break
    run=$((run + 1))
    # Standard output is closed (some libraries print a line per input).
    before=$(find "$OUT/crashes/$t" -type f | wc -l)
    rc=0
    "$bin" -max_total_time="$left" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=1 \
      -artifact_prefix="$OUT/crashes/$t/" "${dirs[@]}" > "$dir/run-$run.log" 2>&1 || rc=$?
    # A clean end has used the time; a failure that saved no input (the
    # program did not start) would only fail again.
    [ "$rc" -eq 0 ] && break
    after=$(find "$OUT/crashes/$t" -type f | wc -l)
    [ "$after" -gt "$before" ] || { echo "$t: failed, see $dir/run-$run.log" >&2; break; }
  done
  execs=0
  for log in "$dir"/run-*.log; do
    n=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' || true)
    execs=$((execs + ${n:-0}))
  done
  first="$dir/run-1.log"
  last="$dir/run-$run.log"
  start=$(grep -m1 -E 'INITED cov: ' "$first" | sed -E 's/.*INITED cov: ([0-9]+).*/\1/' || true)
  finish=$(grep -E ' cov: [0-9]+' "$last" | tail -n 1 | sed -E 's/.* cov: ([0-9]+).*/\1/' || true)
  crashes=$(find "$OUT/crashes/$t" -type f | wc -l)
  secs=$((MINUTES * 60))
  printf '| %s | %s | %s | %s | %s | %s |\n' "$t" "$execs" "$((execs / secs))" "${start:-?}" "${finish:-?}" \
    "$crashes" > "$dir/row"
  cat "$dir/row"
  exit 0
fi

mapfile -t sources < <(find fuzz -mindepth 2 -name 'fuzz_*.cpp' | sort)
if [ $# -gt 0 ]; then
  wanted=("$@")
  picked=()
  for s in "${sources[@]}"; do
    name=${s##*/}
    for w in "${wanted[@]}"; do [ "${name%.cpp}" = "$w" ] && picked+=("$s"); done
  done
  sources=("${picked[@]}")
fi
if [ ${#sources[@]} -eq 0 ]; then
  echo "no fuzz targets"
  exit 0
fi

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_BUILD_FUZZ=ON -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF -DVESK_SANITIZE=OFF
fi
targets=()
for s in "${sources[@]}"; do targets+=("$(basename "$s" .cpp)"); done
cmake --build build-fuzz -j "$JOBS" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export FUZZ_MINUTES=$MINUTES
mkdir -p "$OUT"
echo "${#sources[@]} targets, $MINUTES min each, $PARALLEL at a time"
printf '%s\n' "${sources[@]}" | xargs -P "$PARALLEL" -I{} "$ROOT/scripts/fuzz-long.sh" --one {} || true

{
  echo "| target | executions | exec/s | cov start | cov end | crashes |"
  echo "|---|---:|---:|---:|---:|---:|"
  for t in "${targets[@]}"; do cat "$OUT/$t/row" 2>/dev/null || echo "| $t | did not run | | | | |"; done
} > "$OUT/table.md"
echo
cat "$OUT/table.md"
if [ -n "$(find "$OUT/crashes" -type f -print -quit)" ]; then
  echo
  echo "crash inputs:"
  find "$OUT/crashes" -type f | sort
  exit 1
fi
