#!/usr/bin/env bash
# Runs daemon groups (ctest e2e_GROUP) N times each as ctest runs them,
# pinned to two CPUs beside two busy loops on those CPUs: a loaded 2-core
# CI machine. Prints each run's verdict and time and the lines the group
# printed about what it measured (its "figure:" lines that name stalls,
# waits or what was set aside), keeps a red run's whole output, and ends
# with "N passed, N failed" (exit status 1 when any run failed). For the
# stress group use stress-pinned.sh, which also prints its seeds.
# It starts daemons on the fixed ports: on a shared machine run it in a
# network namespace of its own.
#
#   scripts/groups-pinned.sh BUILD_DIR RUNS CPUS OUT_DIR GROUP...
#
# e.g. scripts/groups-pinned.sh build-asan 2 6,7 /tmp/pinned front pages stop
set -euo pipefail

if [[ $# -lt 5 ]]; then
  echo "usage: $0 BUILD_DIR RUNS CPUS OUT_DIR GROUP..." >&2
  exit 2
fi
build=$(cd "$1" && pwd)
runs=$2
cpus=$3
out=$4
shift 4
mkdir -p "$out"
# Checks CPUS, and two busy loops on them while the script runs.
source "$(dirname "$0")/pinned-common.sh"

passed=0
failed=0
for group in "$@"; do
  listed=$(ctest --test-dir "$build" -N -R "^e2e_${group}\$") || listed=''
  if [[ $listed != *"Total Tests: 1"* ]]; then
    echo "$group: no e2e_$group test in $build"
    continue
  fi
  for ((i = 1; i <= runs; i++)); do
    log="$out/$group-$i.log"
    start=$(date +%s)
    status=0
    taskset -c "$cpus" ctest --test-dir "$build" -R "^e2e_${group}\$" -V >"$log" 2>&1 || status=$?
    seconds=$(($(date +%s) - start))
    if [[ $status -eq 0 ]] && grep -q '100% tests passed' "$log"; then
      passed=$((passed + 1))
      echo "$group run $i: passed (${seconds} s)"
    else
      failed=$((failed + 1))
      echo "$group run $i: FAILED (${seconds} s), output kept: $log"
      grep -m 20 -E '^[0-9]+: (not ok|# fail|.*AssertionError|.*Error:)' "$log" || true
    fi
    grep -E '^[0-9]+: figure: .*(stall|wait|set aside|measured)' "$log" | sed -E 's/^[0-9]+: figure: /  /' | head -n 12 || true
    [[ $status -eq 0 ]] && rm -f "$log"
  done
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
