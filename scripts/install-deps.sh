#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: returns quickly when everything is already present.
set -euo pipefail

PKGS=(
  cmake ninja-build ccache g++ clang pkg-config
  libssl-dev openssl
  libusb-1.0-0-dev
  libjsoncpp-dev
  libcpp-httplib-dev
  libb2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  faketime python3
  dbus
  chromium wrk
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# node and npm drive the end-to-end tests; a machine whose node came
# without npm gets Debian's.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The end-to-end tests' node packages, pinned by tests/e2e/package-lock.json.
# The browser is Debian's chromium: nothing downloads one.
E2E=$(cd "$(dirname "$0")/.." && pwd)/tests/e2e
if [ -f "$E2E/package-lock.json" ] && ! cmp -s "$E2E/package-lock.json" "$E2E/node_modules/.installed-lock"; then
  (cd "$E2E" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error &&
    cp package-lock.json node_modules/.installed-lock)
fi

# The BLS12-381 tests' independent oracle (@noble/curves), pinned by
# tests/bls_oracle/package-lock.json.
BLS_ORACLE=$(cd "$(dirname "$0")/.." && pwd)/tests/bls_oracle
if [ -f "$BLS_ORACLE/package-lock.json" ] && ! cmp -s "$BLS_ORACLE/package-lock.json" "$BLS_ORACLE/node_modules/.installed-lock"; then
  (cd "$BLS_ORACLE" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock)
fi
