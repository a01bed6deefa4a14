#!/usr/bin/env bash
# Runs the stress group N times as ctest runs e2e_stress (ctest itself: the
# same command, environment, working folder and time-out), pinned to two
# CPUs beside two busy loops on those CPUs: a loaded 2-core CI machine.
# Prints each run's seed and verdict, the stalls of the host and the waits
# for a CPU of the daemon and the group each seed measured, the times from
# a press to the answer of the Reg or Auth it ended, and the
# verdicts set aside for them, keeps a red run's whole
# output, and ends with "N passed, N failed" (exit status 1 when any run
# failed).
# It starts the daemon on the fixed ports: on a shared machine run it in a
# network namespace of its own.
#
#   scripts/stress-pinned.sh BUILD_DIR [RUNS=10] [CPUS=0,1] [OUT_DIR]
#
# E2E_STRESS_SEED and the other E2E_STRESS_* variables pass through (see
# tests/e2e/README.md); the sanitizer options default as in scripts/test.sh.
set -euo pipefail

if [[ $# -lt 1 ]]; then
  echo "usage: $0 BUILD_DIR [RUNS=10] [CPUS=0,1] [OUT_DIR]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
runs=${2:-10}
cpus=${3:-0,1}
out=${4:-$(mktemp -d "${TMPDIR:-/tmp}/stress-pinned.XXXXXX")}
mkdir -p "$out"
listed=$(ctest --test-dir "$build" -N -R '^e2e_stress$') || listed=''
if [[ $listed != *"Total Tests: 1"* ]]; then
  echo "no e2e_stress test in $build" >&2
  exit 2
fi

# Checks CPUS, and two busy loops on them while the script runs.
source "$(dirname "$0")/pinned-common.sh"

passed=0
failed=0
for ((i = 1; i <= runs; i++)); do
  log="$out/run-$i.log"
  start=$(date +%s)
  status=0
  taskset -c "$cpus" ctest --test-dir "$build" -R '^e2e_stress$' -V >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - start))
  seed=$(grep -m 1 -o 'stress: seed [0-9]*' "$log") || seed='stress: seed ?'
  seed=${seed##* }
  if [[ $status -eq 0 ]] && grep -q '100% tests passed' "$log"; then
    passed=$((passed + 1))
    echo "run $i: seed $seed: passed (${seconds} s)"
  else
    failed=$((failed + 1))
    echo "run $i: seed $seed: FAILED (${seconds} s), output kept: $log"
    grep -m 20 -E '^[0-9]+: (FAIL|     seed [0-9]+ \(replay|kept for inspection|     this seed|     stalls measured)' "$log" || true
  fi
  # Each seed's stalls and busy waits, and what was set aside for the stalls.
  sed -nE 's/^[0-9]+: figure: (seed [0-9]+) \([^)]*\): .*; busy waits beside their reference ([^;]*); stalls: ([^;]*); CPU waits: ([^;]*).*$/  \1: stalls \3; CPU waits: \4; busy waits \2/p' "$log"
  sed -nE 's/^[0-9]+: figure: (seed [0-9]+) \(.*; press to answer ([^;]*).*$/  \1: press to answer \2/p' "$log"
  sed -nE 's/^[0-9]+: figure: (seed [0-9]+: set aside for a stall: .*)$/  \1/p' "$log"
  grep -m 5 -E '^[0-9]+: figure: seed [0-9]+: (the stop|stop)' "$log" | sed -E 's/^[0-9]+: figure: /  /' || true
  [[ $status -eq 0 ]] && rm -f "$log"
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
