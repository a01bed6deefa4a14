#!/bin/sh
# Stand-in for dpkg in the self-update tests: records its arguments, a copy
# of the package and the mode of the package's directory in
# $FAKE_DPKG_RECORD, its signal masks in $FAKE_DPKG_RECORD.signals, then exits with $FAKE_DPKG_EXIT (0 when unset).
rec="${FAKE_DPKG_RECORD:?}"
: > "$rec"
printf 'argc=%s\n' "$#" >> "$rec"
for a in "$@"; do printf 'arg=%s\n' "$a" >> "$rec"; done
if [ "$#" -eq 3 ] && [ -f "$3" ]; then
  cp -- "$3" "$rec.pkg"
  printf 'dirmode=%s\n' "$(stat -c %a -- "$(dirname -- "$3")")" >> "$rec"
fi
# The signals it started with blocked and ignored (hex masks of its status).
printf 'sigblk=%s\n' "$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status)" >> "$rec.signals"
printf 'sigign=%s\n' "$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)" >> "$rec.signals"
exit "${FAKE_DPKG_EXIT:-0}"
