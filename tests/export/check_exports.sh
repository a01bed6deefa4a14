#!/usr/bin/env bash
# check_exports.sh LIB REGEX [NODE]: every defined dynamic symbol of LIB
# matches REGEX; with NODE, each one is defined under that version node.
set -euo pipefail
lib=$1; pattern=$2; node=${3:-}
# Type A entries are the version nodes themselves.
syms=$(nm -D --defined-only "$lib" | awk '$2 != "A" {print $NF}')
bad=$(echo "$syms" | sed 's/@.*//' | grep -Ev "$pattern" || true)
if [ -n "$bad" ]; then
  echo "unexpected exports in $lib:"; echo "$bad"; exit 1
fi
if [ -n "$node" ]; then
  unversioned=$(echo "$syms" | grep -Fv "@@$node" || true)
  if [ -n "$unversioned" ]; then
    echo "exports of $lib outside version node $node:"; echo "$unversioned"; exit 1
  fi
fi
echo "exports of $lib are clean"
