#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
# Idempotent: returns quickly when everything is already present.
#
#   install-deps.sh          everything scripts/test.sh needs, with the
#                            end-to-end and BLS oracle tests' npm packages
#   install-deps.sh daemon   only what building uafhostd and the two
#                            libraries needs (scripts/run-daemon.sh)
#   install-deps.sh sim      that and GoogleTest, which configuring the
#                            tests needs: the daemon on the simulated mouse
#                            (scripts/try-daemon.sh)
# The two short sets install no npm package: on a machine without a
# network those cost minutes before they fail.
set -euo pipefail

SET=${1:-all}
DAEMON_PKGS=(
  cmake ninja-build ccache g++ pkg-config
  libssl-dev openssl
  libusb-1.0-0-dev
  libjsoncpp-dev
  libcpp-httplib-dev
  libb2-dev
)
case "$SET" in
  daemon) PKGS=("${DAEMON_PKGS[@]}") ;;
  sim) PKGS=("${DAEMON_PKGS[@]}" libgtest-dev libgmock-dev) ;;
  all)
    PKGS=("${DAEMON_PKGS[@]}" clang lld libgtest-dev libgmock-dev libbenchmark-dev faketime python3 dbus chromium wrk iproute2)
    ;;
  *)
    echo "usage: install-deps.sh [all|daemon|sim]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${PKGS[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [ "$status" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

# node and npm drive the end-to-end tests; a machine whose node came
# without npm gets Debian's.
if [ "$SET" = all ]; then
  if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
  if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$SET" = all ] || exit 0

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
