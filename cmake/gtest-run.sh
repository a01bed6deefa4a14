#!/usr/bin/env bash
# gtest-run.sh [--part K/N] [--timeout T] <command...>
# Runs a GoogleTest executable's cases in one process (the command: the
# executable, after its launcher if any) and, when that process dies, runs
# again those it never reached, so a crash or a sanitizer halt in one case
# hides no later case's verdict. A failure that no case owns (a leak
# reported at exit) is charged by running each case alone. Every failing
# case ends up on a line "gtest-run: FAILED <executable>: <case> (<why>)",
# which the test command gathers into its summary. Exit: 0, 77 (the
# launcher's skip) or 1.
#
# A case that runs longer than GTEST_RUN_CASE_SECONDS (default 300) is
# taken for hung: its process group (the launcher and what it started too)
# is ended, TERM and after a grace KILL, the case named "(hung: over N s)"
# and the cases after it run as after a crash. The same limit holds where
# no case runs (a suite's set-up, the exit). A hung case would otherwise
# hold its entry until ctest's time-out, which kills the runner before it
# names anything and leaves every later case unrun.
#
# --part K/N runs only every Nth of the executable's cases, from the Kth:
# N entries of one long executable then run side by side.
# --timeout T is the entry's ctest time-out: whatever still runs 15 s
# before it is ended and named, so the runner, not ctest, has the last word.
set -uo pipefail

