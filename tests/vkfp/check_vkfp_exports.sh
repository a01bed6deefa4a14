#!/usr/bin/env bash
# check_vkfp_exports.sh HEADER LIB: LIB exports, with C linkage, exactly the
# VkFp* functions that HEADER declares, no fewer and no others.
set -euo pipefail
header=$1; lib=$2
declared=$(grep -oE '\bVkFp[A-Za-z]+\(' "$header" | tr -d '(' | sort -u)
exported=$(nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sed 's/@.*//' | grep -E '^VkFp' | sort -u || true)
if [ -z "$declared" ]; then
  echo "no VkFp functions declared in $header"; exit 1
fi
if [ "$declared" != "$exported" ]; then
  echo "VkFp exports of $lib differ from $header:"
  diff <(echo "$declared") <(echo "$exported") || true
  exit 1
fi
echo "$(echo "$declared" | wc -l) VkFp functions exported as declared"
