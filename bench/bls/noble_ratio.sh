#!/bin/bash
# BLS sign and verify of the curve utilities beside @noble/curves, in one
# run: prints both times and our time / noble's time.
#   bench/bls/noble_ratio.sh [path/to/bench_bls]
# Needs node and tests/bls_oracle/node_modules (scripts/install-deps.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bench=${1:-$root/build-release/bench/bls/bench_bls}
ours=$("$bench" --benchmark_filter='BM_BlsSign$|BM_BlsVerify$' --benchmark_format=json 2>/dev/null)
noble=$(cd "$root/tests/bls_oracle" && node bench_noble.mjs)
OURS="$ours" NOBLE="$noble" python3 - <<'PY'
import json, os
ours = {b["name"]: b for b in json.loads(os.environ["OURS"])["benchmarks"]}
noble = json.loads(os.environ["NOBLE"])
def ms(b):
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
print(f"{'operation':<10} {'ours ms':>10} {'noble ms':>10} {'ours/noble':>11}")
for op, name in (("sign", "BM_BlsSign"), ("verify", "BM_BlsVerify")):
    o, n = ms(ours[name]), noble[op + "_ms"]
    print(f"{op:<10} {o:>10.2f} {n:>10.2f} {o / n:>11.2f}")
PY
