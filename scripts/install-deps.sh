#!/bin/sh
# Installs what building Tessarine VST needs on Debian 12 ("build"), that plus what the demo
# host's sample clip needs ("demo"), or that plus what the test suite and benchmarks need
# ("test"). Runs apt-get as root, or through sudo.
set -eu

what="${1:-build}"

build_packages="cmake ninja-build g++ pkg-config juce-modules-source
    libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxrandr-dev libxinerama-dev
    libxcursor-dev libxext-dev libxcomposite-dev"

# The ffmpeg command makes the sample clip and burns text into it with a DejaVu font.
demo_packages="ffmpeg fonts-dejavu-core"

test_packages="libgtest-dev libgmock-dev libbenchmark-dev ffmpeg xvfb xauth fonts-dejavu-core mpv
    time libxtst-dev"

case "$what" in
    build) packages="$build_packages" ;;
    demo)  packages="$build_packages $demo_packages" ;;
    test)  packages="$build_packages $demo_packages $test_packages" ;;
    *) echo "usage: $0 [build|demo|test]" >&2; exit 2 ;;
esac

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done

if [ -n "$missing" ]; then
    $sudo apt-get update -q
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing
fi
