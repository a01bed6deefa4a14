#!/usr/bin/env bash
# Builds uafhostd and runs it in the foreground, on a fresh Debian 12
# machine as root (the daemon keeps its pid file in /opt/apps/com.vesk.fido):
# installs the Debian packages, builds the release configuration, creates
# the daemon's directory and, when ./server.cer or ./server.pvk is missing
# beside the daemon, a self-signed localhost certificate and key (DER) with
# the openssl command line. Stop it with Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build-run}
APP_DIR=/opt/apps/com.vesk.fido

if [ "$(id -u)" -ne 0 ]; then
  echo "run-daemon.sh: run as root (the daemon needs $APP_DIR)" >&2
  exit 1
fi
if [ ! -f uafcore/client/VkFp.cpp ]; then
  echo "run-daemon.sh: libuafcore's VkFp front end is not in this tree yet; uafhostd cannot be linked" >&2
  exit 1
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF
cmake --build "$BUILD" --target uafhostd

mkdir -p "$APP_DIR"

# The daemon reads its TLS pair from its working directory: the build
# directory that holds the executable.
cd "$BUILD"
if [ ! -f server.cer ] || [ ! -f server.pvk ]; then
  echo "creating a self-signed localhost certificate: $BUILD/server.cer, $BUILD/server.pvk"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  (
    umask 077
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 -subj /CN=localhost \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -addext "extendedKeyUsage=serverAuth" \
      -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
    openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out server.pvk
  )
  openssl x509 -in "$work/cert.pem" -outform DER -out server.cer
  rm -rf "$work"
  trap - EXIT
fi

exec ./uafhostd
