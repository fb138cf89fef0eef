#!/bin/sh
# Installs every Debian package that the build, the tests and the demo need.
# Idempotent: when all are present it only checks and returns.
set -e

PACKAGES="cmake ninja-build g++ g++-multilib pkg-config make
libgtest-dev libgmock-dev googletest libbenchmark-dev
libspeexdsp-dev libspandsp-dev libx264-dev
libavcodec-dev libavutil-dev libswscale-dev libyuv-dev
libxcb1-dev libxcb-shm0-dev xvfb ffmpeg libv4l-dev
pulseaudio pulseaudio-utils libpulse-dev espeak-ng flite
clang libclang-rt-14-dev
python3-skimage"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
