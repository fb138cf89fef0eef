#!/bin/sh
# Builds with warnings as errors and runs the whole suite, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and each fuzz target for a short fixed time. Any failing
# step fails the run. The release build is also installed into a scratch
# prefix and a C host is built and run against it.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
# Every server a test needs is installed above: a test that cannot start one fails.
export CI="${CI:-true}"

# JOBS=8 (say) keeps a shared machine responsive for the timed tests.
JOBS=${JOBS:-$(nproc)}

echo "== 32-bit record layout check"
g++ -m32 -std=c++20 -fsyntax-only -I. tests/api/record_layout_m32.cpp

echo "== build (warnings as errors)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_WERROR=ON >/dev/null
cmake --build build/release -j "$JOBS"
echo "== tests"
(cd build/release && ctest --output-on-failure -j "$JOBS" --timeout 600)
echo "== the installed tree: a C host built with pkg-config and with find_package"
sh tests/package/install_check.sh build/release

echo "== a host's build (BUILD_TESTING=OFF): the library, its private libraries and the demo, nothing of the tests"
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/host -j "$JOBS"
ninja -C build/host -t targets all | grep -q '^api/liborvane.so' || { echo "a host's build has no engine" >&2; exit 1; }
if ninja -C build/host -t targets all | grep -E '^(tests|bench|fuzz)/'; then
  echo "a host's build makes tests, benchmarks or fuzz targets" >&2
  exit 1
fi

echo "== the real-time tests squeezed onto one core shared with three busy processes"
# What they check must hold on a machine that delivers far fewer frames.
core=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')  # the last core this run may use
busy=""
trap 'kill $busy 2>/dev/null' EXIT INT TERM
for i in 1 2 3; do
  taskset -c "$core" yes >/dev/null &
  busy="$busy $!"
done
squeezed=0
(cd build/release && taskset -c "$core" ctest --output-on-failure -j 2 --timeout 900 -L 'threaded|realtime') || squeezed=$?
kill $busy
trap - EXIT INT TERM
[ "$squeezed" -eq 0 ] || exit "$squeezed"

echo "== build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=address,undefined >/dev/null
cmake --build build/asan -j "$JOBS"
echo "== tests (sanitizers)"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure -j "$JOBS" --timeout 900)

echo "== build (ThreadSanitizer) and the threaded tests"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_WERROR=ON -DORVANE_SANITIZE=thread >/dev/null
cmake --build build/tsan -j "$JOBS"
(cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$JOBS" --timeout 900 -L threaded --no-tests=ignore)

echo "== fuzzing the received-data exports"
sh scripts/fuzz.sh 45
