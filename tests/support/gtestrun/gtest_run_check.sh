#!/usr/bin/env bash
# gtest_run_check.sh <gtest-run.sh> <probe>: the runner goes on past a case
# that kills the process, names it, and charges a failure at exit to the
# case that causes it.
set -uo pipefail
runner=$1 probe=$2
bad=0
check() {  # what env-assignments expected-rc expected-lines(|-separated) ran-cases(|-separated) [runner-args]
  local what=$1 envs=$2 want=$3 lines=$4 ran=$5 out rc line
  out=$(env $envs bash "$runner" ${6:-} "$probe" 2>&1)
  rc=$?
  local got
  got=$(grep '^gtest-run: FAILED ' <<<"$out" | sed 's/ (.*//' | paste -sd'|')
  local seen
  seen=$(grep -o '^\[ RUN      \] Probe\.[A-Za-z]*' <<<"$out" | sed 's/.*Probe\.//' | sort -u | paste -sd'|')
  if [ "$rc" != "$want" ] || [ "$got" != "$lines" ] || [ "$seen" != "$ran" ]; then
    echo "FAILED: $what: exit $rc (want $want), lines '$got' (want '$lines'), ran '$seen' (want '$ran')"
    echo "$out" | tail -n 40
    bad=1
  else
    echo "ok: $what"
  fi
}
all='First|Fourth|Second|Third'
check "every case passes" "" 0 "" "$all"
check "the second kills the process: the rest run" "PROBE_CRASH=Second" 1 \
  "gtest-run: FAILED probe: Probe.Second" "$all"
check "the first kills it; an exit status after the rest names the fourth" "PROBE_CRASH=First PROBE_EXIT_AFTER=Fourth" 1 \
  "gtest-run: FAILED probe: Probe.First|gtest-run: FAILED probe: Probe.Fourth" "$all"
check "the last kills it: nothing is left to run" "PROBE_CRASH=Fourth" 1 \
  "gtest-run: FAILED probe: Probe.Fourth" "$all"
check "the process ends with status 0 in the third: named, the fourth runs" "PROBE_EXIT0=Third" 1 \
  "gtest-run: FAILED probe: Probe.Third" "$all"
check "an exit status after every case passed is charged to its case" "PROBE_EXIT_AFTER=Third" 1 \
  "gtest-run: FAILED probe: Probe.Third" "$all"
check "the filter of the environment holds in the runs after a crash" \
  "PROBE_CRASH=Second GTEST_FILTER=-Probe.Third" 1 "gtest-run: FAILED probe: Probe.Second" 'First|Fourth|Second'
# Parts: every case in exactly one part, a crash in one part hides nothing
# of it and nothing of the others.
check "part 1 of 2 runs the first and the third" "" 0 "" 'First|Third' "--part 1/2"
check "part 2 of 2 runs the second and the fourth" "" 0 "" 'Fourth|Second' "--part 2/2"
check "part 3 of 3 runs the third alone" "" 0 "" 'Third' "--part 3/3"
check "part 5 of 5 has no case and passes" "" 0 "" '' "--part 5/5"
check "a crash in a part: the rest of that part runs, no other part's case" "PROBE_CRASH=First" 1 \
  "gtest-run: FAILED probe: Probe.First" 'First|Third' "--part 1/2"
check "an exit status after a part's cases is charged to its case" "PROBE_EXIT_AFTER=Fourth" 1 \
  "gtest-run: FAILED probe: Probe.Fourth" 'Fourth|Second' "--part 2/2"
check "the filter of the environment holds in a part" "GTEST_FILTER=-Probe.First" 0 "" 'Fourth|Second' "--part 1/2"
check "a part beyond its count is refused" "" 2 "" '' "--part 3/2"
# A launcher that skips (no namespace to run in) exits 77 before the probe
# runs: the skip is passed on, in a part too.
skip=$(mktemp)
trap 'rm -f "$skip"' EXIT
printf '#!/bin/sh\nexit 77\n' > "$skip"
chmod +x "$skip"
check "a launcher's skip is passed on" "" 77 "" '' "$skip"
check "a launcher's skip is passed on by a part" "" 77 "" '' "--part 1/2 $skip"
exit "$bad"
