#!/bin/sh
# Builds the fuzz targets of the received-data exports with clang's libFuzzer
# under AddressSanitizer and UndefinedBehaviorSanitizer, and runs each for the
# given number of seconds (default 60), starting from the kept corpus and the
# regression inputs. A crashing input is written to fuzz/regressions/TARGET/,
# where every later run and the test suite replay it; the run then fails.
set -e
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-60}
sh scripts/setup.sh

cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DORVANE_FUZZ=ON -DORVANE_SANITIZE=address,undefined >/dev/null
cmake --build build/fuzz -j "$(nproc)" --target decode_video_fuzzer decode_video_sub_fuzzer decode_audio_fuzzer

status=0
for target in decode_video decode_video_sub decode_audio; do
    case $target in decode_audio) corpus=decode_audio ;; *) corpus=decode_video ;; esac
    regressions=fuzz/regressions/$target
    found=build/fuzz/found/$target  # new inputs stay out of the kept corpus
    mkdir -p "$regressions" "$found"
    echo "== fuzzing $target for $SECONDS_EACH s"
    if ! ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=4096 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$regressions/" \
        "$found" "fuzz/corpus/$corpus" "$regressions"; then
        echo "fuzz: $target crashed; the input is in $regressions/"
        status=1
    fi
done
exit $status
