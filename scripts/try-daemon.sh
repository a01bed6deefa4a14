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
# The simulator takes over its socket's path at start: one that answers
# belongs to a simulated mouse that runs (another try-daemon.sh), whose
# press commands would stop reaching it.
if FPSIM_CONTROL_SOCKET="$SOCKET" "$BUILD/tests/fpsim/fpsim_ctl" ping >/dev/null 2>&1; then
  echo "try-daemon.sh: $SOCKET belongs to a simulated mouse that runs (another try-daemon.sh?):" \
    "stop it, or name another socket with FPSIM_SOCKET" >&2
  exit 1
fi
rm -f "$SOCKET"

# The daemon's console goes to a file: a console nobody reads would stop
# the daemon once its pipe is full, and the press commands below stay on
# screen.
CONSOLE=${CONSOLE_LOG:-$BUILD/uafhostd-console.log}
# Appended to, not emptied: a daemon that runs may still write to it. This
# run's lines are those past its size now.
touch "$CONSOLE"
FROM=$(($(stat -c %s "$CONSOLE") + 1))
cd "$BUILD"
"$BUILD/tests/support/fpsim/fpsim_run" --socket "$SOCKET" -- ./uafhostd >> "$CONSOLE" 2>&1 &
DAEMON=$!
# The daemon ends by the signal: its status is not this script's failure.
trap 'kill "$DAEMON" 2>/dev/null; wait "$DAEMON" 2>/dev/null || true; exit 0' INT TERM

# The banner only once this daemon serves: it holds the single-instance
# lock (fpsim_run execs the daemon, so the pid file names $DAEMON) and
# 7998 accepts. One that ends at start (another one runs: "Error: fidouaf
# already_running") has its reason printed here, not only in its console.
started=
for _ in $(seq 300); do
  if ! kill -0 "$DAEMON" 2>/dev/null; then break; fi
  if [ "$(cat "$APP_DIR/fidouaf.pid" 2>/dev/null | tr -d '\0')" = "$DAEMON" ] &&
     (exec 3<>/dev/tcp/127.0.0.1/7998) 2>/dev/null; then
    started=1
    break
  fi
  sleep 0.1
done
if [ -z "$started" ]; then
  status=0
  if kill -0 "$DAEMON" 2>/dev/null; then
    echo "try-daemon.sh: uafhostd did not start serving 127.0.0.1:7998 within 30 s" >&2
    kill "$DAEMON" 2>/dev/null
  fi
  wait "$DAEMON" || status=$?
  echo "try-daemon.sh: uafhostd ended at start (status $status):" >&2
  tail -c "+$FROM" "$CONSOLE" | grep -a '^Error' >&2 || tail -c "+$FROM" "$CONSOLE" | tail -n 5 >&2
  echo "(its console: $CONSOLE)" >&2
  exit 1
fi

CTL="FPSIM_CONTROL_SOCKET=$SOCKET $BUILD/tests/fpsim/fpsim_ctl"
cat <<TEXT

uafhostd on the simulated mouse: http://127.0.0.1:7998/fidoUaf, https://127.0.0.1:7997/fidoUaf
(see docs/web-api.md, "Try it without a device"). Its console: $CONSOLE
  (follow it with: tail -f $CONSOLE)
From another shell, as root:
  press finger 7 (touch and lift):      $CTL press 7
  press a finger that matches nothing:  $CTL wrong
  a poor image:                         $CTL bad-image
  store finger 7 at index 12 at once:   $CTL store 12 7
  unplug / plug the mouse:              $CTL unplug    /  $CTL plug
  SM3 of the OTP key the mouse holds:   $CTL uaf otp-key-sm3
The mouse takes one event per poll; presses sent in a row are taken one
after the other. An enrolment ("fpEnroll") takes 6 presses of the same
finger (the first checks that it is not enrolled yet), until "fpGetStatus"
leaves its progress states. Start pressing once the polls of "fpGetStatus"
read 5104 ("Please touch the fingerprint!"): a press made before, while the
enrolment starts, may be lost. For example:
  for i in 1 2 3 4 5 6; do $CTL press 7; sleep 0.3; done
An "fpPubReg" takes 5. A registration or authentication ("protocolProcess")
takes one press of an enrolled finger once "fpGetVerifyStatus" answers 5701. One daemon at a time: a second run
while this one runs says why it cannot start and ends.
Stop with Ctrl-C.

TEXT
# What the daemon reported at start (a port that another process holds,
# no HTTPS listener, ...).
tail -c "+$FROM" "$CONSOLE" | grep -a '^Error' || true
wait "$DAEMON"
