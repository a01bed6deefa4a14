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
# Every command's output is kept whole with its exit status (out=$(cmd) ||
# fail) and searched in the shell: no check reads a pipe, and a program
# that printed what is looked for and then failed or crashed fails here.
has() { [[ $1 == *"$2"* ]]; }        # has TEXT WORDS
matches() { [[ $1 =~ $2 ]]; }        # matches TEXT REGEX

# A build with the test module constants refuses to install unless told.
if [ "$testSet" = ON ]; then
  if cmake --install "$build" --prefix "$prefix/refused" > "$prefix/refused.log" 2>&1; then
    fail "a build with the test module constants installed without VESK_INSTALL_TEST_SET=1"
  fi
  refusal=$(<"$prefix/refused.log") || fail "no refusal log"
  has "$refusal" "TEST module constants" || fail "the refusal does not say why"
fi
VESK_INSTALL_TEST_SET=1 cmake --install "$build" --prefix "$prefix/usr" > "$prefix/install.log" 2>&1 ||
  { cat "$prefix/install.log"; fail "install"; }
root=$prefix/usr
lib=$root/$libdir

for name in vesk_finger uafcore; do
  [ -L "$lib/lib$name.so" ] || fail "lib$name.so is not a link"
  [ -L "$lib/lib$name.so.1" ] || fail "lib$name.so.1 is not a link"
  real=$(readlink -f "$lib/lib$name.so") || fail "lib$name.so leads nowhere"
  [ -f "$real" ] || fail "lib$name.so leads nowhere"
  dyn=$(readelf -d "$real") || fail "readelf lib$name"
  has "$dyn" "Library soname: [lib$name.so.1]" || fail "lib$name soname"
  if matches "$dyn" '\((RPATH|RUNPATH)\)'; then fail "lib$name carries a runtime path"; fi
  [ -f "$lib/pkgconfig/$name.pc" ] || fail "$name.pc missing"
  pc=$(<"$lib/pkgconfig/$name.pc") || fail "$name.pc unreadable"
  has $'\n'"$pc"$'\n' $'\n'"prefix=$root"$'\n' || fail "$name.pc names another prefix"
done
syms=$(objdump -T "$lib/libvesk_finger.so.1") || fail "objdump libvesk_finger"
matches "$syms" 'VESK_FINGER_1 *VESK_FingerDev_Connect' || fail "version node of libvesk_finger"
syms=$(objdump -T "$lib/libuafcore.so.1") || fail "objdump libuafcore"
has "$syms" UAFCORE_1 || fail "version node of libuafcore"
[ -f "$root/include/vesk_finger/COSAPI/VESK_FingerDev.h" ] || fail "public header"
rule=$(<"$root/lib/udev/rules.d/70-vesk-finger.rules") || fail "udev rule missing"
has "$rule" 'ATTR{idVendor}=="4b7d"' || fail "udev rule: vendor"
has "$rule" 'TAG+="uaccess"' || fail "udev rule: uaccess"
keys=$(find "$root" \( -name '*.test.conf' -o -name '*private*' \) -print) || fail "find"
[ -z "$keys" ] || fail "test keys installed: $keys"

# Runs a probe: it must end with status 0 and say "probe ok".
probe() {  # probe WHAT PROGRAM
  local out status=0
  out=$(LD_LIBRARY_PATH=$lib "$2" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$1 ended with status $status: $out"
  has "$out" "probe ok" || fail "$1 said: $out"
}

export PKG_CONFIG_PATH=$lib/pkgconfig
flags=$(pkg-config --cflags --libs vesk_finger) || fail "pkg-config vesk_finger"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Werror $extra -o "$prefix/probe" "$here/probe.c" $flags || fail "C probe does not build"
probe "C probe" "$prefix/probe"
# libuafcore needs libvesk_finger at link time: pkg-config alone must let
# the linker find it in this prefix, outside the system library
# directories, also when the toolchain links only what is needed.
flags=$(pkg-config --cflags --libs uafcore) || fail "pkg-config uafcore"
for asNeeded in "" "-Wl,--as-needed"; do
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Werror $extra $asNeeded -o "$prefix/probe_uafcore" "$here/probe_uafcore.cpp" \
    $flags || fail "C++ probe does not link with pkg-config alone ($asNeeded)"
  probe "C++ probe ($asNeeded)" "$prefix/probe_uafcore"
done
echo "install test passed"
