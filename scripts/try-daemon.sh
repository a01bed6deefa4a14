#!/usr/bin/env bash
# Builds uafhostd with the simulated fingerprint mouse (a test double, see
# tests/support/fpsim) and runs the daemon on it in the foreground, for
# trying the web endpoint without a device. As root, like run-daemon.sh
# (the daemon keeps its pid file in /opt/apps/com.vesk.fido). Installs
# only the build packages and GoogleTest (no npm), builds the release
# configuration with JOBS parallel jobs (default: all cores) in build-try/,
# and prints how to press a finger. Stop it with Ctrl-C; the simulated
# mouse forgets its fingers and registrations then.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build-try}
JOBS=${JOBS:-$(nproc)}
SOCKET=${FPSIM_SOCKET:-/tmp/uafhostd-fpsim.sock}
APP_DIR=/opt/apps/com.vesk.fido

if [ "$(id -u)" -ne 0 ]; then
  echo "try-daemon.sh: run as root, with sudo or from a root shell (the daemon needs $APP_DIR)" >&2
  exit 1
fi

bash scripts/install-deps.sh sim
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_BUILD_TESTS=ON -DVESK_BUILD_BENCH=OFF
cmake --build "$BUILD" -j "$JOBS" --target uafhostd fpsim_run fpsim_ctl

mkdir -p "$APP_DIR"
bash scripts/make-cert.sh "$BUILD"
rm -f "$SOCKET"

# The daemon's console goes to a file: a console nobody reads would stop
# the daemon once its pipe is full, and the press commands below stay on
# screen.
CONSOLE=${CONSOLE_LOG:-$BUILD/uafhostd-console.log}
: > "$CONSOLE"
cd "$BUILD"
"$BUILD/tests/support/fpsim/fpsim_run" --socket "$SOCKET" -- ./uafhostd >> "$CONSOLE" 2>&1 &
DAEMON=$!
trap 'kill "$DAEMON" 2>/dev/null; wait "$DAEMON" 2>/dev/null; exit 0' INT TERM

CTL="FPSIM_CONTROL_SOCKET=$SOCKET $BUILD/tests/fpsim/fpsim_ctl"
cat <<TEXT

uafhostd on the simulated mouse: http://127.0.0.1:7998/fidoUaf, https://127.0.0.1:7997/fidoUaf
(see docs/web-api.md, "Trying it without a device"). Its console: $CONSOLE
  (follow it with: tail -f $CONSOLE)
From another shell, as root:
  press finger 7 (touch and lift):      $CTL press 7
  press a finger that matches nothing:  $CTL wrong
  a poor image:                         $CTL bad-image
  store finger 7 at index 12 at once:   $CTL store 12 7
  unplug / plug the mouse:              $CTL unplug    /  $CTL plug
The mouse takes one event per poll. An enrolment ("fpEnroll") takes 5
presses of the same finger, until "fpGetStatus" leaves its progress states; a registration or
authentication ("protocolProcess") takes one press of an enrolled finger
once "fpGetVerifyStatus" answers 5701. A second run on this machine needs
another socket: FPSIM_SOCKET=/tmp/other.sock (and the ports must be free).
Stop with Ctrl-C.

TEXT
wait "$DAEMON"
