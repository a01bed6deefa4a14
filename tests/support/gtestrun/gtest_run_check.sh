#!/usr/bin/env bash
# gtest_run_check.sh <gtest-run.sh> <probe>: the runner goes on past a case
# that kills the process or hangs, names it, and charges a failure at exit
# to the case that causes it.
set -uo pipefail
runner=$1 probe=$2
bad=0
pids=$(mktemp)
launcher=$(mktemp)
skip=$(mktemp)
trap 'rm -f "$pids" "$launcher" "$skip"' EXIT

# Whether a process of a check is still there (a zombie is gone).
alive() {  # pid
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}

# Expected lines: "|"-separated; one with a reason, "(...)", is compared
# whole, one without only up to its reason.
check() {  # what env-assignments expected-rc expected-lines ran-cases(|-separated) [runner-args] [text-shown]
  local what=$1 envs=$2 want=$3 lines=$4 ran=$5 out rc i g got="" seen left="" p
  : > "$pids"
  out=$(env PROBE_PID_FILE="$pids" $envs bash "$runner" ${6:-} "$probe" 2>&1)
  rc=$?
  local -a want_lines got_lines
  IFS='|' read -ra want_lines <<<"$lines"
  mapfile -t got_lines < <(grep '^gtest-run: FAILED ' <<<"$out")
  for i in "${!got_lines[@]}"; do
    g=${got_lines[i]}
    [[ "${want_lines[i]:-}" == *" ("* ]] || g=${g%% (*}
    got+=${got:+|}$g
  done
  seen=$(grep -o '^\[ RUN      \] Probe\.[A-Za-z]*' <<<"$out" | sed 's/.*Probe\.//' | sort -u | paste -sd'|')
  # A hanging process (and its launcher) is ended, not left behind.
  while read -r p; do
    if alive "$p"; then left+=" $p"; kill -KILL "$p" 2>/dev/null; fi
  done < "$pids"
  if [ "$rc" != "$want" ] || [ "$got" != "$lines" ] || [ "$seen" != "$ran" ] || [ -n "$left" ] ||
     { [ -n "${7:-}" ] && [[ "$out" != *"$7"* ]]; }; then
    missed="exit $rc (want $want), lines '$got' (want '$lines'), ran '$seen' (want '$ran')${left:+, left running:$left}${7:+, showing '$7'}"
    shown=$out
    [ -n "$timed" ] && return 1
    echo "FAILED: $what: $missed"
    echo "$out" | tail -n 40
    bad=1
  else
    [ -n "$timed" ] && return 0
    echo "ok: $what"
  fi
}
timed=
missed=
shown=

# A row on the runner's limit per case (@L@ in its arguments: 3 s at
# first) or on its time-out (@T@: 18 s more). The probe only waits where it
# hangs, but a starved host can take seconds to start it or to reach its
# next line, and the runner then rightly ends a case that was merely slow.
# So a row that missed is run again with a limit four times longer, twice:
# a fault of the runner misses at every limit; a slow host does not.
timed_check() {  # what env-assignments expected-rc expected-lines ran-cases [runner-args] [text-shown]
  local limit lines args
  for limit in 3 12 48; do
    lines=${4//@L@/$limit} args=${6:-}
    lines=${lines//@T@/$((limit + 18))} args=${args//@T@/$((limit + 18))}
    timed=1
    if check "$1" "${2//@L@/$limit}" "$3" "$lines" "$5" "$args" "${7:-}"; then
      timed=
      echo "ok: $1 (limit $limit s)"
      return
    fi
    timed=
    echo "missed with a limit of $limit s: $1: $missed"
  done
  echo "FAILED: $1: missed at every limit"
  echo "$shown" | tail -n 40
  bad=1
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
printf '#!/bin/sh\nexit 77\n' > "$skip"
chmod +x "$skip"
check "a launcher's skip is passed on" "" 77 "" '' "$skip"
check "a launcher's skip is passed on by a part" "" 77 "" '' "--part 1/2 $skip"
# A case that outlasts the runner's limit per case is taken for hung: its
# process is ended and the case named, and the cases after it run as after
# a crash. The limit is small here; only "ended, and named" is checked.
hang="GTEST_RUN_CASE_SECONDS=@L@"
timed_check "the second hangs: named, the rest run" "$hang PROBE_HANG=Second" 1 \
  "gtest-run: FAILED probe: Probe.Second (hung: over @L@ s)" "$all"
timed_check "the second prints half a line, then hangs: named, its output kept" "$hang PROBE_HANG_MIDLINE=Second" 1 \
  "gtest-run: FAILED probe: Probe.Second (hung: over @L@ s)" "$all" "" "half a line"
timed_check "the last hangs" "$hang PROBE_HANG=Fourth" 1 \
  "gtest-run: FAILED probe: Probe.Fourth (hung: over @L@ s)" "$all"
timed_check "a hanging process that ignores TERM is killed" "$hang PROBE_HANG=Third PROBE_IGNORE_TERM=1" 1 \
  "gtest-run: FAILED probe: Probe.Third (hung: over @L@ s)" "$all"
timed_check "a crash, then a hang in the run after it" "$hang PROBE_CRASH=First PROBE_HANG=Third" 1 \
  "gtest-run: FAILED probe: Probe.First|gtest-run: FAILED probe: Probe.Third (hung: over @L@ s)" "$all"
timed_check "a hang in a part: the rest of that part runs" "$hang PROBE_HANG=First" 1 \
  "gtest-run: FAILED probe: Probe.First (hung: over @L@ s)" 'First|Third' "--part 1/2"
timed_check "a process that hangs at its exit, every case passed" "$hang PROBE_HANG_AT_EXIT=Fourth" 1 \
  "gtest-run: FAILED probe: (hung outside its cases, after Probe.Fourth: over @L@ s)" "$all"
# A launcher that runs the probe as its child, not in its place: the
# process group goes, the probe with it.
printf '#!/bin/sh\necho $$ >> "$PROBE_PID_FILE"\n"$@"\nexit $?\n' > "$launcher"
chmod +x "$launcher"
timed_check "a hang under a launcher: the launcher and the probe are ended" "$hang PROBE_HANG=Second" 1 \
  "gtest-run: FAILED probe: Probe.Second (hung: over @L@ s)" "$all" "$launcher"
# Given the entry's time-out, the runner ends a case still within its
# limit 15 s before that time-out, so that ctest never ends the runner
# first; the cases after it are not run.
timed_check "the entry's time-out ends a hanging case before the limit does" \
  "GTEST_RUN_CASE_SECONDS=600 PROBE_HANG=Second" 1 \
  "gtest-run: FAILED probe: Probe.Second (the entry's @T@ s ran out in it; no case after it ran)" 'First|Second' \
  "--timeout @T@"
check "a limit that is not whole seconds is refused" "GTEST_RUN_CASE_SECONDS=0.5" 2 "" ''
check "a time-out the runner cannot keep within is refused" "" 2 "" '' "--timeout 15"
exit "$bad"