usage() { echo "usage: gtest-run.sh [--part K/N] [--timeout SECONDS] <command...>" >&2; exit 2; }
part="" timeout=""
while [ $# -gt 0 ]; do
  case $1 in
    --part) [ $# -ge 2 ] || usage; part=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; timeout=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || usage
if [ -n "$part" ] && ! [[ "$part" =~ ^([1-9][0-9]*)/([1-9][0-9]*)$ && ${BASH_REMATCH[1]} -le ${BASH_REMATCH[2]} ]]; then
  echo "gtest-run.sh: --part wants K/N with 1 <= K <= N, not '$part'" >&2; exit 2
fi
limit=${GTEST_RUN_CASE_SECONDS:-300}
[[ "$limit" =~ ^[1-9][0-9]{0,5}$ ]] || { echo "gtest-run.sh: GTEST_RUN_CASE_SECONDS wants whole seconds, not '$limit'" >&2; exit 2; }
grace=5  # between TERM and KILL
keep=15  # of the entry's time-out, for ending the process and reporting
deadline=""  # on the clock below, when --timeout is given
if [ -n "$timeout" ]; then
  [[ "$timeout" =~ ^[1-9][0-9]{0,5}$ ]] && [ "$timeout" -gt "$keep" ] ||
    { echo "gtest-run.sh: --timeout wants whole seconds over $keep, not '$timeout'" >&2; exit 2; }
fi

out=$(mktemp)
group=""  # the process group of the run in progress
trap 'rm -f "$out" "$out.list" "$out.names"' EXIT
on_signal() { [ -z "$group" ] || end_group "$group"; exit "$1"; }
trap 'on_signal 129' HUP
trap 'on_signal 130' INT
trap 'on_signal 143' TERM

# now: milliseconds since boot; a clock that no change of the date moves.
clock() {
  local up rest
  read -r up rest < /proc/uptime
  now=$((10#${up//./} * 10))
}
clock
[ -z "$timeout" ] || deadline=$((now + (timeout - keep) * 1000))
late() { [ -n "$deadline" ] && clock && [ "$now" -ge "$deadline" ]; }
ran_out="the entry's ${timeout} s ran out"

started=()   # every case begun, in order, over all runs
failed=()    # "case (why)"
declare -A seen=()

# TERM to a run's process group, KILL to whatever is left of it after the
# grace.
end_group() {  # pgid
  local g=$1 t0
  kill -TERM -- "-$g" 2>/dev/null || return 0
  clock; t0=$now
  while kill -0 -- "-$g" 2>/dev/null; do
    clock
    if [ $((now - t0)) -ge $((grace * 1000)) ]; then kill -KILL -- "-$g" 2>/dev/null; return 0; fi
    sleep 0.1
  done
}

# Lines that show a run moving on: a case or a suite begun or ended.
progress='\[ RUN      \] |\[       OK \] |\[  FAILED  \] |\[  SKIPPED \] |\[----------\] |\[==========\] '

# One run of a command in a process group of its own, its output into a
# file as it comes (so a process ended in the middle of a line loses none
# of it), and from there to the screen when asked. It is ended when no line
# of progress comes for the limit, or at the entry's deadline; cut says
# which ("" when it ended by itself). Returns the command's own status.
watched() {  # show(yes|no) out-file err-file command...
  local show=$1 file=$2 err=$3 pid st size shown=0 marks=0 n since nap=0
  local naps=(0.01 0.02 0.05 0.1 0.2)  # most runs of one case end at once
  shift 3
  cut=""
  : > "$file"
  set -m  # a process group of its own
  if [ "$err" = "$file" ]; then
    "$@" > "$file" 2>&1 < /dev/null &
  else
    "$@" > "$file" 2> "$err" < /dev/null &
  fi
  pid=$!
  set +m
  group=$pid
  clock; since=$now
  while kill -0 "$pid" 2>/dev/null; do
    size=$(stat -c %s "$file")
    if [ "$size" -gt "$shown" ]; then
      [ "$show" = no ] || show_part "$file" "$shown" "$size"
      shown=$size
      n=$(grep -acE "$progress" "$file")
      if [ "$n" != "$marks" ]; then marks=$n; clock; since=$now; fi
    fi
    clock
    if [ $((now - since)) -ge $((limit * 1000)) ]; then cut=limit
    elif late; then cut=deadline
    fi
    if [ -n "$cut" ]; then end_group "$pid"; break; fi
    sleep "${naps[nap]}"
    [ "$nap" -eq $((${#naps[@]} - 1)) ] || nap=$((nap + 1))
  done
  wait "$pid"
  st=$?
  # What it started and left behind goes with it.
  [ -n "$cut" ] || end_group "$pid"
  group=""
  [ "$show" = no ] || show_part "$file" "$shown" "$(stat -c %s "$file")"
  return "$st"
}

show_part() {  # file from to (bytes)
  [ "$3" -gt "$2" ] || return 0
  dd if="$1" iflag=skip_bytes,count_bytes skip="$2" count=$(($3 - $2)) bs=64K status=none
}

# One run; its output is shown as it comes and kept for reading.
run() {  # command and extra gtest arguments...
  watched yes "$out" "$out" "$@"
}

# The cases of one run's output: begun, and begun but never ended. A
# marker may follow what the code under test printed without a line end.
# Returns 0 when the run was cut short: it ended in a case, or was ended
# between cases.
read_run() {  # rc
  local rc=$1 line name last="" mine=0 after=""
  while IFS= read -r line; do
    case "$line" in
      "[ RUN      ] "*)
        name=${line#"[ RUN      ] "}
        started+=("$name"); seen[$name]=1; last=$name; after=$name; mine=$((mine + 1)) ;;
      "[       OK ] "*" ("*|"[  SKIPPED ] "*" ("*)
        last="" ;;
      "[  FAILED  ] "*" ("*" ms)"*)
        name=${line#"[  FAILED  ] "}; name=${name% (*}; name=${name%%, where *}
        failed+=("$name (failed)"); last="" ;;
    esac
  done < <(grep -aoE '\[ RUN      \] .*|\[       OK \] .*|\[  FAILED  \] .*|\[  SKIPPED \] .*' "$out")
  if [ -n "$last" ]; then
    case $cut in
      limit) failed+=("$last (hung: over $limit s)") ;;
      deadline) failed+=("$last ($ran_out in it; no case after it ran)") ;;
      *) failed+=("$last (the process ended in it, exit $rc)") ;;
    esac
    return 0
  fi
  [ -n "$cut" ] || return 1
  local where="before its first case"
  [ "$mine" -eq 0 ] || where="outside its cases, after $after"
  case $cut in
    limit) failed+=("(hung $where: over $limit s)") ;;
    deadline) failed+=("($ran_out $where; no case after it ran)") ;;
  esac
  return 0
}

# The executable's cases as GoogleTest lists them (its filter applied);
# the listing's exit status when it fails.
list_cases() {
  watched no "$out.list" /dev/null "$@" --gtest_list_tests || return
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
  local rc=$1 c r before=${#failed[@]}
  shift
  echo "gtest-run: exit $rc after its cases passed; each case alone:"
  for c in "$@"; do
    if late; then failed+=("($ran_out before every case had run alone)"); return; fi
    watched no "$out" "$out" "${cmd[@]}" --gtest_filter="$c"
    r=$?
    case $cut in
      limit) cat "$out"; failed+=("$c (alone: hung over $limit s)") ;;
      deadline) cat "$out"; failed+=("$c (alone: $ran_out in it)"); return ;;
      *) [ "$r" -eq 0 ] || { cat "$out"; failed+=("$c (alone: exit $r)"); } ;;
    esac
  done
  [ ${#failed[@]} -gt "$before" ] || failed+=("(after its cases: exit $rc; no case fails alone)")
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
filter=()   # the runs after the first: the cases not yet begun
all=()
have_all=""
rc=""       # the first run's
while :; do
  first=${#started[@]}
  now_failed=${#failed[@]}
  run "${cmd[@]}" "${filter[@]}"
  r=$?
  if [ -z "$rc" ]; then
    rc=$r
    if [ "$rc" -eq 77 ] && ! grep -q '^\[ RUN      \]' "$out"; then exit 77; fi
  fi
  if read_run "$r"; then
    # Cut short (whatever its status: also 0, an exit()): again from the
    # case after, unless no time is left or no case began (it would only
    # stop where it did).
    [ "$cut" != deadline ] && [ ${#started[@]} -gt "$first" ] || break
    if [ -z "$have_all" ]; then
      list_cases "${cmd[@]}" > "$out.names"
      lrc=$?
      if [ "$lrc" -ne 0 ]; then
        case $cut in
          limit) why="hung over $limit s" ;;
          deadline) why=$ran_out ;;
          *) why="exit $lrc" ;;
        esac
        failed+=("(the cases after it did not run: their listing failed, $why)"); break
      fi
      mapfile -t all < "$out.names"
      have_all=yes
    fi
    rest=()
    for c in "${all[@]}"; do [ -n "${seen[$c]:-}" ] || rest+=("$c"); done
    [ ${#rest[@]} -gt 0 ] || break
    if late; then failed+=("($ran_out; ${#rest[@]} cases after it did not run)"); break; fi
    echo "gtest-run: running the ${#rest[@]} cases after it again"
    filter=(--gtest_filter="$(IFS=:; echo "${rest[*]}")")
    continue
  fi
  if [ "$r" -ne 0 ] && [ ${#failed[@]} -eq "$now_failed" ]; then charge_alone "$r" "${started[@]:first}"; fi
  break
done
for f in "${failed[@]}"; do echo "gtest-run: FAILED $exe: $f"; done
[ "$rc" -eq 0 ] && [ ${#failed[@]} -eq 0 ] && exit 0
exit 1
