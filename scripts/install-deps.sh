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
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
