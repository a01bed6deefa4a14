# Sourced by stress-pinned.sh and groups-pinned.sh: checks that $cpus names
# two CPUs, sets the sanitizer options as scripts/test.sh does, and starts
# two busy loops on those CPUs, ended however the sourcing script ends.
IFS=, read -r cpu_a cpu_b rest <<<"$cpus"
if [[ -z "${cpu_a:-}" || -z "${cpu_b:-}" || -n "${rest:-}" ]]; then
  echo "CPUS must name two CPUs, e.g. 6,7" >&2
  exit 2
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

loops=()
stop_loops() {
  local pid
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
trap stop_loops EXIT
trap 'stop_loops; exit 130' INT
trap 'stop_loops; exit 143' TERM
for cpu in "$cpu_a" "$cpu_b"; do
  taskset -c "$cpu" sh -c 'while :; do :; done' &
  loops+=("$!")
done
