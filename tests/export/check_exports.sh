#!/usr/bin/env bash
# check_exports.sh LIB REGEX: every defined dynamic symbol of LIB matches REGEX.
set -euo pipefail
lib=$1; pattern=$2
bad=$(nm -D --defined-only "$lib" | awk '{print $NF}' | grep -Ev "$pattern" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports in $lib:"; echo "$bad"; exit 1
fi
echo "exports of $lib are clean"
