#!/usr/bin/env bash
# gtest-run.sh <command...>
# Runs a GoogleTest executable's cases in one process (the command: the
# executable, after its launcher if any) and, when that process dies, runs
# again those it never reached, so a crash or a sanitizer halt in one case
# hides no later case's verdict. A failure that no case owns (a leak
# reported at exit) is charged by running each case alone. Every failing
# case ends up on a line "gtest-run: FAILED <executable>: <case> (<why>)",
# which the test command gathers into its summary. Exit: 0, 77 (the
# launcher's skip) or 1.
#
# --part K/N runs only every Nth of the executable's cases, from the Kth:
# N entries of one long executable then run side by side.
set -uo pipefail

part=""
if [ "${1:-}" = --part ]; then part=${2:-}; shift 2 || true; fi
[ $# -ge 1 ] || { echo "usage: gtest-run.sh [--part K/N] <command...>" >&2; exit 2; }
if [ -n "$part" ] && ! [[ "$part" =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ && ${BASH_REMATCH[1]} -le ${BASH_REMATCH[2]} ]]; then
  echo "gtest-run.sh: --part wants K/N with 1 <= K <= N, not '$part'" >&2; exit 2
fi
out=$(mktemp)
trap 'rm -f "$out" "$out.list" "$out.names"' EXIT

started=()   # every case begun, in order, over all runs
failed=()    # "case (why)"
declare -A seen=()

# One run; its output is shown as it comes and kept for reading.
run() {  # extra gtest arguments...
  "$@" 2>&1 | tee "$out"
}

# The cases of one run's output: begun, and begun but never ended. A
# marker may follow what the code under test printed without a line end.
read_run() {  # rc
  local rc=$1 line name last=""
  while IFS= read -r line; do
    case "$line" in
      "[ RUN      ] "*)
        name=${line#"[ RUN      ] "}
        started+=("$name"); seen[$name]=1; last=$name ;;
      "[       OK ] "*" ("*|"[  SKIPPED ] "*" ("*)
        last="" ;;
      "[  FAILED  ] "*" ("*" ms)"*)
        name=${line#"[  FAILED  ] "}; name=${name% (*}; name=${name%%, where *}
        failed+=("$name (failed)"); last="" ;;
    esac
  done < <(grep -aoE '\[ RUN      \] .*|\[       OK \] .*|\[  FAILED  \] .*|\[  SKIPPED \] .*' "$out")
  if [ -n "$last" ]; then
    failed+=("$last (the process ended in it, exit $rc)")
    return 0
  fi
  return 1
}

# The executable's cases as GoogleTest lists them (its filter applied);
# the listing's exit status when it fails.
list_cases() {
  "$@" --gtest_list_tests > "$out.list" 2>/dev/null || return
  local line suite=""
  while IFS= read -r line; do
    line=${line%%  #*}
    case "$line" in
      "  "*) echo "$suite${line#  }" ;;
      *) suite=$line ;;
    esac
  done < "$out.list"
}

# Every case of a run ended and none failed, yet the process did (a leak
# reported at exit): each of them alone.
charge_alone() {  # rc cases...
  local rc=$1 c r now=${#failed[@]}
  shift
  echo "gtest-run: exit $rc after its cases passed; each case alone:"
  for c in "$@"; do
    "${cmd[@]}" --gtest_filter="$c" > "$out" 2>&1
    r=$?
    [ "$r" -eq 0 ] || { cat "$out"; failed+=("$c (alone: exit $r)"); }
  done
  [ ${#failed[@]} -gt "$now" ] || failed+=("(after its cases: exit $rc; no case fails alone)")
}

exe=$(basename "${@: -1}")
if [ -n "$part" ]; then
  # GoogleTest's own sharding would not survive the runs after a crash,
  # which name their cases: the part is a filter of named cases instead.
  # Disabled cases are left out as a run leaves them out.
  k=${part%/*} n=${part#*/} i=0 mine=()
  list_cases "$@" > "$out.names"
  lrc=$?
  [ "$lrc" -ne 77 ] || exit 77  # the launcher's skip
  mapfile -t listed < "$out.names"
  [ ${#listed[@]} -gt 0 ] || { echo "gtest-run: $exe lists no case (exit $lrc)"; exit 1; }
  for c in "${listed[@]}"; do
    case "$c" in DISABLED_*|*/DISABLED_*|*.DISABLED_*) continue ;; esac
    [ $((i % n)) -eq $((k - 1)) ] && mine+=("$c")
    i=$((i + 1))
  done
  echo "gtest-run: part $part of $exe: ${#mine[@]} of $i cases"
  [ ${#mine[@]} -gt 0 ] || exit 0
  set -- "$@" --gtest_filter="$(IFS=:; echo "${mine[*]}")"
fi
cmd=("$@")
run "$@"
rc=$?
if [ "$rc" -eq 77 ] && ! grep -q '^\[ RUN      \]' "$out"; then exit 77; fi
before=${#failed[@]}
# The process ended in a case, whatever its status (also 0: an exit()).
if read_run "$rc"; then
  mapfile -t all < <(list_cases "$@")
  # Again from the case after the one that died, until a run ends by itself.
  while :; do
    rest=()
    for c in "${all[@]}"; do [ -n "${seen[$c]:-}" ] || rest+=("$c"); done
    [ ${#rest[@]} -gt 0 ] || break
    echo "gtest-run: running the ${#rest[@]} cases after it again"
    filter=$(IFS=:; echo "${rest[*]}")
    now=${#failed[@]}
    first=${#started[@]}
    run "$@" --gtest_filter="$filter"
    r=$?
    read_run "$r" && continue
    if [ "$r" -ne 0 ] && [ ${#failed[@]} -eq "$now" ]; then charge_alone "$r" "${started[@]:first}"; fi
    break
  done
elif [ "$rc" -ne 0 ] && [ ${#failed[@]} -eq "$before" ]; then
  charge_alone "$rc" "${started[@]}"
fi
for f in "${failed[@]}"; do echo "gtest-run: FAILED $exe: $f"; done
[ "$rc" -eq 0 ] && [ ${#failed[@]} -eq 0 ] && exit 0
exit 1
