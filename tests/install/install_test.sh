#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR LIBDIR EXTRA_CFLAGS TEST_SET(ON|OFF)
# Installs BUILD_DIR into a temporary prefix, checks the layout a Debian
# library package expects, and builds and runs programs against the
# installed libraries found through pkg-config only.
set -euo pipefail
build=$1; here=$2; libdir=$3; extra=${4:-}; testSet=${5:-OFF}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A build with the test module constants refuses to install unless told.
if [ "$testSet" = ON ]; then
  if cmake --install "$build" --prefix "$prefix/refused" > "$prefix/refused.log" 2>&1; then
    fail "a build with the test module constants installed without VESK_INSTALL_TEST_SET=1"
  fi
  grep -q "TEST module constants" "$prefix/refused.log" || fail "the refusal does not say why"
fi
VESK_INSTALL_TEST_SET=1 cmake --install "$build" --prefix "$prefix/usr" > "$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log"; fail "install"; }
root=$prefix/usr
lib=$root/$libdir

for name in vesk_finger uafcore; do
  [ -L "$lib/lib$name.so" ] || fail "lib$name.so is not a link"
  [ -L "$lib/lib$name.so.1" ] || fail "lib$name.so.1 is not a link"
  real=$(readlink -f "$lib/lib$name.so")
  [ -f "$real" ] || fail "lib$name.so leads nowhere"
  dyn=$(readelf -d "$real")
  grep -q "Library soname: \[lib$name.so.1\]" <<<"$dyn" || fail "lib$name soname"
  if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dyn"; then fail "lib$name carries a runtime path"; fi
  [ -f "$lib/pkgconfig/$name.pc" ] || fail "$name.pc missing"
  grep -q "^prefix=$root\$" "$lib/pkgconfig/$name.pc" || fail "$name.pc names another prefix"
done
# Each command's output is taken whole before it is searched: under
# pipefail a reader that stops at its first match would fail the writer.
grep -q 'VESK_FINGER_1 *VESK_FingerDev_Connect' <<<"$(objdump -T "$lib/libvesk_finger.so.1")" ||
  fail "version node of libvesk_finger"
grep -q 'UAFCORE_1' <<<"$(objdump -T "$lib/libuafcore.so.1")" || fail "version node of libuafcore"
[ -f "$root/include/vesk_finger/COSAPI/VESK_FingerDev.h" ] || fail "public header"
rule=$root/lib/udev/rules.d/70-vesk-finger.rules
grep -q 'ATTR{idVendor}=="4b7d"' "$rule" && grep -q 'TAG+="uaccess"' "$rule" || fail "udev rule"
if [ -n "$(find "$root" \( -name '*.test.conf' -o -name '*private*' \) -print -quit)" ]; then fail "test keys installed"; fi

export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046,SC2086
cc -std=c11 -Wall -Werror $extra -o "$prefix/probe" "$here/probe.c" $(pkg-config --cflags --libs vesk_finger)
grep -q "probe ok" <<<"$(LD_LIBRARY_PATH=$lib "$prefix/probe")" || fail "C probe"
# libuafcore needs libvesk_finger at link time: pkg-config alone must let
# the linker find it in this prefix, outside the system library
# directories, also when the toolchain links only what is needed.
for asNeeded in "" "-Wl,--as-needed"; do
  # shellcheck disable=SC2046,SC2086
  c++ -std=c++17 -Wall -Werror $extra $asNeeded -o "$prefix/probe_uafcore" "$here/probe_uafcore.cpp" \
    $(pkg-config --cflags --libs uafcore) || fail "C++ probe does not link with pkg-config alone ($asNeeded)"
  grep -q "probe ok" <<<"$(LD_LIBRARY_PATH=$lib "$prefix/probe_uafcore")" || fail "C++ probe"
done
echo "install test passed"
