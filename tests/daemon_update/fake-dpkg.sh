#!/bin/sh
# Stand-in for dpkg in the self-update tests: records its arguments, a copy
# of the package and the mode of the package's directory in
# $FAKE_DPKG_RECORD, and its blocked and ignored signals (the lines of its
# /proc status) in $FAKE_DPKG_RECORD.signals, then exits with
# $FAKE_DPKG_EXIT (0 when unset).
rec="${FAKE_DPKG_RECORD:?}"
: > "$rec"
# Read by the shell itself: a command it forks would see the mask the shell
# holds around its forks.
while IFS= read -r line; do
  case "$line" in SigBlk:* | SigIgn:*) printf '%s\n' "$line" ;; esac
done < "/proc/$$/status" > "$rec.signals"
printf 'argc=%s\n' "$#" >> "$rec"
for a in "$@"; do printf 'arg=%s\n' "$a" >> "$rec"; done
if [ "$#" -eq 3 ] && [ -f "$3" ]; then
  cp -- "$3" "$rec.pkg"
  printf 'dirmode=%s\n' "$(stat -c %a -- "$(dirname -- "$3")")" >> "$rec"
fi
exit "${FAKE_DPKG_EXIT:-0}"
