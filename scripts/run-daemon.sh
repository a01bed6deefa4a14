#!/usr/bin/env bash
# Builds uafhostd and runs it in the foreground, on a fresh Debian 12
# machine as root (the daemon keeps its pid file in /opt/apps/com.vesk.fido):
# installs the Debian packages the daemon's build needs (no test packages,
# no npm), builds the release configuration with JOBS parallel jobs
# (default: all cores), creates the daemon's directory and, when
# server.cer or server.pvk is missing beside the daemon, a self-signed
# localhost certificate and key (DER). Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build-run}
JOBS=${JOBS:-$(nproc)}
APP_DIR=/opt/apps/com.vesk.fido

if [ "$(id -u)" -ne 0 ]; then
  echo "run-daemon.sh: run as root, with sudo or from a root shell (the daemon needs $APP_DIR)" >&2
  exit 1
fi

bash scripts/install-deps.sh daemon
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target uafhostd

mkdir -p "$APP_DIR"

# The daemon reads its TLS pair from its working directory: the build
# directory that holds the executable.
bash scripts/make-cert.sh "$BUILD"
cd "$BUILD"
exec ./uafhostd
