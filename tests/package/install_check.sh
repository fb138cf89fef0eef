#!/bin/sh
# Installs a built tree into a scratch prefix and checks it as a host sees it:
# the engine's soname and dynamic section, then a C host built once with
# pkg-config alone and once through find_package(orvane), both run the
# loopback call. Usage: install_check.sh BUILD_DIR
set -e
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d /tmp/orvane-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n 1)
libdir=${libdir%/}
engine=$libdir/liborvane.so.1

fail() { echo "install check: $*" >&2; exit 1; }
[ -L "$libdir/liborvane.so" ] || fail "no liborvane.so link"
[ -f "$prefix/include/orvane/orvane.h" ] || fail "no installed orvane.h"
for file in ring_normal.wav cam_mute.raw EncodedBlackFrame; do
  cmp -s "$prefix/share/orvane/$file" "$build/share/orvane/$file" || fail "share/orvane/$file is not the one the build made"
done
dynamic=$(readelf -d "$engine")
echo "$dynamic" | grep -q 'Library soname: \[liborvane.so.1\]' || fail "soname is not liborvane.so.1"
echo "$dynamic" | grep -F "$build" && fail "a path into the build tree is left in $engine"
for private in "$libdir"/orvane/*.so; do
  readelf -d "$private" | grep -F "$build" && fail "a path into the build tree is left in $private"
done
# Every library the engine lists is one it calls, but the components', which
# registers its classes when it loads.
unused=$(ldd -u -r "$engine" | grep '^[[:space:]]*/' | grep -v 'liborvane_components' || true)
[ -z "$unused" ] || fail "unused libraries listed: $unused"
echo "$dynamic" | grep -E 'NEEDED|RUNPATH|SONAME'

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror -o "$scratch/c_host" "$here/c_host.c" $(pkg-config --cflags --libs orvane) -lpthread
(cd "$scratch" && LD_LIBRARY_PATH=$libdir ORVANE_LOG=$scratch/engine.log ./c_host) || fail "the pkg-config host failed"

cmake -S "$here" -B "$scratch/cmake-host" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-host" >/dev/null
(cd "$scratch" && ORVANE_LOG=$scratch/engine.log "$scratch/cmake-host/c_host" >/dev/null) || fail "the find_package host failed"
echo "install check: passed"
