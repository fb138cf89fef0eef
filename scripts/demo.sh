#!/bin/sh
# Builds the engine and runs the demo call host with its defaults; its outputs
# go to out/demo unless the arguments name another folder.
set -e
cd "$(dirname "$0")/.."
sh scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target orvane_demo orvane
exec build/release/tools/orvane_demo --out out/demo "$@"
